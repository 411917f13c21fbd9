/*
 * Builds a radius input and, on request, the drag handle bound to it. Both paths hold the new
 * object in a guard until its next owner has it, so an exception on the way destroys it. Value,
 * limits and text entry stay with the base class.
 */
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"

#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputSet.h"
#include "OwnedUntilReleased.h"
#include "SoftSelectInterfaceTraits.h"

namespace KaVudadiVIvizavIR {

SoftSelectRadiusCommandInput*
SoftSelectRadiusCommandInput::make(Ku::CommandInputSet* set, unsigned char precision,
                                   Ku::Info* info, Ks::Units::ComplexUnit* unit, bool enabled,
                                   Ku::LinearManipulatorPlacementData*)
{
    auto* input = new SoftSelectRadiusCommandInput(set, precision, info, unit, enabled);
    detail::OwnedUntilReleased guard(input);
    input->postCreation();
    // By now postCreation() has handed the input to its set; a guard still armed would delete what
    // the set owns.
    guard.release();
    return input;
}

SoftSelectRadiusCommandInput::SoftSelectRadiusCommandInput(Ku::CommandInputSet* set,
                                                           unsigned char precision, Ku::Info* info,
                                                           Ks::Units::ComplexUnit* unit,
                                                           bool enabled)
    : Ku::RealValueCommandInput(set, precision, info, unit, enabled)
{}

SoftSelectRadiusCommandInput::~SoftSelectRadiusCommandInput() = default;

void SoftSelectRadiusCommandInput::createManipulators(std::vector<Ku::Manipulator*>& list)
{
    // The cast also gives null for a null command, so both cases leave the list untouched.
    auto* command = dynamic_cast<Ku::InteractiveCommandBase*>(commandInputSet()->command());
    if (command == nullptr)
        return;
    SoftSelectRadiusManipulator* manipulator = SoftSelectRadiusManipulator::make(command, 0, 350);
    detail::OwnedUntilReleased guard(manipulator);
    // Bind before the companion callback queued by the constructor runs: a RadiusFollower reads
    // the bound input only once, when constructed.
    manipulator->commandInput(this);
    list.push_back(manipulator);
    // Released only after push_back, which can throw while growing the list.
    guard.release();
}

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(SoftSelectRadiusCommandInput)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(SoftSelectRadiusCommandInput)

} // namespace KaVudadiVIvizavIR
