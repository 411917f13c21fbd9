/// @file
/// Declares the members through which a class answers the host's interface
/// query protocol. InterfaceIdentity.h defines them, one macro for each of
/// these, member for member.
///
/// KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS(), in the public section:
///
///     static Ks::InterfaceId interfaceId();      the class's identifier
///     static Ks::InterfaceId classType();        the same identifier
///     static void* queryInterfaceOrGetInterfaces(object, id, list, all);
///                                                the query function the host
///                                                registers for the class
///     Ks::InterfaceId getInterfaceId() const;    the object's class
///     void* queryInterface(id) const;            the object for id, or null
///     void* isSameOrDerivedFrom(id) const;       the object if it is an id
///     void getInterfaces(list, all) const;       appends the parent's ids
///
/// KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER(), in the section of the
/// class's choice, for a class that another class names as protocol parent:
///
///     static const Ks::InterfaceIdList& staticInterfaceIds();
///                                                the class's identifier and
///                                                its parent's whole list
///
/// Each of these needs its defining line in the class's source file, or the
/// link fails: "undefined reference to `X::staticInterfaceIds()'" means
/// KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(X) is missing for
/// KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER() (X is the parent class the
/// error names), and "undefined reference to `X::interfaceId()'" (or to
/// `X::queryInterfaceOrGetInterfaces', or `vtable for X') means
/// KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(X) is missing for
/// KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS().
///
/// The macros carry no access specifier: the section they stand in decides.
/// The four virtual members override the host's, so the class must derive
/// from a host class that answers the protocol. Objects returned are the
/// whole object, whichever base the call came through.
#pragma once

#include "Ks/InterfaceId.h"

#define KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS()                                                \
    static Ks::InterfaceId interfaceId();                                                          \
    static Ks::InterfaceId classType();                                                            \
    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                   \
                                               Ks::InterfaceIdList* list, bool all);               \
    Ks::InterfaceId getInterfaceId() const override;                                               \
    void* queryInterface(Ks::InterfaceId id) const override;                                       \
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override;                                  \
    void getInterfaces(Ks::InterfaceIdList& list, bool all) const override

#define KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER()                                               \
    static const Ks::InterfaceIdList& staticInterfaceIds()
