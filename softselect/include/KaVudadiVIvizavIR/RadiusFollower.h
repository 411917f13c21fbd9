// A companion that follows the radius: the input its handle is bound to.
//
// Derive the companion from RadiusFollower besides Ku::ScCompanionBase, hand
// the handle to its constructor and override onRadiusChanged():
//
//     class MyCompanion final : public Ku::ScCompanionBase,
//                               public KaVudadiVIvizavIR::RadiusFollower {
//     public:
//         explicit MyCompanion(KaVudadiVIvizavIR::SoftSelectRadiusManipulator* handle)
//             : RadiusFollower(handle) {}
//     private:
//         void onRadiusChanged(double value, KaVudadiVIvizavIR::RadiusChange change) override;
//     };
//
// The constructor subscribes to the handle's bound input; a handle made from
// placement data is not bound, and then nothing is followed (input() is
// null). Of that input's events only value changes reach onRadiusChanged(),
// with the input's value read as a real value and what made it change. When
// the host says the input is going, input() becomes null and onInputGone()
// runs; the subscription itself ends with the input, or with the companion,
// whichever goes first, so nothing needs undoing in a destructor.
//
// The input followed is the one bound when the companion was made: if the
// command re-binds the handle later, the follower keeps hearing the input it
// subscribed to (compare input() with manipulator()->commandInput()).
//
// Everything is inline and compiled into the companion's module. Make and
// destroy followers on the host's UI thread, as the host makes and destroys
// companions.
#pragma once

#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/RealValueCommandInput.h"

namespace KaVudadiVIvizavIR {

// What made the value of a handle's input change, seen from that handle.
enum class RadiusChange {
    // The user is dragging this handle: the value is the drag's result,
    // already clamped to the input's maximum and then its minimum.
    dragOfThisHandle,
    // The user is dragging another handle of the same command: two handles
    // share the input, or the command passed that drag on to this input.
    dragOfAnotherHandle,
    // No handle of the command is being dragged: the value was typed, or set
    // by the command.
    typed,
};

// Tells a value change of `handle`'s input apart while it is delivered. The
// handle's own changing() is not enough once two handles share one input: a
// drag of the other handle writes the same input, and this handle is not
// changing then. So the handles of its command (the handle's command(), which
// owns them) are asked as well. A handle without a command (one made from
// placement data without an owner) knows only its own drags.
inline RadiusChange radiusChangeFor(const SoftSelectRadiusManipulator& handle)
{
    if (handle.changing())
        return RadiusChange::dragOfThisHandle;
    const Ku::Manipulator* self = &handle;
    if (const Ku::InteractiveCommandBase* command = handle.command())
        for (const Ku::Manipulator* other : command->manipulators())
            if (other != self && other->changing())
                return RadiusChange::dragOfAnotherHandle;
    return RadiusChange::typed;
}

class RadiusFollower : public Ku::CommandInputEventSite {
public:
    RadiusFollower(const RadiusFollower&) = delete;
    RadiusFollower& operator=(const RadiusFollower&) = delete;

    // The handle the follower was made for.
    SoftSelectRadiusManipulator* manipulator() const noexcept { return m_manipulator; }
    // The input followed, or null: unbound at construction, or gone since.
    SoftSelectRadiusCommandInput* input() const noexcept { return m_input; }

protected:
    // Subscribes to the handle's bound input, if any. Throws what the host's
    // subscribe throws; the handle must not be null.
    explicit RadiusFollower(SoftSelectRadiusManipulator* handle)
        : m_manipulator(handle), m_input(handle->commandInput())
    {
        if (m_input != nullptr)
            Ku::CommandInputEventSource::get()->subscribe(this, m_input);
    }
    // Destroying the site part ends the subscription.
    ~RadiusFollower() override = default;

    // A value change of the followed input: its new value and what made it.
    virtual void onRadiusChanged(double value, RadiusChange change) = 0;
    // The followed input is about to go; input() is already null.
    virtual void onInputGone() {}

private:
    void onCommandInputEvent(Ku::CommandInputEvent* event) final
    {
        if (event == nullptr ||
            event->queryInterface(Ku::CommandInputValueChangeEvent::interfaceId()) == nullptr)
            return;
        Ku::CommandInputBase* changed = event->commandInput();
        if (changed == nullptr)
            return;
        auto* real = static_cast<Ku::RealValueCommandInput*>(
            changed->queryInterface(Ku::RealValueCommandInput::interfaceId()));
        if (real == nullptr)
            return;
        onRadiusChanged(real->value(), radiusChangeFor(*m_manipulator));
    }

    void onPreDeleteCommandInput(Ku::CommandInputEvent* event) final
    {
        if (event != nullptr && event->commandInput() == m_input) {
            m_input = nullptr;
            onInputGone();
        }
    }

    SoftSelectRadiusManipulator* m_manipulator;
    SoftSelectRadiusCommandInput* m_input;
};

} // namespace KaVudadiVIvizavIR
