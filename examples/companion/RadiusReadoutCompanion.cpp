// An example companion module.
//
// Loaded after the soft-select module, it registers one creator; from then on
// every new soft-select radius manipulator gets a RadiusReadoutCompanion, a
// small object that knows its manipulator, follows what happens to the
// radius and describes both. Unloading the module removes the creator again.
//
// Following the radius: the companion is a KaVudadiVIvizavIR::RadiusFollower,
// which subscribes to the input its handle is bound to and hands it every
// value change of that input that gives the radius a value, with what made
// it: a drag of this handle, a drag of another handle bound to the input, or
// a typed value (also one typed while a handle is held, which stays put).
// Text that is no number and values beyond the limits reach it not at all.
// It describes the last value of each kind it heard. See
// docs/companion-guide.md.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/RadiusFollower.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

class RadiusReadoutCompanion final : public Ku::ScCompanionBase,
                                     public KaVudadiVIvizavIR::RadiusFollower {
public:
    // Made when the host runs the handle's deferred callbacks, by then bound
    // to its input (the input binds the handles it makes before the host runs
    // them). A handle made unbound, from placement data say, is not followed.
    explicit RadiusReadoutCompanion(KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator)
        : RadiusFollower(manipulator)
    {}

    std::string description() const override
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(manipulator()));
        std::string text = std::string("radius readout for manipulator ") + address + " (axis " +
                           std::to_string(manipulator()->axis()) + ", length " +
                           std::to_string(manipulator()->length()) + ")";
        if (m_lastDrag)
            text += "; last drag " + number(*m_lastDrag);
        if (m_lastDragElsewhere)
            text += "; last drag of another handle " + number(*m_lastDragElsewhere);
        if (m_lastTyped)
            text += "; last typed " + number(*m_lastTyped);
        return text;
    }

private:
    void onRadiusChanged(double value, KaVudadiVIvizavIR::RadiusChange change) override
    {
        switch (change) {
        case KaVudadiVIvizavIR::RadiusChange::dragOfThisHandle:
            m_lastDrag = value;
            break;
        case KaVudadiVIvizavIR::RadiusChange::dragOfAnotherHandle:
            m_lastDragElsewhere = value;
            break;
        case KaVudadiVIvizavIR::RadiusChange::typed:
            m_lastTyped = value;
            break;
        }
    }

    static std::string number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    std::optional<double> m_lastDrag;
    std::optional<double> m_lastDragElsewhere;
    std::optional<double> m_lastTyped;
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<RadiusReadoutCompanion>(
            manipulator);
    }};

} // namespace
