/*
 * Gives a command its draggable handles and tracks which of them are in the middle of a change. An
 * interactive command asks its inputs for manipulators, owns what they append to its list, runs
 * their deferred callbacks on request and deletes them before its inputs go. A drag marks the
 * handle as changing, stores the distance and then calls onChanged. The per-handle flag and one
 * list shared by the whole process must agree, and neither has a lock, so changes must not run on
 * two threads at once.
 */
#include "HostInterface.h"
#include "Ks/Journal.h"
#include "Ku/Command.h"
#include "Ku/CommandInputSet.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <vector>

// The name and protocol parent of each host class defined here.
namespace Ks::detail {

template <>
struct HostInterfaceTraits<Ku::Manipulator> {
    using Parent = Ks::Object;
    static constexpr std::string_view name = "Manipulator";
};

template <>
struct HostInterfaceTraits<Ku::LinearManipulator> {
    using Parent = Ku::Manipulator;
    static constexpr std::string_view name = "LinearManipulator";
};

template <>
struct HostInterfaceTraits<Ku::ManipulatorPlacementData> {
    using Parent = Ks::Object;
    static constexpr std::string_view name = "ManipulatorPlacementData";
};

template <>
struct HostInterfaceTraits<Ku::LinearManipulatorPlacementData> {
    using Parent = Ku::ManipulatorPlacementData;
    static constexpr std::string_view name = "LinearManipulatorPlacementData";
};

} // namespace Ks::detail

