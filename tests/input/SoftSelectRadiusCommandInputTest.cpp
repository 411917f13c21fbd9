// The soft-select radius command input: how make() builds it and how it makes
// its manipulators when the host asks for them.
#include "InputTestSupport.h"

#include "Ks/Units/ComplexUnit.h"
#include "Ku/Info.h"
#include "Ku/PlacementData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

// Lets failure messages find the table-row printer for rows declared here.
using KaVudadiVIvizavIR::testing::PrintTo;

// Gives null for any other kind of manipulator, so tests can check the concrete type of what a
// list of base pointers holds.
SoftSelectRadiusManipulator* asRadiusManipulator(Ku::Manipulator* m)
{
    return dynamic_cast<SoftSelectRadiusManipulator*>(m);
}

// ---- make -----------------------------------------------------------------------

TEST(CommandInputMake, RunsPostCreationOnceAndHandsTheInputToItsSet)
{
    Ku::CommandInputSet set;

    // Opened before make() so that the post-creation call falls within the recorded events.
    Ks::ScopedJournal journal;
    SoftSelectRadiusCommandInput* radius = makeInput(set);

    ASSERT_NE(radius, nullptr);
    // Comparing the whole list also rules out a second post-creation call and any subscription or
    // value change during make().
    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{postCreationCall(radius)}));
    EXPECT_EQ(radius->postCreationCount(), 1);
    EXPECT_EQ(set.inputs(), (std::vector<Ku::CommandInputBase*>{radius}));
    EXPECT_EQ(radius->commandInputSet(), &set);
}

TEST(CommandInputMake, NullSetThrowsFromTheHostAndLeavesNothing)
{
    Ks::ScopedJournal journal;
    EXPECT_THROW(SoftSelectRadiusCommandInput::make(nullptr, 2, nullptr, nullptr, true, nullptr),
                 std::invalid_argument);
    // A leak of the storage would fail the sanitizer build.
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

// One row of constructor arguments. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct ArgumentsCase {
    const char* name;
    unsigned char precision;
    bool withInfo;
    bool withUnit;
    bool enabled;
};

class CommandInputArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandInputArguments, PassesConstructorArgumentsOnUnchanged)
{
    const ArgumentsCase& c = GetParam();
    // Info and unit are declared before the set, so they are destroyed after it and the input
    // never outlives the objects it points to.
    Ku::Info info{"Radius", "Soft selection radius"};
    Ks::Units::ComplexUnit unit("mm");
    Ku::CommandInputSet set;

    SoftSelectRadiusCommandInput* radius =
        SoftSelectRadiusCommandInput::make(&set, c.precision, c.withInfo ? &info : nullptr,
                                           c.withUnit ? &unit : nullptr, c.enabled, nullptr);

    EXPECT_EQ(radius->commandInputSet(), &set);
    EXPECT_EQ(radius->precision(), c.precision);
    EXPECT_EQ(radius->info(), c.withInfo ? &info : nullptr);
    EXPECT_EQ(radius->unit(), c.withUnit ? &unit : nullptr);
    EXPECT_EQ(radius->enabled(), c.enabled);
}

// The precisions include 0 and 255, the two ends of unsigned char, so a clamp or a signed
// conversion on the way would show.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandInputArguments,
                         ::testing::Values(ArgumentsCase{"AllGiven", 3, true, true, true},
                                           ArgumentsCase{"Disabled", 0, true, true, false},
                                           ArgumentsCase{"NoInfoNoUnit", 255, false, false, true}),
                         CaseName());

// What a command sees of an input: its manipulators, a drag past the maximum
// and a typed value, as journalled kinds and numbers.
std::vector<std::string> sessionWith(Ku::LinearManipulatorPlacementData* placement)
{
    Ku::InteractiveCommandBase command;
    Ks::ScopedJournal journal;
    SoftSelectRadiusCommandInput* radius = SoftSelectRadiusCommandInput::make(
        &command.commandInputs(), 2, nullptr, nullptr, true, placement);
    // With the maximum at 100, the drag to 120 below goes past the limit, and the typed 42 then
    // lies within it.
    radius->maximumValue(100.0);
    command.requestManipulators();
    // The at() call throws if the request produced no manipulator, where operator[] would read
    // past the end.
    auto* handle = dynamic_cast<Ku::LinearManipulator*>(command.manipulators().at(0));
    handle->dragTo(120.0);
    radius->valueFromText("42");

    std::vector<std::string> session;
    // The number is written with six decimals, so 42 appears as 42.000000 after the kind.
    for (const Ks::JournalEvent& event : Ks::Journal::events())
        session.push_back(event.kind + " " + std::to_string(event.number));
    return session;
}

