// An example companion module.
//
// Loaded after the soft-select module, it registers one creator; from then on
// every new soft-select radius manipulator gets a RadiusReadoutCompanion, a
// small object that knows its manipulator and describes it. Unloading the
// module removes the creator again.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <cstdio>
#include <string>

namespace {

class RadiusReadoutCompanion final : public Ku::ScCompanionBase {
public:
    explicit RadiusReadoutCompanion(KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator)
        : m_manipulator(manipulator)
    {}

    std::string description() const override
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(m_manipulator));
        return std::string("radius readout for manipulator ") + address + " (axis " +
               std::to_string(m_manipulator->axis()) + ", length " +
               std::to_string(m_manipulator->length()) + ")";
    }

private:
    KaVudadiVIvizavIR::SoftSelectRadiusManipulator* m_manipulator;
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<RadiusReadoutCompanion>(
            manipulator);
    }};

} // namespace