namespace Ku {

// ---- CompanionList ---------------------------------------------------------

void CompanionList::push_back(const Ks::StrongRefBase& reference)
{
    m_references.push_back(reference);
    // Recorded after the append, so an append that throws leaves no event; get(false) reads the
    // pointer without adding a reference.
    Ks::Journal::record("companion-append", m_owner, reference.get(false));
}

ScCompanionBase::~ScCompanionBase() = default;

std::string ScCompanionBase::description() const { return "companion"; }

// ---- Manipulator -----------------------------------------------------------

namespace {

// The handles being changed, in the order their changes began. Constant
// initialised, so that it outlives every manipulator made after the library
// loads, static ones included.
constinit std::vector<Manipulator*> changingNow;

} // namespace

KS_DEFINE_HOST_INTERFACE(Manipulator)

Manipulator::Manipulator(InteractiveCommandBase* command) : m_command(command), m_companions(this)
{}

// A null owner is accepted and leaves the command null as well.
Manipulator::Manipulator(Manipulator* owner)
    : m_command(owner != nullptr ? owner->m_command : nullptr), m_owner(owner), m_companions(this)
{}

// The queue and the companions belong to the original; the copy starts empty.
Manipulator::Manipulator(const Manipulator& other)
    : Ks::Object(other), ScNotifier(other), m_command(other.m_command), m_owner(other.m_owner),
      m_companions(this), m_visible(other.m_visible)
{}

// Takes a handle destroyed in mid-change out of the shared list, which would otherwise keep a
// dangling pointer.
Manipulator::~Manipulator() { endChange(); }

void Manipulator::beginChange()
{
    // Changes do not nest: after two begins, a single endChange ends the change.
    if (m_changing)
        return;
    // The append comes before the flag: if it throws, the flag stays false and endChange will not
    // look for an entry that was never added.
    changingNow.push_back(this);
    m_changing = true;
}

void Manipulator::endChange() noexcept
{
    if (!m_changing)
        return;
    m_changing = false;
    // The flag guarantees that find succeeds; erasing the end iterator would be undefined. Erasing
    // in place keeps the order of the remaining handles.
    changingNow.erase(std::find(changingNow.begin(), changingNow.end(), this));
}

const std::vector<Manipulator*>& Manipulator::changingManipulators() noexcept
{
    // This is the live list, not a copy: a begin or end during iteration invalidates the caller's
    // iterators.
    return changingNow;
}

void Manipulator::visible(bool show, bool)
{
    if (show == m_visible)
        return;
    // Stored before the hook runs, so an override already sees the new state.
    m_visible = show;
    onVisibilityChanged();
}

void Manipulator::requeryPlacementData() {}

void Manipulator::onFetchedPlacementData(ManipulatorPlacementData* data)
{
    ++m_placements;
    Ks::Journal::record("placement", this, data);
}

void Manipulator::onChanged() {}
void Manipulator::onVisibilityChanged() {}
void Manipulator::onStatesChanged() {}
void Manipulator::onStatesBegin(std::uint64_t) {}
void Manipulator::onStatesEnd(std::uint64_t) {}
void Manipulator::onPreDelete() {}
void Manipulator::onUsesPreview(bool) {}

void Manipulator::postCreation()
{
    ++m_postCreations;
    Ks::Journal::record("postCreation", this);
}

std::size_t Manipulator::runDeferredCallbacks()
{
    std::size_t ran = 0;
    while (!m_deferred.empty()) {
        // Moved out and removed before it is called, so a callback may queue more work and one
        // that throws is not run again. Work queued meanwhile runs in this same loop: with two
        // waiting and the first adding one, the result is 3.
        DeferredCallback callback = std::move(m_deferred.front());
        m_deferred.pop_front();
        Ks::Journal::record("deferred-run", this);
        callback();
        ++ran;
    }
    return ran;
}

// ---- LinearManipulator -----------------------------------------------------

KS_DEFINE_HOST_INTERFACE(LinearManipulator)

LinearManipulator::LinearManipulator(InteractiveCommandBase* command, int axis, int length)
    : Manipulator(command), m_axis(axis), m_length(length)
{}

LinearManipulator::LinearManipulator(Manipulator* owner, int axis, int length)
    : Manipulator(owner), m_axis(axis), m_length(length)
{}

LinearManipulator::LinearManipulator(const LinearManipulator& other) = default;

LinearManipulator::~LinearManipulator() = default;

void LinearManipulator::requeryPlacementData() { Ks::Journal::record("requery-placement", this); }

void LinearManipulator::distance(double distance)
{
    // Stored as given, without clamping or calling onChanged; dragTo makes that call itself.
    m_distance = distance;
    Ks::Journal::record("distance", this, nullptr, {}, distance);
}

double LinearManipulator::distance() const { return m_distance; }

void LinearManipulator::dragTo(double target)
{
    // A handle already held is in the middle of a gesture: this is one of its
    // moves, and the gesture goes on until the user lets go.
    if (changing()) {
        distance(target);
        onChanged();
        return;
    }
    // Ends the change on every way out, also when onChanged throws, so the handle does not stay in
    // the shared list.
    struct Gesture {
        Manipulator& manipulator;
        explicit Gesture(Manipulator& m) : manipulator(m) { manipulator.beginChange(); }
        ~Gesture() { manipulator.endChange(); }
        Gesture(const Gesture&) = delete;
        Gesture& operator=(const Gesture&) = delete;
    } gesture(*this);
    distance(target);
    onChanged();
}

// ---- placement data --------------------------------------------------------

KS_DEFINE_HOST_INTERFACE(ManipulatorPlacementData)
KS_DEFINE_HOST_INTERFACE(LinearManipulatorPlacementData)

ManipulatorPlacementData::~ManipulatorPlacementData() = default;
LinearManipulatorPlacementData::~LinearManipulatorPlacementData() = default;

// ---- commands --------------------------------------------------------------

CommandBase::CommandBase() : m_inputs(std::make_unique<CommandInputSet>(this)) {}
// CommandInputSet must be a complete type here, because destroying the unique_ptr deletes it.
CommandBase::~CommandBase() = default;

InteractiveCommandBase::InteractiveCommandBase() = default;

InteractiveCommandBase::~InteractiveCommandBase()
{
    // Manipulators go first, while the inputs they are bound to still live.
    while (!m_manipulators.empty()) {
        // Taken from the back, so the newest goes first, and removed from the list before deletion
        // so that the list never holds a deleted handle.
        Ks::Object* manipulator = m_manipulators.back();
        m_manipulators.pop_back();
        delete manipulator;
    }
}

std::size_t InteractiveCommandBase::requestManipulators()
{
    const std::size_t before = m_manipulators.size();
    // Copy: an input may add inputs to the set while it makes its manipulators.
    const std::vector<CommandInputBase*> inputs = commandInputs().inputs();
    // Inputs that do not implement UsesManipulator are skipped. The others append to the command's
    // own list, so the growth in size is the result: from 3 to 5 entries gives 2.
    for (CommandInputBase* input : inputs)
        if (auto* user = dynamic_cast<UsesManipulator*>(input))
            user->requestManipulators(m_manipulators);
    return m_manipulators.size() - before;
}

std::size_t InteractiveCommandBase::runDeferredCallbacks()
{
    std::size_t ran = 0;
    // Indexed, with the size read anew each time, because a callback may append manipulators and
    // invalidate iterators. Those appended are reached in this pass, but work queued on a
    // manipulator already passed waits for the next call.
    for (std::size_t i = 0; i < m_manipulators.size(); ++i)
        ran += m_manipulators[i]->runDeferredCallbacks();
    return ran;
}

} // namespace Ku
