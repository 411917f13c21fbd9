/// @file
/// Registers a class's interface name with the host, with the class's own
/// query function: one line per class.
///
/// A module registers the interface name of each class it defines with
/// InterfaceIdentity when it loads, and removes it when it unloads. Define one
/// InterfaceRegistration per class at namespace scope, in one source file:
///
/// @code
/// namespace {
/// const KaVudadiVIvizavIR::InterfaceRegistration<MyAddIn> addInRegistration;
/// const KaVudadiVIvizavIR::InterfaceRegistration<MyManipulator> manipulatorRegistration;
/// } // namespace
/// @endcode
///
/// The name is InterfaceTraits<X>::name and the query function is
/// X::queryInterfaceOrGetInterfaces, both taken from the one type X, so a name
/// cannot be paired with another class's query. X must declare its own
/// protocol members (KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS() in its public
/// section): a class without them would register the query of the base it
/// inherits them from, which answers for the base, and that fails to compile
/// here with a message that says so.
///
/// Construction registers and destruction removes, exactly as one
/// Ks::InterfaceRegister does. Registrations in one source file are made in
/// the order they are written and removed in the reverse order at unload;
/// C++ does not order them across files, so keep them in one file when the
/// order matters.
#pragma once

#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "Ks/InterfaceId.h"
#include "Ks/InterfaceRegister.h"

#include <string>
#include <type_traits>

namespace KaVudadiVIvizavIR {

template <class X>
class InterfaceRegistration {
    static_assert(detail::HasInterfaceTraits<X>,
                  "InterfaceRegistration<X> needs InterfaceTraits<X> for X's interface name. "
                  "Specialise it at namespace scope before this line, for example:\n"
                  "    template <> struct KaVudadiVIvizavIR::InterfaceTraits<MyAddIn> {\n"
                  "        using Parent = Ks::IExtensionUIAddIn;\n"
                  "        static constexpr std::string_view name = \"MyAddIn\";\n"
                  "    };");
    static_assert(std::is_same_v<decltype(&X::getInterfaceId), Ks::InterfaceId (X::*)() const>,
                  "InterfaceRegistration<X>: X declares no interface query members of its own, "
                  "so its query function would be the one it inherits, which answers for its "
                  "base. Declare and define them for X:\n"
                  "    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();          // in X, public\n"
                  "    KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(X)   // in X's source");

public:
    /// Registers InterfaceTraits<X>::name with X's query function.
    InterfaceRegistration()
        : m_registration(std::string(InterfaceTraits<X>::name), &X::queryInterfaceOrGetInterfaces)
    {}
    /// Removes the registration.
    ~InterfaceRegistration() = default;

    InterfaceRegistration(const InterfaceRegistration&) = delete;
    InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

private:
    Ks::InterfaceRegister m_registration;
};

} // namespace KaVudadiVIvizavIR
