// The soft-select radius manipulator against the host SDK: drag to value with
// clamping, binding, value to drag with its guards, the three ways of making one,
// and copies. Host calls are watched through the host journal.
#include "InputTestSupport.h"

#include "Ku/CommandInputEvents.h"
#include "Ku/PlacementData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

// Lets failure messages find the table-row printer for rows declared here.
using KaVudadiVIvizavIR::testing::PrintTo;

// A command with one soft-select radius input and one manipulator made for it,
// not yet bound. The manipulator goes before the command, as the host's does.
class ManipulatorTest : public ::testing::Test {
protected:
    // Members are built from top to bottom and destroyed in reverse. The two below use command in
    // their initializers, and handle is released while command still exists; moving this line down
    // would break both.
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    OwnedManipulator handle{SoftSelectRadiusManipulator::make(&command, 0, 350)};
};

// ---- drag to value ------------------------------------------------------------

struct ClampCase {
    const char* name;
    // An empty limit means the test never calls that setter, so the input keeps whatever it has
    // without one.
    std::optional<double> maximum;
    std::optional<double> minimum;
    double drag;
    std::vector<double> clampCalls; // distance(limit) calls after the drag's own
    // Expected both as the input's value and as the handle's final distance, since the two must
    // agree after a drag.
    double written;
    // The default lets rows leave this out. It is passed to both limit setters, and only one row
    // sets it to false.
    bool inclusive = true;
};

// WithParamInterface is mixed in rather than TestWithParam because ManipulatorTest already derives
// from ::testing::Test; TestWithParam would bring in a second Test base.
class ManipulatorClamping : public ManipulatorTest,
                            public ::testing::WithParamInterface<ClampCase> {};

// Checks the whole order of a bound drag: the dragged distance is set first, then any limit it
// breaks, and the value is written once at the end. With a maximum of 10, a drag to 12 gives
// distance(12), distance(10), value(10).
TEST_P(ManipulatorClamping, DragWritesClampedDistanceIntoBoundInput)
{
    const ClampCase& c = GetParam();
    if (c.maximum)
        radius->maximumValue(*c.maximum, c.inclusive);
    if (c.minimum)
        radius->minimumValue(*c.minimum, c.inclusive);
    handle->commandInput(radius);

    // Opened after the limits and the binding are in place, so that calls made during setup don't
    // end up in the list compared below.
    Ks::ScopedJournal journal;
    handle->dragTo(c.drag);

    std::vector<Recorded> expected{distanceCall(handle.get(), c.drag)};
    for (double limit : c.clampCalls)
        expected.push_back(distanceCall(handle.get(), limit));
    expected.push_back(valueCall(radius, c.written));
    // The value write comes back as a value-change event while the handle is
    // changing; that must not move the handle again.
    EXPECT_EQ(recorded({"distance", "value"}), expected);
    // Exact comparison of doubles is right here: the numbers are passed along and compared, never
    // computed with.
    EXPECT_EQ(radius->value(), c.written);
    EXPECT_EQ(handle->distance(), c.written);
}

// The last three rows have a maximum of 3 and a minimum of 8. A drag to 5 is over 3 and also under
// 8, so distance(3) is followed by distance(8) and 8 is written. A drag to 9 is only over 3, so it
// ends at 3 although that is below the minimum. A drag to 1 is only under 8 and ends at 8. Testing
// the second limit against the already clamped distance would change the middle one to 8.
INSTANTIATE_TEST_SUITE_P(
    Limits, ManipulatorClamping,
    ::testing::Values(ClampCase{"NoLimits", std::nullopt, std::nullopt, 12.5, {}, 12.5},
                      ClampCase{"NoLimitsNegative", std::nullopt, std::nullopt, -7.0, {}, -7.0},
                      ClampCase{"OverMaximum", 10.0, 0.5, 12.0, {10.0}, 10.0},
                      ClampCase{"UnderMinimum", 10.0, 2.0, 1.0, {2.0}, 2.0},
                      ClampCase{"OnlyMaximumAndInside", 10.0, std::nullopt, -50.0, {}, -50.0},
                      ClampCase{"OnlyMinimumAndInside", std::nullopt, 2.0, 50.0, {}, 50.0},
                      ClampCase{"ExactlyAtMaximum", 10.0, 2.0, 10.0, {}, 10.0},
                      ClampCase{"ExactlyAtMinimum", 10.0, 2.0, 2.0, {}, 2.0},
                      // Whether a limit is inclusive is not the handle's business.
                      ClampCase{"ExactlyAtExclusiveMaximum", 10.0, 2.0, 10.0, {}, 10.0, false},
                      // Maximum below minimum: both limits test the distance read before
                      // clamping, the maximum first, and the read-back is what is written.
                      ClampCase{"MaximumBelowMinimumBetweenThem", 3.0, 8.0, 5.0, {3.0, 8.0}, 8.0},
                      ClampCase{"MaximumBelowMinimumAboveBoth", 3.0, 8.0, 9.0, {3.0}, 3.0},
                      ClampCase{"MaximumBelowMinimumBelowBoth", 3.0, 8.0, 1.0, {8.0}, 8.0}),
    CaseName());

