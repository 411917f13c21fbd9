// Interface identifiers, interface-id lists and the shape of a static query
// function, as used by every class that answers the interface query protocol.
//
// An interface identifier is the interned UniqueString of a class's bare name.
// A class answers four questions through virtual operations (getInterfaceId,
// queryInterface, isSameOrDerivedFrom, getInterfaces) and the same query
// through its static queryInterfaceOrGetInterfaces, whose address is what an
// InterfaceRegister records.
#pragma once

#include <vector>

namespace Ks {

class UniqueString;

using InterfaceId = const UniqueString*;
using InterfaceIdList = std::vector<InterfaceId>;

// object: the object asked about (or null); id: the interface asked for, or null
// to ask for a list; list: where identifiers are appended, or null; all: append
// the whole ancestry (true) or only the protocol parent's identifier (false).
using InterfaceQueryFunction = void* (*)(void* object, InterfaceId id, InterfaceIdList* list,
                                         bool all);

} // namespace Ks

// Declare the protocol members of a host class, in its public section: three
// statics and the four virtual operations. The _ROOT form is for the class that
// first declares the virtual operations.
#define KS_HOST_INTERFACE_STATICS()                                                                \
    static Ks::InterfaceId interfaceId();                                                          \
    static const Ks::InterfaceIdList& staticInterfaceIds();                                        \
    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                   \
                                               Ks::InterfaceIdList* list, bool all)

#define KS_HOST_INTERFACE_ROOT()                                                                   \
    KS_HOST_INTERFACE_STATICS();                                                                   \
    virtual Ks::InterfaceId getInterfaceId() const;                                                \
    virtual void* queryInterface(Ks::InterfaceId id) const;                                        \
    virtual void* isSameOrDerivedFrom(Ks::InterfaceId id) const;                                   \
    virtual void getInterfaces(Ks::InterfaceIdList& list, bool all) const

#define KS_HOST_INTERFACE()                                                                        \
    KS_HOST_INTERFACE_STATICS();                                                                   \
    Ks::InterfaceId getInterfaceId() const override;                                               \
    void* queryInterface(Ks::InterfaceId id) const override;                                       \
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override;                                  \
    void getInterfaces(Ks::InterfaceIdList& list, bool all) const override
