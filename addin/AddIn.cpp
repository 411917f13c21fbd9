// The add-in object, the module's entry points and its load-time registrations.
//
// At load the module does exactly one thing: it registers its three interface
// names with the host, in the order below. The registrations are namespace-scope
// statics of this one file because C++ orders static initialisation only within
// a file. Everything else (the add-in, identifiers, lists, the companion
// registry) is made on first use and torn down at unload, newest first, before
// the registrations are removed in reverse order.
#include "KaVudadiVIvizavIR/AddIn.h"

#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "SoftSelectInterfaceTraits.h"

namespace KaVudadiVIvizavIR {
namespace {

// The add-in adds nothing to its host base but the query protocol. It lives in
// static storage only; there is never more than one.
class VudadiVIvizavIRAddIn final : public Ks::IExtensionUIAddIn {
public:
    VudadiVIvizavIRAddIn() = default;
    ~VudadiVIvizavIRAddIn() override = default;

    void onConnect(void*) override {}
    void onDisconnect(bool) override {}

    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();

protected:
    // Part of the protocol's shape; nothing inside the module needs to call it.
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

} // namespace

template <>
struct InterfaceTraits<VudadiVIvizavIRAddIn> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "VudadiVIvizavIRAddIn";
};

namespace {

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(VudadiVIvizavIRAddIn)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(VudadiVIvizavIRAddIn)

// In this order at load; removed in the reverse order at unload.
const InterfaceRegistration<VudadiVIvizavIRAddIn> addInRegistration;
const InterfaceRegistration<SoftSelectRadiusCommandInput> inputRegistration;
const InterfaceRegistration<SoftSelectRadiusManipulator> manipulatorRegistration;

} // namespace
} // namespace KaVudadiVIvizavIR

extern "C" Ks::IAddIn* GetIAddIn()
{
    static KaVudadiVIvizavIR::VudadiVIvizavIRAddIn addIn;
    return &addIn;
}

std::string Ka::VudadiVIvizavIRAddInIdentifier() { return "KaVudadiVIvizavIR"; }