// Uses a manipulator whose distance setter settles on whole numbers, so the limit asked for and
// the distance reached differ. Only then can a test tell whether the input is given the limit or
// the distance read back.
TEST(ManipulatorReadBack, WrittenValueIsTheDistanceReadBackNotTheLimit)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    radius->maximumValue(10.4);
    radius->minimumValue(2.6);
    // Constructed directly and held by its own type, because the test needs the overridden setter
    // and the list of requested distances.
    std::unique_ptr<SnappingManipulator> handle(new SnappingManipulator(&command, 0, 350));
    handle->commandInput(radius);

    handle->dragTo(12.0);
    // The drag to 12 is over 10.4, so 10.4 is requested next. The handle settles at 10, and 10 is
    // what the input gets; writing the limit itself would leave 10.4 there.
    EXPECT_EQ(handle->requested, (std::vector<double>{12.0, 10.4}));
    EXPECT_EQ(radius->value(), 10.0);

    // Cleared so that the next comparison sees the second drag alone.
    handle->requested.clear();
    handle->dragTo(1.2);
    // Here the snapping goes upwards: 1.2 is under the minimum, 2.6 is requested, the handle
    // settles at 3 and 3 is written.
    EXPECT_EQ(handle->requested, (std::vector<double>{1.2, 2.6}));
    EXPECT_EQ(radius->value(), 3.0);
}

// The other direction must also use the virtual setter, not store the distance directly. The typed
// 4.6 shows up as a request, and the subclass turns it into a distance of 5.
TEST(ManipulatorReadBack, TypedValueGoesThroughTheOverriddenDistanceSetter)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    std::unique_ptr<SnappingManipulator> handle(new SnappingManipulator(&command, 0, 350));
    handle->commandInput(radius);

    ASSERT_TRUE(radius->valueFromText("4.6"));
    EXPECT_EQ(handle->requested, (std::vector<double>{4.6}));
    EXPECT_EQ(handle->distance(), 5.0);
}

// Limits are taken from the bound input, so without a binding there is nothing to clamp against or
// to write to. The drag to 50 stays at 50 despite the maximum of 10, and the input keeps its 4.
TEST_F(ManipulatorTest, DragOfUnboundHandleWritesAndClampsNothing)
{
    radius->maximumValue(10.0);
    radius->value(4.0, false);

    Ks::ScopedJournal journal;
    handle->dragTo(50.0);

    EXPECT_EQ(recorded({"distance", "value"}),
              (std::vector<Recorded>{distanceCall(handle.get(), 50.0)}));
    EXPECT_EQ(handle->distance(), 50.0);
    EXPECT_EQ(radius->value(), 4.0);
}

// ---- binding ------------------------------------------------------------------

TEST_F(ManipulatorTest, BindingSubscribesToTheInput)
{
    // make() leaves the manipulator unbound; binding is a separate step for the caller.
    EXPECT_EQ(handle->commandInput(), nullptr);

    Ks::ScopedJournal journal;
    handle->commandInput(radius);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{subscribeCall(handle.get(), radius)}));
    EXPECT_EQ(handle->commandInput(), radius);
    // The count is checked as well as the call, since the event source can hold the same pair of
    // handle and input more than once.
    EXPECT_EQ(subscriptions(handle.get(), radius), 1u);
}

