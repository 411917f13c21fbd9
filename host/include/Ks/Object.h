// The root of the host's object model. Every Object answers the interface query
// protocol; its owner destroys it through the public virtual destructor.
#pragma once

#include "Ks/InterfaceId.h"

namespace Ks {

class Object {
public:
    KS_HOST_INTERFACE_ROOT();
    virtual ~Object();

protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

// Base of every host event site; destroying a site ends what it subscribed to.
class EventSite {
public:
    virtual ~EventSite();

protected:
    EventSite() = default;
    EventSite(const EventSite&) = default;
    EventSite& operator=(const EventSite&) = default;
};

namespace detail {
// The shared body of every host class's static query function: `self` is the
// class's own identifier and the parent's statics answer everything else.
// A root class passes null parent functions.
using InterfaceIdsFunction = const InterfaceIdList& (*)();
using InterfaceIdFunction = InterfaceId (*)();
void* hostQuery(void* object, InterfaceId id, InterfaceIdList* list, bool all, InterfaceId self,
                InterfaceQueryFunction parentQuery, InterfaceIdsFunction parentIds,
                InterfaceIdFunction parentId);
} // namespace detail

} // namespace Ks
