// The objects every measurement works on: one interactive command holding one
// soft-select radius input, and one manipulator bound to that input, plus the
// identifiers the measurements ask for; and the companion the companion
// creators make, registered by a plain function or by a creator too large
// for std::function's own storage.
//
// Construct a Scene before measuring and destroy it afterwards; construction
// also runs each one-time creation (identifiers, interface-id lists, the
// companion registry) once, so that what is measured is the steady state.
// Single-threaded, like the host's UI thread.
#pragma once

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"
#include "Ku/Command.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <array>
#include <memory>
#include <stdexcept>

namespace KaVudadiVIvizavIR::bench {

struct Scene {
    Scene()
        : command(std::make_unique<Ku::InteractiveCommandBase>()),
          input(SoftSelectRadiusCommandInput::make(&command->commandInputs(), 2, nullptr, nullptr,
                                                   true, nullptr)),
          inputObject(input), inputUsesManipulator(input),
          manipulator(SoftSelectRadiusManipulator::make(command.get(), 0, 350)),
          manipulatorObject(manipulator), inputOwn(SoftSelectRadiusCommandInput::interfaceId()),
          inputParent(Ku::RealValueCommandInput::interfaceId()),
          manipulatorOwn(SoftSelectRadiusManipulator::interfaceId()),
          manipulatorParent(Ku::Manipulator::interfaceId()), root(Ks::Object::interfaceId()),
          unknown(Ks::UniqueString::find("NoClassHasThisInterface", true))
    {
        input->maximumValue(350.0);
        input->minimumValue(0.0);
        manipulator->commandInput(input);
        // The first query of each kind builds the lists and the registry.
        if (inputObject->isSameOrDerivedFrom(root) != input ||
            manipulatorObject->isSameOrDerivedFrom(root) != manipulator ||
            inputObject->queryInterface(inputOwn) != input ||
            manipulatorObject->queryInterface(manipulatorOwn) != manipulator ||
            CompanionClassFactoryForSoftSelectRadiusManipulator::get() == nullptr)
            throw std::logic_error("the scene's objects do not answer as expected");
    }

    ~Scene() { delete manipulatorObject; }

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The command owns the input (through its set); the scene owns the manipulator.
    std::unique_ptr<Ku::InteractiveCommandBase> command;
    SoftSelectRadiusCommandInput* input;
    Ks::Object* inputObject;
    Ku::UsesManipulator* inputUsesManipulator;
    SoftSelectRadiusManipulator* manipulator;
    Ks::Object* manipulatorObject;

    Ks::InterfaceId inputOwn;
    Ks::InterfaceId inputParent;
    Ks::InterfaceId manipulatorOwn;
    Ks::InterfaceId manipulatorParent;
    // The last entry of every interface-id list.
    Ks::InterfaceId root;
    // Interned, but in no class's list.
    Ks::InterfaceId unknown;
};

// The companion a creator makes: it holds nothing.
class BenchCompanion final : public Ku::ScCompanionBase {
public:
    explicit BenchCompanion(SoftSelectRadiusManipulator*) {}
};

inline Ks::StrongRefCreator<Ku::ScCompanionBase>
makeBenchCompanion(SoftSelectRadiusManipulator* manipulator)
{
    return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<BenchCompanion>(manipulator);
}

// A creator too large for std::function's own storage: three pointers of
// state, beside the plain function the other cases register.
struct LargeCreator {
    std::array<const void*, 3> state;
    Ks::StrongRefCreator<Ku::ScCompanionBase> operator()(SoftSelectRadiusManipulator* m) const
    {
        return makeBenchCompanion(m);
    }
};

} // namespace KaVudadiVIvizavIR::bench
