// ExampleAddIn: an add-in module.
//
// The host's add-in manager loads the module and calls GetIAddIn, its one
// export. The add-in answers the host's interface query protocol through
// KaVudadiVIvizavIR::InterfaceIdentity: one traits specialisation, one
// declaring and one defining line. Its interface name is registered with the
// host when the module loads and removed when it unloads. (An undefined
// reference to ExampleAddIn::staticInterfaceIds() or another member means the
// defining line, KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS, is missing.)
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "Ks/AddIn.h"

#include <string_view>

namespace addin {

class ExampleAddIn final : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}

    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

} // namespace addin

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<addin::ExampleAddIn> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "ExampleAddIn";
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(addin::ExampleAddIn)

namespace {

// Registers the interface name with its own query when the module loads;
// removes it when the module unloads.
const KaVudadiVIvizavIR::InterfaceRegistration<addin::ExampleAddIn> registration;

} // namespace

extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn()
{
    static addin::ExampleAddIn addIn;
    return &addIn;
}