// Binding has no shortcut for an input that is already bound. The unsubscribe has to come first:
// subscribing adds an entry even when one exists, so without it the count would be 2 instead of 1.
TEST_F(ManipulatorTest, RebindingTheSameInputUnsubscribesThenSubscribes)
{
    handle->commandInput(radius);

    Ks::ScopedJournal journal;
    handle->commandInput(radius);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{unsubscribeCall(handle.get(), radius),
                                                  subscribeCall(handle.get(), radius)}));
    EXPECT_EQ(handle->commandInput(), radius);
    EXPECT_EQ(subscriptions(handle.get(), radius), 1u);
}

// Both directions must move to the new input together: its events have to reach the handle, and
// drags have to write into it and no longer into the old one.
TEST_F(ManipulatorTest, RebindingToAnotherInputMovesTheSubscription)
{
    SoftSelectRadiusCommandInput* other = makeInput(command.commandInputs());
    handle->commandInput(radius);

    Ks::ScopedJournal journal;
    handle->commandInput(other);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{unsubscribeCall(handle.get(), radius),
                                                  subscribeCall(handle.get(), other)}));
    EXPECT_EQ(subscriptions(handle.get(), radius), 0u);
    EXPECT_EQ(subscriptions(handle.get(), other), 1u);

    // The old input still changes its value, but its event no longer reaches the handle, whose
    // distance stays at the initial 0.
    radius->value(7.0, false);
    EXPECT_EQ(handle->distance(), 0.0);
    handle->dragTo(3.0);
    EXPECT_EQ(other->value(), 3.0);
    // Still the 7 set above, so the drag to 3 went to the new input alone.
    EXPECT_EQ(radius->value(), 7.0);
}

// Null is a valid argument and means unbind. The old subscription is dropped and no new one is
// made for the null input.
TEST_F(ManipulatorTest, BindingNullUnbindsWithOneUnsubscribe)
{
    handle->commandInput(radius);

    Ks::ScopedJournal journal;
    handle->commandInput(nullptr);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{unsubscribeCall(handle.get(), radius)}));
    EXPECT_EQ(handle->commandInput(), nullptr);
    EXPECT_EQ(subscriptions(handle.get(), radius), 0u);

    // After unbinding, a drag must not write through the former input pointer.
    handle->dragTo(5.0);
    EXPECT_EQ(recorded({"value"}), std::vector<Recorded>{});
}

// The unsubscribe depends on there being a bound input, so unbinding twice, or before the first
// binding, does no harm and makes no host call.
TEST_F(ManipulatorTest, BindingNullWhileUnboundCallsNothing)
{
    Ks::ScopedJournal journal;
    handle->commandInput(nullptr);

    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
    EXPECT_EQ(handle->commandInput(), nullptr);
}

// ---- value to drag ------------------------------------------------------------

class ManipulatorEvents : public ManipulatorTest {
protected:
    // Runs before each test body, so the tests of this fixture start bound and subscribed, and
    // their journals don't contain the subscription.
    void SetUp() override { handle->commandInput(radius); }
    std::vector<Recorded> distanceCalls() { return recorded({"distance"}); }
};

// The value is recorded before the distance because the handle moves in response to the input's
// change event. No further value call may follow, or the two would be answering each other.
TEST_F(ManipulatorEvents, ValueChangeOfBoundInputMovesTheHandle)
{
    Ks::ScopedJournal journal;
    ASSERT_TRUE(radius->valueFromText("42"));

    EXPECT_EQ(recorded({"value", "distance"}),
              (std::vector<Recorded>{valueCall(radius, 42.0), distanceCall(handle.get(), 42.0)}));
    EXPECT_EQ(handle->distance(), 42.0);
}

// This is the guard that keeps a drag from being answered by its own value write. Changes that
// arrive between beginChange() and endChange() are dropped, not kept for later.
TEST_F(ManipulatorEvents, ValueChangeWhileTheHandleChangesIsIgnored)
{
    handle->beginChange();
    Ks::ScopedJournal journal;
    radius->value(7.0, false);
    EXPECT_EQ(distanceCalls(), std::vector<Recorded>{});
    handle->endChange();

    radius->value(8.0, false);
    // The journal has run since before the 7 was set, so a single entry for 8 also shows that the
    // ignored 7 was not replayed by endChange().
    EXPECT_EQ(distanceCalls(), (std::vector<Recorded>{distanceCall(handle.get(), 8.0)}));
}

