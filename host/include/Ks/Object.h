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

} // namespace Ks
