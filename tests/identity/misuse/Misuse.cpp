// Mistakes a client can make with InterfaceIdentity, one per MISTAKE value;
// each must fail to compile with a message that shows the fix. Compiled only
// by the identity.misuse tests, never linked.
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "Ku/Manipulator.h"

namespace client {

class MyManipulator : public Ku::Manipulator {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

struct NotAProtocolClass {
    virtual ~NotAProtocolClass() = default;
};

class Mixed : public NotAProtocolClass, public Ku::Manipulator {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

// Inherits MyManipulator's protocol members and declares none of its own.
class Derived : public MyManipulator {};

} // namespace client

#if MISTAKE == 1 // no traits at all
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
#elif MISTAKE == 2 // traits without a name
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = Ku::Manipulator;
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
#elif MISTAKE == 3 // a parent that is not a base
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = client::NotAProtocolClass;
    static constexpr std::string_view name = "MyManipulator";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
#elif MISTAKE == 4 // a base that does not answer the protocol
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::Mixed> {
    using Parent = client::NotAProtocolClass;
    static constexpr std::string_view name = "Mixed";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::Mixed)
#elif MISTAKE == 5 // a qualified name
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = Ku::Manipulator;
    static constexpr std::string_view name = "client::MyManipulator";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
#elif MISTAKE == 6 // the class as its own parent
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = client::MyManipulator;
    static constexpr std::string_view name = "MyManipulator";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
#elif MISTAKE == 7 // registering a class that inherits its query
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = Ku::Manipulator;
    static constexpr std::string_view name = "MyManipulator";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::Derived> {
    using Parent = client::MyManipulator;
    static constexpr std::string_view name = "Derived";
};
const KaVudadiVIvizavIR::InterfaceRegistration<client::Derived> registration;
#else              // the control: the right lines compile
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<client::MyManipulator> {
    using Parent = Ku::Manipulator;
    static constexpr std::string_view name = "MyManipulator";
};
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(client::MyManipulator)
const KaVudadiVIvizavIR::InterfaceRegistration<client::MyManipulator> registration;
#endif
