// Two classes of one add-in whose interface names are paired wrongly, one
// fault per build:
//   HOSTSIM_COPIED_TRAITS  two classes share one interface name (the second
//                          class's traits were copied from the first's), and
//                          both are registered under it;
//   HOSTSIM_FOREIGN_QUERY  the parent's name is registered with the child's
//                          query, which answers for it only as an ancestor.
// Without either, the classes are named and registered as they should be.
// Everything else about the add-in is well-behaved.
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"

#include <string_view>

namespace measure {

class IMeasureAddIn : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

class DistanceMeasureAddIn final : public IMeasureAddIn {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

class AreaMeasureAddIn final : public IMeasureAddIn {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

} // namespace measure

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<measure::IMeasureAddIn> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "IMeasureAddIn";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<measure::DistanceMeasureAddIn> {
    using Parent = measure::IMeasureAddIn;
    static constexpr std::string_view name = "DistanceMeasureAddIn";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<measure::AreaMeasureAddIn> {
    using Parent = measure::IMeasureAddIn;
#ifdef HOSTSIM_COPIED_TRAITS
    static constexpr std::string_view name = "DistanceMeasureAddIn";
#else
    static constexpr std::string_view name = "AreaMeasureAddIn";
#endif
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(measure::IMeasureAddIn)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(measure::IMeasureAddIn)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(measure::DistanceMeasureAddIn)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(measure::AreaMeasureAddIn)

namespace {

#ifdef HOSTSIM_FOREIGN_QUERY
const Ks::InterfaceRegister
    parentRegistration("IMeasureAddIn",
                       &measure::DistanceMeasureAddIn::queryInterfaceOrGetInterfaces);
#else
const KaVudadiVIvizavIR::InterfaceRegistration<measure::IMeasureAddIn> parentRegistration;
#endif
const KaVudadiVIvizavIR::InterfaceRegistration<measure::DistanceMeasureAddIn> distanceRegistration;
const KaVudadiVIvizavIR::InterfaceRegistration<measure::AreaMeasureAddIn> areaRegistration;

} // namespace

extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn()
{
    static measure::DistanceMeasureAddIn addIn;
    return &addIn;
}