TEST_F(ManipulatorEvents, EventThatIsNotAValueChangeIsIgnored)
{
    Ks::ScopedJournal journal;
    Ku::CommandInputEvent event(radius);
    // The count of 1 proves that the event did reach the handle. Without it, the missing distance
    // call could simply mean that nobody was listening.
    ASSERT_EQ(Ku::CommandInputEventSource::get()->deliver(event), 1u);
    EXPECT_EQ(distanceCalls(), std::vector<Recorded>{});
}

TEST_F(ManipulatorEvents, ValueChangeOfInputThatIsNotRealValuedIsIgnored)
{
    Ku::TextCommandInput* text = Ku::TextCommandInput::make(&command.commandInputs(), nullptr);
    // Subscribed through the event source directly, so the handle hears from the text input while
    // its binding stays with the radius input.
    Ku::CommandInputEventSource::get()->subscribe(handle.get(), text);

    Ks::ScopedJournal journal;
    Ku::CommandInputValueChangeEvent event(text);
    ASSERT_EQ(Ku::CommandInputEventSource::get()->deliver(event), 1u);
    // A second route to the same case: the input's own change after the event built by hand. The
    // text looks like a number, yet it must not be parsed into a distance.
    text->text("12", false);
    EXPECT_EQ(distanceCalls(), std::vector<Recorded>{});
}

// Covers two ways of being invalid: text that is no number, and a number over the maximum of 10.
// In both cases the handle stays at 4, the last valid value.
TEST_F(ManipulatorEvents, ValueChangeOfInvalidInputIsIgnored)
{
    radius->maximumValue(10.0);
    radius->value(4.0, false);
    // Shows that valid changes do move the handle in this setup, so the silence checked below
    // comes from the invalid state.
    ASSERT_EQ(handle->distance(), 4.0);

    Ks::ScopedJournal journal;
    EXPECT_FALSE(radius->valueFromText("abc"));
    ASSERT_FALSE(radius->valid());
    radius->value(50.0, false);
    ASSERT_FALSE(radius->valid());

    EXPECT_EQ(distanceCalls(), std::vector<Recorded>{});
    EXPECT_EQ(handle->distance(), 4.0);
}

// The handler takes the value from the input that sent the event, not from the bound one. So 50 is
// taken over as it is, although the bound input's maximum is 10.
TEST_F(ManipulatorEvents, ValueChangeOfAnotherSubscribedInputMovesTheHandleUnclamped)
{
    // The bound input's limits belong to drags only.
    radius->maximumValue(10.0);
    Ku::RealValueCommandInput* other =
        Ku::RealValueCommandInput::make(&command.commandInputs(), 2, nullptr, nullptr, true);
    Ku::CommandInputEventSource::get()->subscribe(handle.get(), other);

    Ks::ScopedJournal journal;
    other->value(50.0, false);

    EXPECT_EQ(distanceCalls(), (std::vector<Recorded>{distanceCall(handle.get(), 50.0)}));
    EXPECT_EQ(handle->commandInput(), radius);
    // The bound input is not told about the move: only drags write into it.
    EXPECT_EQ(radius->value(), 0.0);
}

