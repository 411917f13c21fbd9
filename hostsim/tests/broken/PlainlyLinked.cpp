// A well-behaved add-in linked the plain way (g++ -shared, default visibility,
// no -fno-gnu-unique, no version script) rather than with the project's
// module helper: its class is exported, so the one-time statics of the
// identity template it instantiates become GNU-unique symbols, and the loader
// never unloads a library that has any.
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "Ks/AddIn.h"

#include <string_view>

namespace plain {

class KAVUDADI_MODULE_EXPORT PlainAddIn final : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

} // namespace plain

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<plain::PlainAddIn> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "PlainAddIn";
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(plain::PlainAddIn)

namespace {
const KaVudadiVIvizavIR::InterfaceRegistration<plain::PlainAddIn> registration;
}

extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn()
{
    static plain::PlainAddIn addIn;
    return &addIn;
}
