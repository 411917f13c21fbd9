// An example companion module.
//
// Loaded after the soft-select module, it registers one creator; from then on
// every new soft-select radius manipulator gets a RadiusReadoutCompanion, a
// small object that knows its manipulator, follows what happens to the
// radius and describes both. Unloading the module removes the creator again.
//
// Following the radius: the companion is a Ku::CommandInputEventSite
// subscribed to the input its handle is bound to. Every value change of that
// input reaches it, and the handle's changing() tells the two kinds apart: true
// while the user drags the handle (the handle writes the distance into the
// input), false when the value was typed or set otherwise. See
// docs/companion-guide.md.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/RealValueCommandInput.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

class RadiusReadoutCompanion final : public Ku::ScCompanionBase, public Ku::CommandInputEventSite {
public:
    // Made when the host runs the handle's deferred callbacks, by then bound
    // to its input (the input binds the handles it makes before the host runs
    // them). A handle made unbound, from placement data say, is not followed.
    explicit RadiusReadoutCompanion(KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator)
        : m_manipulator(manipulator), m_input(manipulator->commandInput())
    {
        if (m_input != nullptr)
            Ku::CommandInputEventSource::get()->subscribe(this, m_input);
    }
    // Destroying the site part ends the subscription.
    ~RadiusReadoutCompanion() override = default;

    std::string description() const override
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(m_manipulator));
        std::string text = std::string("radius readout for manipulator ") + address + " (axis " +
                           std::to_string(m_manipulator->axis()) + ", length " +
                           std::to_string(m_manipulator->length()) + ")";
        if (m_lastDrag)
            text += "; last drag " + number(*m_lastDrag);
        if (m_lastTyped)
            text += "; last typed " + number(*m_lastTyped);
        return text;
    }

private:
    void onCommandInputEvent(Ku::CommandInputEvent* event) override
    {
        if (event->queryInterface(Ku::CommandInputValueChangeEvent::interfaceId()) == nullptr)
            return;
        // The handle may have been bound to another input since; this
        // companion still follows the one it subscribed to.
        auto* input = static_cast<Ku::RealValueCommandInput*>(
            event->commandInput()->queryInterface(Ku::RealValueCommandInput::interfaceId()));
        if (input == nullptr)
            return;
        if (m_manipulator->changing())
            m_lastDrag = input->value();
        else
            m_lastTyped = input->value();
    }

    // The input is about to go; its subscriptions end with it.
    void onPreDeleteCommandInput(Ku::CommandInputEvent*) override { m_input = nullptr; }

    static std::string number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    KaVudadiVIvizavIR::SoftSelectRadiusManipulator* m_manipulator;
    KaVudadiVIvizavIR::SoftSelectRadiusCommandInput* m_input;
    std::optional<double> m_lastDrag;
    std::optional<double> m_lastTyped;
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<RadiusReadoutCompanion>(
            manipulator);
    }};

} // namespace