// The handler is called directly to hand it a null event and an event whose input is null. It has
// to test both pointers before using them.
TEST(ManipulatorNullEvent, NullEventAndValueChangeWithoutInputAreIgnored)
{
    Ku::InteractiveCommandBase command;
    std::unique_ptr<ExposedManipulator> handle(new ExposedManipulator(&command, 0, 350));
    handle->commandInput(makeInput(command.commandInputs()));

    Ks::ScopedJournal journal;
    handle->onCommandInputEvent(nullptr);
    Ku::CommandInputValueChangeEvent withoutInput(nullptr);
    handle->onCommandInputEvent(&withoutInput);
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

// ---- making for a command or an owner ----------------------------------------

struct MakeCase {
    const char* name;
    // Picks the overload: true makes the manipulator for another manipulator, false for the
    // command.
    bool forOwner;
    int a;
    int b;
};

class ManipulatorMake : public ::testing::TestWithParam<MakeCase> {};

// Both overloads have to give the same result apart from the owner: exactly one post-creation
// call, one deferred callback, no binding and no subscription.
TEST_P(ManipulatorMake, MakesOnePostCreatedUnboundManipulatorWithItsParameters)
{
    const MakeCase& c = GetParam();
    Ku::InteractiveCommandBase command;
    // Made before the journal opens, so its own creation is not recorded. Its parameters are 1 and
    // 1, unlike those in any row, so a handle that took them from its owner would be noticed.
    OwnedManipulator owner{SoftSelectRadiusManipulator::make(&command, 1, 1)};

    Ks::ScopedJournal journal;
    OwnedManipulator handle{c.forOwner ? SoftSelectRadiusManipulator::make(owner.get(), c.a, c.b)
                                       : SoftSelectRadiusManipulator::make(&command, c.a, c.b)};

    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{postCreationCall(handle.get())}));
    EXPECT_EQ(handle->postCreationCount(), 1);
    EXPECT_EQ(handle->deferredCallbacks().size(), 1u);
    EXPECT_EQ(handle->commandInput(), nullptr);
    EXPECT_EQ(handle->axis(), c.a);
    EXPECT_EQ(handle->length(), c.b);
    // Holds for the owner overload too, where the command is not passed and has to come from the
    // owner.
    EXPECT_EQ(handle->command(), &command);
    EXPECT_EQ(handle->owner(), c.forOwner ? owner.get() : nullptr);
}

// Negative and extreme integers are passed on as they are; these two overloads neither clamp nor
// reject them.
INSTANTIATE_TEST_SUITE_P(Overloads, ManipulatorMake,
                         ::testing::Values(MakeCase{"ForCommand", false, 0, 350},
                                           MakeCase{"ForCommandNegative", false, -4, INT_MIN},
                                           MakeCase{"ForOwner", true, 7, -3},
                                           MakeCase{"ForOwnerExtremes", true, INT_MAX, INT_MIN}),
                         CaseName());

// ---- making from placement data ------------------------------------------------

struct PlacementParameterCase {
    const char* name;
    double axis;
    double length;
    int expectedAxis;
    int expectedLength;
};

class ManipulatorFromPlacement : public ::testing::TestWithParam<PlacementParameterCase> {};

// Placement data carries doubles while the manipulator keeps ints. The fraction is cut off, so
// -2.9 becomes -2, where rounding down would give -3.
TEST_P(ManipulatorFromPlacement, TruncatesParametersTowardZero)
{
    const PlacementParameterCase& c = GetParam();
    Ku::InteractiveCommandBase command;
    OwnedManipulator owner{SoftSelectRadiusManipulator::make(&command, 0, 350)};
    Ku::LinearManipulatorPlacementData data(owner.get(), c.axis, c.length, nullptr);

    OwnedManipulator handle{SoftSelectRadiusManipulator::make(&data)};

    EXPECT_EQ(handle->axis(), c.expectedAxis);
    EXPECT_EQ(handle->length(), c.expectedLength);
    EXPECT_EQ(handle->owner(), owner.get());
    EXPECT_EQ(handle->command(), &command);
    EXPECT_EQ(handle->commandInput(), nullptr);
}

// The last row fixes where the range ends: 2147483647.9 is larger than INT_MAX but truncates to
// it, and -2147483648.9 truncates to INT_MIN. A check comparing the untruncated doubles with the
// int limits would wrongly refuse both.
INSTANTIATE_TEST_SUITE_P(Parameters, ManipulatorFromPlacement,
                         ::testing::Values(PlacementParameterCase{"Fractions", 2.9, -2.9, 2, -2},
                                           PlacementParameterCase{"BelowOne", 0.99, -0.99, 0, 0},
                                           PlacementParameterCase{"Whole", 0.0, 350.0, 0, 350},
                                           PlacementParameterCase{"JustInsideIntRange",
                                                                  2147483647.9, -2147483648.9,
                                                                  INT_MAX, INT_MIN}),
                         CaseName());

