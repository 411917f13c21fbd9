#include "SoftSelectModel.h"

#include <cmath>
#include <iterator>

namespace KaVudadiVIvizavIR::fuzzing {

namespace {
#ifdef KAVUDADI_FUZZ_PLANTED_FAULT
constexpr bool clampsToMinimum = false;
#else
constexpr bool clampsToMinimum = true;
#endif
} // namespace

bool InputModel::valid() const
{
    return textValid && std::isfinite(value) && (!hasMaximum || value <= maximum) &&
           (!hasMinimum || value >= minimum);
}

SoftSelectModel::SoftSelectModel(bool twoRadiusInputs)
{
    for (std::size_t i = 0; i < InputCount; ++i) {
        m_inputs[i].exists = i != Radius1 || twoRadiusInputs;
        m_inputs[i].real = i != Text;
    }
}

std::size_t SoftSelectModel::companions() const
{
    std::size_t total = 0;
    for (const ManipulatorModel& m : m_manipulators)
        total += m.companions;
    return total;
}

// Every construction runs postCreation() once and queues one callback.
void SoftSelectModel::add(int axis, int length)
{
    ManipulatorModel m;
    m.pendingCallbacks = 1;
    m.axis = axis;
    m.length = length;
    m.postCreations = 1;
    m_manipulators.push_back(m);
}

void SoftSelectModel::made(int axis, int length) { add(axis, length); }

void SoftSelectModel::madeByInput(std::size_t input)
{
    add(0, 350);
    ManipulatorModel& m = m_manipulators.back();
    m.bound = static_cast<int>(input);
    subscribe(m, m.bound);
}

void SoftSelectModel::madeFromPlacement(int axis, int length, int input)
{
    add(axis, length);
    ManipulatorModel& m = m_manipulators.back();
    m.placements = 1;
    subscribe(m, input);
}

// A copy keeps the binding but subscribes to nothing, queues nothing and holds
// no companions.
void SoftSelectModel::copied(std::size_t original)
{
    ManipulatorModel m = m_manipulators[original];
    m.subscriptions = {};
    m.changing = false;
    m.pendingCallbacks = 0;
    m.expectedCompanions = 0;
    m.companions = 0;
    m.postCreations = 0;
    m.placements = 0;
    m_manipulators.push_back(m);
}

void SoftSelectModel::destroyed(std::size_t manipulator)
{
    m_manipulators.erase(m_manipulators.begin() + static_cast<std::ptrdiff_t>(manipulator));
}

// Binding unsubscribes from the input bound so far, then subscribes to the new one.
void SoftSelectModel::bound(std::size_t manipulator, int input)
{
    ManipulatorModel& m = m_manipulators[manipulator];
    unsubscribe(m, m.bound);
    m.bound = input;
    subscribe(m, m.bound);
}

void SoftSelectModel::placementFetched(std::size_t manipulator, int input)
{
    ManipulatorModel& m = m_manipulators[manipulator];
    subscribe(m, input);
    ++m.placements;
}

void SoftSelectModel::changing(std::size_t manipulator, bool changing)
{
    m_manipulators[manipulator].changing = changing;
}

// A drag moves the handle; a bound handle clamps its distance to the input's
// maximum, then its minimum (both tested against the target), and writes it
// into the input, which tells its subscribers. The handle itself is changing
// meanwhile, so it does not follow its own write. A handle that was held
// before the drag stays held: the drag was one move of that gesture.
void SoftSelectModel::dragged(std::size_t manipulator, double target)
{
    ManipulatorModel& m = m_manipulators[manipulator];
    const bool held = m.changing;
    m.changing = true;
    m.distance = target;
    if (m.bound != unbound) {
        const InputModel& in = m_inputs[static_cast<std::size_t>(m.bound)];
        if (in.hasMaximum && target > in.maximum)
            m.distance = in.maximum;
        if (clampsToMinimum && in.hasMinimum && target < in.minimum)
            m.distance = in.minimum;
        valueSet(static_cast<std::size_t>(m.bound), m.distance);
    }
    m.changing = held;
}

// The one queued callback is removed before it runs. It raises the expected
// companion count to the number of creators and, while the handle holds fewer
// companions than that, calls every creator in order until an empty one
// throws.
bool SoftSelectModel::deferredRun(std::size_t manipulator)
{
    ManipulatorModel& m = m_manipulators[manipulator];
    if (m.pendingCallbacks == 0)
        return false;
    m.pendingCallbacks = 0;
    if (m.expectedCompanions < m_creators.size())
        m.expectedCompanions = m_creators.size();
    if (m.expectedCompanions <= m.companions)
        return false;
    for (CreatorKind kind : m_creators) {
        if (kind == CreatorKind::Empty)
            return true;
        if (kind == CreatorKind::MakesCompanion)
            ++m.companions;
    }
    return false;
}

void SoftSelectModel::limit(std::size_t input, Limit which, double value)
{
    InputModel& in = m_inputs[input];
    switch (which) {
    case Limit::Maximum:
        in.hasMaximum = true;
        in.maximum = value;
        break;
    case Limit::Minimum:
        in.hasMinimum = true;
        in.minimum = value;
        break;
    case Limit::ClearMaximum:
        in.hasMaximum = false;
        break;
    case Limit::ClearMinimum:
        in.hasMinimum = false;
        break;
    case Limit::Both:
        in.hasMaximum = in.hasMinimum = true;
        in.maximum = in.minimum = value;
        break;
    }
}

void SoftSelectModel::valueSet(std::size_t input, double value)
{
    m_inputs[input].value = value;
    m_inputs[input].textValid = true;
    valueChangeDelivered(input);
}

void SoftSelectModel::badTextTyped(std::size_t input)
{
    m_inputs[input].textValid = false;
    valueChangeDelivered(input);
}

// A value change reaches every manipulator subscribed to the input; those not
// changing themselves follow a valid real value.
void SoftSelectModel::valueChangeDelivered(std::size_t input)
{
    const InputModel& in = m_inputs[input];
    if (!in.real || !in.valid())
        return;
    for (ManipulatorModel& m : m_manipulators)
        if (m.subscriptions[input] != 0 && !m.changing)
            m.distance = in.value;
}

void SoftSelectModel::creatorAdded(CreatorKind kind) { m_creators.push_back(kind); }

void SoftSelectModel::creatorRemoved(std::size_t at)
{
    m_creators.erase(m_creators.begin() + static_cast<std::ptrdiff_t>(at));
}

// Subscriptions are counted; unsubscribing one that is not there does nothing.
void SoftSelectModel::subscribe(ManipulatorModel& m, int input)
{
    if (input != unbound)
        ++m.subscriptions[static_cast<std::size_t>(input)];
}

void SoftSelectModel::unsubscribe(ManipulatorModel& m, int input)
{
    if (input != unbound && m.subscriptions[static_cast<std::size_t>(input)] != 0)
        --m.subscriptions[static_cast<std::size_t>(input)];
}

} // namespace KaVudadiVIvizavIR::fuzzing