TEST(CommandInputMake, PlacementDataIsNeverRead)
{
    Ku::InteractiveCommandBase other;
    SoftSelectRadiusCommandInput* elsewhere = makeInput(other.commandInputs());
    OwnedManipulator owner{SoftSelectRadiusManipulator::make(&other, 0, 350)};
    // The data names a manipulator and an input of another command, with 9.0 for both numbers, so
    // any use of it would change the session or leave traces on those objects.
    Ku::LinearManipulatorPlacementData placement(owner.get(), 9.0, 9.0, elsewhere);

    const std::vector<std::string> withoutData = sessionWith(nullptr);
    const std::vector<std::string> withData = sessionWith(&placement);

    EXPECT_EQ(withData, withoutData);
    // Two empty sessions would compare equal too, so this makes sure that something was recorded.
    EXPECT_FALSE(withData.empty());
    // Checks the other side of the data: nothing subscribed to its input, and its manipulator was
    // not handed any placement data.
    EXPECT_TRUE(Ku::CommandInputEventSource::get()->subscribers(elsewhere).empty());
    EXPECT_EQ(owner->placementDataCount(), 0);
}

// ---- createManipulators -----------------------------------------------------------

TEST(CommandInputManipulators, SetWithoutCommandMakesNothing)
{
    // The set has no command at all, so there is nothing a manipulator could be made for. The next
    // test covers a command that exists but is of the wrong kind.
    Ku::CommandInputSet set(nullptr);
    SoftSelectRadiusCommandInput* radius = makeInput(set);
    ManipulatorList made;

    // Opened after makeInput(), whose own post-creation call would otherwise appear in the list
    // expected to be empty.
    Ks::ScopedJournal journal;
    radius->requestManipulators(made.list);

    EXPECT_TRUE(made.list.empty());
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

TEST(CommandInputManipulators, CommandThatIsNotInteractiveMakesNothing)
{
    // A plain CommandBase has an input set but is not an InteractiveCommandBase, the type that
    // make() takes for a manipulator.
    Ku::CommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    ManipulatorList made;

    Ks::ScopedJournal journal;
    radius->requestManipulators(made.list);

    EXPECT_TRUE(made.list.empty());
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

TEST(CommandInputManipulators, MakesOneBoundManipulatorWithTheFixedParameters)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    // Declared after the command, so its destructor deletes the manipulators while the command
    // still exists.
    ManipulatorList made;

    Ks::ScopedJournal journal;
    radius->requestManipulators(made.list);

    ASSERT_EQ(made.list.size(), 1u);
    SoftSelectRadiusManipulator* handle = asRadiusManipulator(made.list[0]);
    ASSERT_NE(handle, nullptr);
    // The order is part of the check: post-creation has to finish before the handle subscribes to
    // the input.
    EXPECT_EQ(hostCalls(),
              (std::vector<Recorded>{postCreationCall(handle), subscribeCall(handle, radius)}));
    EXPECT_EQ(handle->commandInput(), radius);
    EXPECT_EQ(handle->axis(), 0);
    EXPECT_EQ(handle->length(), 350);
    EXPECT_EQ(handle->command(), &command);
    EXPECT_EQ(handle->owner(), nullptr);
    EXPECT_EQ(handle->deferredCallbacks().size(), 1u);
}

TEST(CommandInputManipulators, AppendsAfterEntriesAlreadyInTheList)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    ManipulatorList made;
    // The axis and length values differ from the fixed 0 and 350, and the handles are made
    // directly, so they start without an input.
    made.list.push_back(SoftSelectRadiusManipulator::make(&command, 1, 2));
    made.list.push_back(SoftSelectRadiusManipulator::make(&command, 3, 4));
    // Copies the pointers, so the checks below can tell whether the request replaced or reordered
    // the earlier entries.
    const std::vector<Ku::Manipulator*> before = made.list;

    radius->requestManipulators(made.list);

    ASSERT_EQ(made.list.size(), 3u);
    EXPECT_EQ(made.list[0], before[0]);
    EXPECT_EQ(made.list[1], before[1]);
    EXPECT_NE(made.list[2], before[0]);
    EXPECT_NE(made.list[2], before[1]);
    EXPECT_EQ(asRadiusManipulator(made.list[2])->commandInput(), radius);
    // The earlier entries are neither bound nor subscribed by the call.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(asRadiusManipulator(made.list[i])->commandInput(), nullptr);
        EXPECT_EQ(subscriptions(asRadiusManipulator(made.list[i]), radius), 0u);
    }
}

TEST(CommandInputManipulators, EveryRequestMakesAnotherBoundManipulator)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());

    // Returns the number made by this request, not the running total: both calls give 1 while the
    // command ends up holding 2.
    EXPECT_EQ(command.requestManipulators(), 1u);
    EXPECT_EQ(command.requestManipulators(), 1u);

    ASSERT_EQ(command.manipulators().size(), 2u);
    SoftSelectRadiusManipulator* first = asRadiusManipulator(command.manipulators()[0]);
    SoftSelectRadiusManipulator* second = asRadiusManipulator(command.manipulators()[1]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (SoftSelectRadiusManipulator* handle : {first, second}) {
        EXPECT_EQ(handle->commandInput(), radius);
        EXPECT_EQ(subscriptions(handle, radius), 1u);
    }

    // Both handles subscribed to the same input, so one value change must move each of them to 12.
    radius->value(12.0, false);
    EXPECT_EQ(first->distance(), 12.0);
    EXPECT_EQ(second->distance(), 12.0);
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