// An input in the placement data is only listened to. Its changes move the handle, but
// commandInput() stays null and drags don't write back.
TEST(ManipulatorFromPlacementInput, SubscribesToTheDataInputWithoutBinding)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    OwnedManipulator owner{SoftSelectRadiusManipulator::make(&command, 0, 350)};
    Ku::LinearManipulatorPlacementData data(owner.get(), 0.0, 350.0, radius);

    Ks::ScopedJournal journal;
    OwnedManipulator handle{SoftSelectRadiusManipulator::make(&data)};

    // The order matters: post-creation comes first, and the input is subscribed before the data is
    // handed on to the host base.
    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{postCreationCall(handle.get()),
                                                  subscribeCall(handle.get(), radius),
                                                  placementCall(handle.get(), &data)}));
    EXPECT_EQ(handle->commandInput(), nullptr);
    EXPECT_EQ(handle->placementDataCount(), 1);

    radius->value(6.0, false);
    EXPECT_EQ(handle->distance(), 6.0);

    // Drops the value call made by the test itself, so that an empty list below speaks for the
    // drag alone.
    Ks::Journal::clear();
    handle->dragTo(20.0);
    EXPECT_EQ(recorded({"value"}), std::vector<Recorded>{});
    EXPECT_EQ(radius->value(), 6.0);
}

// The binding makes the first subscription and the fetch adds the second, without an unsubscribe
// in between. The binding itself is left as it was.
TEST(ManipulatorFromPlacementInput, EveryFetchOfDataWithAnInputSubscribesAgain)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    OwnedManipulator handle{SoftSelectRadiusManipulator::make(&command, 0, 350)};
    handle->commandInput(radius);
    Ku::LinearManipulatorPlacementData data(handle.get(), 0.0, 350.0, radius);

    Ks::ScopedJournal journal;
    handle->fetchPlacementData(&data);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{subscribeCall(handle.get(), radius),
                                                  placementCall(handle.get(), &data)}));
    EXPECT_EQ(subscriptions(handle.get(), radius), 2u);
    EXPECT_EQ(handle->commandInput(), radius);
}

struct PlacementKindCase {
    const char* name;
    int kind; // 0 null, 1 not linear, 2 linear without an input
};

class ManipulatorPlacementWithoutInput : public ::testing::TestWithParam<PlacementKindCase> {};

// Data that is null, of another type or without an input must still be passed to the host base
// exactly once, and must leave the existing binding and its single subscription alone.
TEST_P(ManipulatorPlacementWithoutInput, OnlyReachesTheHostBase)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    OwnedManipulator handle{SoftSelectRadiusManipulator::make(&command, 0, 350)};
    handle->commandInput(radius);
    Ku::ManipulatorPlacementData plain;
    Ku::LinearManipulatorPlacementData linear(handle.get(), 0.0, 350.0, nullptr);
    Ku::ManipulatorPlacementData* data = GetParam().kind == 0   ? nullptr
                                         : GetParam().kind == 1 ? &plain
                                                                : &linear;

    Ks::ScopedJournal journal;
    handle->fetchPlacementData(data);

    EXPECT_EQ(hostCalls(), (std::vector<Recorded>{placementCall(handle.get(), data)}));
    EXPECT_EQ(handle->placementDataCount(), 1);
    EXPECT_EQ(handle->commandInput(), radius);
    EXPECT_EQ(subscriptions(handle.get(), radius), 1u);
}

INSTANTIATE_TEST_SUITE_P(Data, ManipulatorPlacementWithoutInput,
                         ::testing::Values(PlacementKindCase{"Null", 0},
                                           PlacementKindCase{"NotLinear", 1},
                                           PlacementKindCase{"LinearWithoutInput", 2}),
                         CaseName());

