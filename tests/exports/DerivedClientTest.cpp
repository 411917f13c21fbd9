// A client module may derive its own variants from the exported classes. Its
// classes' vtables then refer to the module's this-adjusting thunks and type
// information, so this executable links only if the module exports them; the
// tests check that calls through each host part reach the module's code.
#include "HostObjects.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputSet.h"
#include "Ku/UsesManipulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
using KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
using KaVudadiVIvizavIR::testing::OwnedObject;

// Client variants that add nothing to what they answer or do.
class ClientRadiusInput : public SoftSelectRadiusCommandInput {
public:
    static ClientRadiusInput* make(Ku::CommandInputSet* set)
    {
        auto* input = new ClientRadiusInput(set);
        input->postCreation();
        return input;
    }

protected:
    explicit ClientRadiusInput(Ku::CommandInputSet* set)
        : SoftSelectRadiusCommandInput(set, 2, nullptr, nullptr, true)
    {}
    ~ClientRadiusInput() override = default;
};

class ClientRadiusManipulator : public SoftSelectRadiusManipulator {
public:
    static ClientRadiusManipulator* make(Ku::InteractiveCommandBase* command)
    {
        auto* manipulator = new ClientRadiusManipulator(command);
        manipulator->postCreation();
        return manipulator;
    }

protected:
    explicit ClientRadiusManipulator(Ku::InteractiveCommandBase* command)
        : SoftSelectRadiusManipulator(command, 0, 350)
    {}
    ~ClientRadiusManipulator() override = default;
};

TEST(DerivedClient, InputVariantAnswersThroughEveryPartAsTheModulesInput)
{
    Ku::InteractiveCommandBase command;
    ClientRadiusInput* input = ClientRadiusInput::make(&command.commandInputs());
    const void* whole = static_cast<const void*>(input);
    const Ks::InterfaceId own = SoftSelectRadiusCommandInput::interfaceId();

    const Ku::UsesManipulator* uses = input;
    const Ku::IInputToJSON* json = input;
    const Ku::ICommandPresetsExpressionTargetInput* presets = input;
    EXPECT_EQ(uses->getInterfaceId(), own);
    EXPECT_EQ(uses->queryInterface(own), whole);
    EXPECT_EQ(json->isSameOrDerivedFrom(own), whole);
    EXPECT_EQ(presets->queryInterface(Ku::RealValueCommandInput::interfaceId()), whole);
    Ks::InterfaceIdList parent;
    json->getInterfaces(parent, false);
    EXPECT_EQ(parent, Ks::InterfaceIdList{Ku::RealValueCommandInput::interfaceId()});

    // The host asks through the input's manipulator part.
    ASSERT_EQ(command.requestManipulators(), 1u);
    auto* made = dynamic_cast<SoftSelectRadiusManipulator*>(command.manipulators().front());
    ASSERT_NE(made, nullptr) << "the module's type information did not reach the client";
    EXPECT_EQ(made->commandInput(), input);
    EXPECT_EQ(dynamic_cast<ClientRadiusManipulator*>(command.manipulators().front()), nullptr);
}

TEST(DerivedClient, ManipulatorVariantHearsItsInputThroughItsSitePart)
{
    Ku::InteractiveCommandBase command;
    ClientRadiusInput* input = ClientRadiusInput::make(&command.commandInputs());
    OwnedObject<> owned(ClientRadiusManipulator::make(&command));
    auto* manipulator = dynamic_cast<SoftSelectRadiusManipulator*>(owned.get());
    ASSERT_NE(manipulator, nullptr);

    manipulator->commandInput(input);
    input->value(42.0, false);
    EXPECT_EQ(manipulator->distance(), 42.0);
    EXPECT_EQ(manipulator->getInterfaceId(), SoftSelectRadiusManipulator::classType());
}

} // namespace
