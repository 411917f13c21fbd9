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
// null). Of that input's events only value changes that give the radius a
// value reach onRadiusChanged(), with the input's value read as a real value
// and what made it change (radiusChangeFor() below). When the host says the
// input is going, input() becomes null and onInputGone() runs; the
// subscription itself ends with the input, or with the companion, whichever
// goes first, so nothing needs undoing in a destructor.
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
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/LinearManipulator.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace KaVudadiVIvizavIR {

// What made the value of a handle's input change, seen from that handle.
//
// A drag writes the dragged handle's distance, clamped to its input's maximum
// and then its minimum, into the input it is bound to, while the host has the
// handle changing (from the press to the release; see Ku::Manipulator). A
// handle is therefore taken to have written the value when it is changing, is
// bound to the input (or subscribed to it, for a drag its command passes on)
// and stands exactly at the input's new value. A held handle that the value
// passes by stands elsewhere: it neither moves nor writes while it is held.
enum class RadiusChange {
    // This handle wrote the value: a drag of it, as a whole gesture or as one
    // move of the gesture the user holds it in.
    dragOfThisHandle,
    // Another handle wrote the value: one bound to the same input, whether or
    // not its command lists it (a copy, one made with make(command, ...) or
    // make(owner, ...), one of no command), or one subscribed to the input
    // whose drag its command passed on to the input unchanged.
    dragOfAnotherHandle,
    // No handle wrote it: the value was typed or set by the command, also
    // while a handle was held (the held handle stays where it is).
    typed,
};

// What made `input`'s value change, seen from `handle`; ask it while the
// value change's event is delivered (a handle's changing state and distance
// are read now). It asks `handle` first, then every handle the host lists as
// being changed (Ku::Manipulator::changingManipulators()), which holds every
// handle the user is dragging, whoever made it. Nothing when the change gives
// the radius no value: the input is not valid (text that is no number, a
// value beyond the input's limits), and no handle follows it.
//
// What it cannot know, because the host does not say it:
// - the end of a gesture: the release sends no event, so a follower hears
//   each move of a drag and never the release;
// - which other handle wrote the value, only that one did;
// - a value typed while a handle of the input is held that equals where that
//   handle stands: it is taken for that handle's drag;
// - a drag the command passes on to the input changed (scaled, rounded,
//   clamped to other limits): it is taken for a typed value;
// - whether the value is new: the host sends the event for every value it is
//   given, and a value set without an event can come between two events, so a
//   value set again to the same number is reported like any other.
inline std::optional<RadiusChange> radiusChangeFor(const SoftSelectRadiusManipulator& handle,
                                                   const Ku::RealValueCommandInput& input);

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

    // A value change of the followed input that gives the radius a value: the
    // new value and what made it (radiusChangeFor()).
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
        if (const std::optional<RadiusChange> change = radiusChangeFor(*m_manipulator, *real))
            onRadiusChanged(real->value(), *change);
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

// ---- implementation details ------------------------------------------------

namespace detail {

// Whether `manipulator` wrote `value` into `input` (see RadiusChange).
inline bool wroteValue(const Ku::Manipulator& manipulator, const Ku::RealValueCommandInput& input,
                       double value)
{
    if (!manipulator.changing())
        return false;
    const auto* linear = dynamic_cast<const Ku::LinearManipulator*>(&manipulator);
    if (linear == nullptr || !(linear->distance() == value))
        return false;
    const auto* handle = dynamic_cast<const SoftSelectRadiusManipulator*>(&manipulator);
    if (handle != nullptr && handle->commandInput() == &input)
        return true;
    const auto* site = dynamic_cast<const Ku::CommandInputEventSite*>(&manipulator);
    return site != nullptr && Ku::CommandInputEventSource::get()->subscribed(site, &input);
}

} // namespace detail

inline std::optional<RadiusChange> radiusChangeFor(const SoftSelectRadiusManipulator& handle,
                                                   const Ku::RealValueCommandInput& input)
{
    if (!input.valid())
        return std::nullopt;
    const double value = input.value();
    if (detail::wroteValue(handle, input, value))
        return RadiusChange::dragOfThisHandle;
    // The host lists every handle being changed, listed by a command or not.
    // By index: reading a foreign handle's distance may press or let go of one.
    const Ku::Manipulator* self = &handle;
    const std::vector<Ku::Manipulator*>& changing = Ku::Manipulator::changingManipulators();
    for (std::size_t i = 0; i < changing.size(); ++i)
        if (changing[i] != self && detail::wroteValue(*changing[i], input, value))
            return RadiusChange::dragOfAnotherHandle;
    return RadiusChange::typed;
}

} // namespace KaVudadiVIvizavIR