// The null check comes before construction, so the caller gets an exception and no half-made
// manipulator: not even the post-creation call is recorded.
TEST(ManipulatorFromPlacementInput, NullDataIsRejectedBeforeAnythingIsMade)
{
    Ks::ScopedJournal journal;
    EXPECT_THROW(SoftSelectRadiusManipulator::make(
                     static_cast<Ku::LinearManipulatorPlacementData*>(nullptr)),
                 std::invalid_argument);
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

// Stands for std::invalid_argument and std::out_of_range. Neither derives from the other, so the
// order of the catch blocks below makes no difference.
enum class Rejection { InvalidArgument, OutOfRange };

struct BadParameterCase {
    const char* name;
    double axis;
    double length;
    Rejection rejection;
    const char* named; // the parameter the error names: the first one checked that is bad
};

class ManipulatorBadPlacement : public ::testing::TestWithParam<BadParameterCase> {};

// Both parameters are checked before the manipulator is constructed. The data carries an input
// here, so a check made too late would show up as a subscription.
TEST_P(ManipulatorBadPlacement, RejectsParameterWithoutIntBeforeAnythingIsMade)
{
    const BadParameterCase& c = GetParam();
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = makeInput(command.commandInputs());
    OwnedManipulator owner{SoftSelectRadiusManipulator::make(&command, 0, 350)};
    Ku::LinearManipulatorPlacementData data(owner.get(), c.axis, c.length, radius);

    Ks::ScopedJournal journal;
    std::string message;
    // Caught by hand instead of with EXPECT_THROW because the message has to be examined as well
    // as the type.
    try {
        SoftSelectRadiusManipulator::make(&data);
        ADD_FAILURE() << "make() accepted the data";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(c.rejection, Rejection::InvalidArgument) << error.what();
        message = error.what();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(c.rejection, Rejection::OutOfRange) << error.what();
        message = error.what();
    }
    // If nothing was thrown, message is still empty and this fails too.
    EXPECT_NE(message.find(std::string(c.named) + " parameter"), std::string::npos) << message;

    // Nothing was constructed: no postCreation, no subscription to the data's
    // input, no placement handed on.
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
    EXPECT_TRUE(Ku::CommandInputEventSource::get()->subscribers(radius).empty());
}

// NaN compares false with every bound, so a range check can't classify it by size. It is expected
// as an invalid argument, while the infinities count as out of range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// 2147483648 and -2147483649 are the first whole numbers outside the int range, and a double holds
// both exactly. In the last row NaN and infinity would give different exceptions, so the result
// also shows that the first parameter is checked first.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ManipulatorBadPlacement,
    ::testing::Values(
        BadParameterCase{"NaNAxis", nan, 350.0, Rejection::InvalidArgument, "first"},
        BadParameterCase{"NaNLength", 0.0, nan, Rejection::InvalidArgument, "second"},
        BadParameterCase{"InfiniteAxis", inf, 350.0, Rejection::OutOfRange, "first"},
        BadParameterCase{"NegativeInfiniteLength", 0.0, -inf, Rejection::OutOfRange, "second"},
        BadParameterCase{"AxisJustAboveInt", 2147483648.0, 0.0, Rejection::OutOfRange, "first"},
        BadParameterCase{"LengthJustBelowInt", 0.0, -2147483649.0, Rejection::OutOfRange, "second"},
        BadParameterCase{"HugeLength", 0.0, 1e300, Rejection::OutOfRange, "second"},
        BadParameterCase{"BothBadTheFirstIsNamed", nan, inf, Rejection::InvalidArgument, "first"}),
    CaseName());

// ---- copies -------------------------------------------------------------------

TEST_F(ManipulatorTest, CopyKeepsTheBindingButNeitherSubscribesNorQueues)
{
    handle->commandInput(radius);
    handle->dragTo(5.0);
    // The original has a callback queued, so the empty queue of the copy below is a real
    // difference and not just the starting state.
    ASSERT_EQ(handle->deferredCallbacks().size(), 1u);

    Ks::ScopedJournal journal;
    // The copy constructor bypasses make(), so there is no post-creation step. The binding, the
    // parameters and the current distance are taken over, but the subscription belongs to the
    // original alone.
    OwnedManipulator copy{new SoftSelectRadiusManipulator(*handle)};

    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
    EXPECT_EQ(copy->commandInput(), radius);
    EXPECT_EQ(subscriptions(copy.get(), radius), 0u);
    EXPECT_TRUE(copy->deferredCallbacks().empty());
    EXPECT_EQ(handle->deferredCallbacks().size(), 1u);
    EXPECT_EQ(subscriptions(handle.get(), radius), 1u);
    EXPECT_EQ(copy->axis(), 0);
    EXPECT_EQ(copy->length(), 350);
    EXPECT_EQ(copy->distance(), 5.0);

    // Typed values reach only the subscribed original; drags of the copy still
    // write into the shared input.
    radius->value(9.0, false);
    EXPECT_EQ(handle->distance(), 9.0);
    EXPECT_EQ(copy->distance(), 5.0);
    // Leaves the original listening, while the copy writes through the input pointer it shares
    // with it.
    copy->dragTo(3.0);
    EXPECT_EQ(radius->value(), 3.0);
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
