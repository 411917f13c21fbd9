// A minimal add-in module of one's own.
//
// The host's add-in manager loads the module and calls GetIAddIn, its one
// export. The add-in object answers the host's interface query protocol
// through the installed InterfaceIdentity template: one traits
// specialisation, one declaring line and one defining line. One
// InterfaceRegistration line registers its interface name, with its own query
// function, at load and removes it again at unload.
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "Ks/AddIn.h"

#include <string_view>

namespace example {

class ExampleAddIn final : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}

    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

} // namespace example

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<example::ExampleAddIn> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "ExampleAddIn";
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(example::ExampleAddIn)

namespace {

// Made at load, before any add-in exists; removed at unload, after the add-in
// (made on first use) is gone.
const KaVudadiVIvizavIR::InterfaceRegistration<example::ExampleAddIn> registration;

} // namespace

extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn()
{
    static example::ExampleAddIn addIn;
    return &addIn;
}
