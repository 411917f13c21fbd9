// Declares the members through which a class of this module answers the
// host's interface query protocol:
//
//   static Ks::InterfaceId interfaceId();          the class's identifier
//   static void* queryInterfaceOrGetInterfaces(object, id, list, all);
//                                                  the query function the host
//                                                  registers for the class
//   Ks::InterfaceId getInterfaceId() const;        the object's class
//   void* queryInterface(id) const;                the object for id, or null
//   void* isSameOrDerivedFrom(id) const;           the object if it is an id
//   void getInterfaces(list, all) const;           appends the parent's ids
//
// Use it in the public section of the class. Objects returned are the whole
// object, whichever base the call came through.
#pragma once

#include "Ks/InterfaceId.h"

#define KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS()                                                \
    static Ks::InterfaceId interfaceId();                                                          \
    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                   \
                                               Ks::InterfaceIdList* list, bool all);               \
    Ks::InterfaceId getInterfaceId() const override;                                               \
    void* queryInterface(Ks::InterfaceId id) const override;                                       \
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override;                                  \
    void getInterfaces(Ks::InterfaceIdList& list, bool all) const override
