#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"

#include "CompanionCreation.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/PlacementData.h"
#include "OwnedUntilReleased.h"
#include "SoftSelectInterfaceTraits.h"

#include <cmath>
#include <stdexcept>

namespace KaVudadiVIvizavIR {

namespace {

// Truncates toward zero; rejects what has no int to truncate to, because the
// conversion of such a value is undefined.
int truncatedParameter(double value, const char* which)
{
    if (std::isnan(value))
        throw std::invalid_argument(std::string("SoftSelectRadiusManipulator::make: placement ") +
                                    which + " parameter is NaN");
    // Every double strictly between these two truncates to a valid int.
    constexpr double below = -2147483649.0;
    constexpr double above = 2147483648.0;
    if (!(value > below && value < above))
        throw std::out_of_range(std::string("SoftSelectRadiusManipulator::make: placement ") +
                                which + " parameter does not fit an int");
    return static_cast<int>(value);
}

// Finishes a make(): postCreation, and no object left behind if it throws.
SoftSelectRadiusManipulator* postCreated(SoftSelectRadiusManipulator* manipulator)
{
    detail::OwnedUntilReleased guard(manipulator);
    manipulator->postCreation();
    guard.release();
    return manipulator;
}

} // namespace

// ---- making ---------------------------------------------------------------

SoftSelectRadiusManipulator* SoftSelectRadiusManipulator::make(Ku::InteractiveCommandBase* command,
                                                               int axis, int length)
{
    return postCreated(new SoftSelectRadiusManipulator(command, axis, length));
}

SoftSelectRadiusManipulator* SoftSelectRadiusManipulator::make(Ku::Manipulator* owner, int axis,
                                                               int length)
{
    return postCreated(new SoftSelectRadiusManipulator(owner, axis, length));
}

SoftSelectRadiusManipulator*
SoftSelectRadiusManipulator::make(Ku::LinearManipulatorPlacementData* data)
{
    if (data == nullptr)
        throw std::invalid_argument("SoftSelectRadiusManipulator::make: placement data is null");
    const int axis = truncatedParameter(data->axisParameter(), "first");
    const int length = truncatedParameter(data->lengthParameter(), "second");
    auto* manipulator = new SoftSelectRadiusManipulator(data->manipulator(), axis, length);
    detail::OwnedUntilReleased guard(manipulator);
    manipulator->postCreation();
    manipulator->onFetchedPlacementData(data);
    guard.release();
    return manipulator;
}

// Each constructor's last act queues the companion-creation callback. The
// callback holds only the pointer, so it fits the callable's own storage and
// queuing allocates nothing beyond the queue's blocks. If queuing throws, the
// bases are destroyed and nothing stays queued.
SoftSelectRadiusManipulator::SoftSelectRadiusManipulator(Ku::InteractiveCommandBase* command,
                                                         int axis, int length)
    : Ku::LinearManipulator(command, axis, length), Ku::CommandInputEventSite(),
      m_commandInput(nullptr)
{
    deferredCallbacks().push_back([self = this] { detail::createCompanions(self); });
}

SoftSelectRadiusManipulator::SoftSelectRadiusManipulator(Ku::Manipulator* owner, int axis,
                                                         int length)
    : Ku::LinearManipulator(owner, axis, length), Ku::CommandInputEventSite(),
      m_commandInput(nullptr)
{
    deferredCallbacks().push_back([self = this] { detail::createCompanions(self); });
}

SoftSelectRadiusManipulator::SoftSelectRadiusManipulator(const SoftSelectRadiusManipulator& other)
    : Ku::LinearManipulator(other), Ku::CommandInputEventSite(other),
      m_commandInput(other.m_commandInput)
{}

// The host's site base ends every subscription; nothing to undo here.
SoftSelectRadiusManipulator::~SoftSelectRadiusManipulator() = default;

// ---- binding --------------------------------------------------------------

void SoftSelectRadiusManipulator::commandInput(SoftSelectRadiusCommandInput* input)
{
    Ku::CommandInputEventSite* site = this;
    if (m_commandInput != nullptr)
        Ku::CommandInputEventSource::get()->unsubscribe(site, m_commandInput);
    m_commandInput = input;
    if (input != nullptr)
        Ku::CommandInputEventSource::get()->subscribe(site, input);
}

SoftSelectRadiusCommandInput* SoftSelectRadiusManipulator::commandInput() const
{
    return m_commandInput;
}

// ---- host notifications ---------------------------------------------------

void SoftSelectRadiusManipulator::onChanged()
{
    if (m_commandInput == nullptr)
        return;
    const double distanceRead = distance();
    double limit = 0.0;
    bool inclusive = true;
    if (m_commandInput->hasMaximumValue(limit, inclusive) && distanceRead > limit)
        distance(limit);
    limit = 0.0;
    inclusive = true;
    if (m_commandInput->hasMinimumValue(limit, inclusive) && distanceRead < limit)
        distance(limit);
    // Write what the host made of the clamping, not what was asked for.
    m_commandInput->value(distance(), false);
}

void SoftSelectRadiusManipulator::onVisibilityChanged() {}

void SoftSelectRadiusManipulator::onCommandInputEvent(Ku::CommandInputEvent* event)
{
    // The handle's own drag writes the value, whose change event comes back here.
    if (changing())
        return;
    if (event == nullptr)
        return;
    if (event->queryInterface(Ku::CommandInputValueChangeEvent::interfaceId()) == nullptr)
        return;
    Ku::CommandInputBase* input = event->commandInput();
    if (input == nullptr)
        return;
    auto* real = static_cast<Ku::RealValueCommandInput*>(
        input->queryInterface(Ku::RealValueCommandInput::interfaceId()));
    if (real == nullptr)
        return;
    if (!real->valid())
        return;
    distance(real->value());
}

void SoftSelectRadiusManipulator::onFetchedPlacementData(Ku::ManipulatorPlacementData* data)
{
    if (data != nullptr) {
        auto* linear = static_cast<Ku::LinearManipulatorPlacementData*>(
            data->queryInterface(Ku::LinearManipulatorPlacementData::interfaceId()));
        if (linear != nullptr && linear->commandInput() != nullptr) {
            Ku::CommandInputEventSite* site = this;
            Ku::CommandInputEventSource::get()->subscribe(site, linear->commandInput());
        }
    }
    Ku::Manipulator::onFetchedPlacementData(data);
}

// ---- identity -------------------------------------------------------------

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(SoftSelectRadiusManipulator)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(SoftSelectRadiusManipulator)

} // namespace KaVudadiVIvizavIR
