// Allocation-failure sweeps of the module's operations that are not one-time:
// the makes, createManipulators, the identifier text and the registry's copies.
// A failed call leaves nothing behind and the next call works.
#include "AllocationSweep.h"
#include "KaVudadiVIvizavIR/AddIn.h"
#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/PlacementData.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

using Factory = CompanionClassFactoryForSoftSelectRadiusManipulator;

// Deletes through the common base class and accepts null, so clean-up can call it after a round
// that made nothing.
void destroy(Ks::Object* object) { delete object; }

// Asks about the input and not about one manipulator, because after a failed make there is no
// pointer left to ask about.
bool subscribedByAnyone(const Ku::CommandInputBase* input)
{
    return !Ku::CommandInputEventSource::get()->subscribers(input).empty();
}

// ---- the three manipulator makes --------------------------------------------

// What every make needs and outlives the sweep: a command with an input in its
// set, an owner manipulator and placement data that carries both.
struct MakeSetting {
    // The order of the members matters: the input and the owner are made from the command, and the
    // placement data takes both of them, so each must be declared after what it uses.
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* input = SoftSelectRadiusCommandInput::make(
        &command.commandInputs(), 2, nullptr, nullptr, true, nullptr);
    SoftSelectRadiusManipulator* owner = SoftSelectRadiusManipulator::make(&command, 1, 2);
    // The expected values of the third make come from here by truncation toward zero: 2.9 becomes
    // axis 2 and -2.9 becomes length -2. Rounding would give 3 and -3, and rounding down would
    // give -3 for the length.
    Ku::LinearManipulatorPlacementData data{owner, 2.9, -2.9, input};

    MakeSetting() = default;
    // The destructor deletes `owner`, so a copy would delete it a second time.
    MakeSetting(const MakeSetting&) = delete;
    MakeSetting& operator=(const MakeSetting&) = delete;
    // The body runs before the members are destroyed, so the owner goes while its command still
    // exists. The input is not deleted here because it belongs to the command's set.
    ~MakeSetting() { destroy(owner); }
};

// One way to make a manipulator, with the axis and length the result must report. The function
// takes the shared setting as an argument because a plain function pointer cannot carry captures.
struct ManipulatorMake {
    const char* name;
    SoftSelectRadiusManipulator* (*make)(MakeSetting&);
    int axis;
    int length;
    // Also selects the journal check after a failure: a subscribing make must not have journalled
    // a subscribe, the others must not have journalled postCreation.
    bool subscribesToInput;
};

void PrintTo(const ManipulatorMake& make, std::ostream* out) { *out << make.name; }

class ManipulatorMakeSweep : public ::testing::TestWithParam<ManipulatorMake> {};

// Every round runs one make with a failure armed. After a failure the same round makes again and
// holds the second result to the same standard as a first success, so damage left by the failure
// shows up at once.
TEST_P(ManipulatorMakeSweep, FailedMakeLeavesNoObjectAndTheNextMakeWorks)
{
    const ManipulatorMake& make = GetParam();
    // Built once, before the sweep, so its own allocations are not among those made to fail. All
    // rounds share it, so a subscription left behind by one round would be visible to the next.
    MakeSetting setting;
    SoftSelectRadiusManipulator* made = nullptr;

    // Shared by the first success and the retry. It returns early on null, since the remaining
    // checks read the object.
    auto isWellMade = [&](SweepRound& round, SoftSelectRadiusManipulator* m) {
        round.expect(m != nullptr, "make returned null");
        if (m == nullptr)
            return;
        round.expect(m->postCreationCount() == 1, "make did not run postCreation once");
        round.expect(m->deferredCallbacks().size() == 1,
                     "make did not queue exactly one companion callback");
        round.expect(m->commandInput() == nullptr, "a fresh manipulator is bound");
        round.expect(m->axis() == make.axis && m->length() == make.length,
                     "the construction parameters did not reach the host base");
        // Compared for equality, so a subscription that should not exist is reported as well as a
        // missing one.
        round.expect(subscribedByAnyone(setting.input) == make.subscribesToInput,
                     "the manipulator's subscription to the placement input is wrong");
    };

    SweepSteps steps;
    // If the make throws, `made` is not assigned and keeps the null from the last clean-up. The
    // first check after a failure depends on that.
    steps.attempt = [&] { made = make.make(setting); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(made == nullptr, "a failed make handed out a manipulator");
        round.expect(!subscribedByAnyone(setting.input),
                     "a failed make left a subscription to the placement input");
        if (make.subscribesToInput)
            round.expect(round.journal().subscribes == 0, "a failed make journalled a subscribe");
        else
            round.expect(round.journal().postCreations == 0,
                         "a failed make journalled postCreation");
        // The result stays in `made`, so cleanUp frees it in the same way as one from a successful
        // attempt.
        round.expectSucceeds([&] { made = make.make(setting); }, "the make after a failure threw");
        isWellMade(round, made);
    };
    steps.afterSuccess = [&](SweepRound& round) { isWellMade(round, made); };
    // Resetting the pointer keeps the next round from deleting the object again or mistaking it
    // for one that a failed make handed out.
    steps.cleanUp = [&] {
        destroy(made);
        made = nullptr;
    };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    // A report with no injected failure would be clean without having run any failure path.
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// The owner has axis 1 and length 2, while the ForOwner case passes 4 and 5, so values taken from
// the owner instead of the arguments would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Makes, ManipulatorMakeSweep,
    ::testing::Values(ManipulatorMake{"ForCommand",
                                      [](MakeSetting& s) {
                                          return SoftSelectRadiusManipulator::make(&s.command, 0,
                                                                                   350);
                                      },
                                      0, 350, false},
                      ManipulatorMake{"ForOwner",
                                      [](MakeSetting& s) {
                                          // The cast passes the owner as its base class, which
                                          // selects the overload that takes an owning manipulator.
                                          return SoftSelectRadiusManipulator::make(
                                              static_cast<Ku::Manipulator*>(s.owner), 4, 5);
                                      },
                                      4, 5, false},
                      ManipulatorMake{
                          "FromPlacementDataWithInput",
                          [](MakeSetting& s) { return SoftSelectRadiusManipulator::make(&s.data); },
                          2, -2, true}),
    [](const ::testing::TestParamInfo<ManipulatorMake>& param) { return param.param.name; });

// ---- the command input ------------------------------------------------------

TEST(CommandInputMakeSweep, FailedMakeLeavesNothingInTheSetAndTheNextMakeWorks)
{
    // Optional so that each round can build a new command, whose set starts empty, and destroy it
    // again at the end.
    std::optional<Ku::InteractiveCommandBase> command;
    SoftSelectRadiusCommandInput* made = nullptr;
    Ku::LinearManipulatorPlacementData unread(nullptr, 1.0, 2.0, nullptr);

    // Used for both the attempt and the retry, so the second call repeats exactly the one that
    // failed.
    auto makeInput = [&] {
        made = SoftSelectRadiusCommandInput::make(&command->commandInputs(), 3, nullptr, nullptr,
                                                  true, &unread);
    };
    auto isWellMade = [&](SweepRound& round) {
        const std::vector<Ku::CommandInputBase*>& inputs = command->commandInputs().inputs();
        // The size is tested before element 0 is read, so an empty set is reported as a problem
        // and not indexed.
        round.expect(made != nullptr && inputs.size() == 1 &&
                         inputs[0] == static_cast<Ku::CommandInputBase*>(made),
                     "the made input is not the set's only input");
        round.expect(made != nullptr && made->postCreationCount() == 1,
                     "make did not run postCreation once");
    };

    SweepSteps steps;
    steps.prepare = [&](SweepRound&) { command.emplace(); };
    steps.attempt = makeInput;
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(made == nullptr, "a failed make handed out an input");
        // The set belongs to the command and outlives the failed call, so a pointer left in it
        // would refer to an input that the make did not hand out.
        round.expect(command->commandInputs().inputs().empty(),
                     "a failed make left an input in the set");
        round.expect(round.journal().postCreations == 0, "a failed make journalled postCreation");
        round.expectSucceeds(makeInput, "the make after a failure threw");
        isWellMade(round);
    };
    steps.afterSuccess = isWellMade;
    // The set owns the input once postCreation has run.
    steps.cleanUp = [&] {
        // Destroying the command destroys its set and with it the input, so `made` is only cleared
        // here. Deleting it as well would free it twice.
        command.reset();
        made = nullptr;
    };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// The caller's list goes in with one entry. A success must append exactly one bound and subscribed
// manipulator, and a failure must leave the entry alone, wherever in the creation it strikes.
TEST(CreateManipulatorsSweep, FailedCreationLeavesTheCallersListAsItWas)
{
    std::optional<Ku::InteractiveCommandBase> command;
    SoftSelectRadiusCommandInput* input = nullptr;
    std::vector<Ku::Manipulator*> list;
    Ku::Manipulator* earlier = nullptr;

    // Works on the same list in the attempt and in the retry, so the retry also shows that the
    // failed call left the list usable.
    auto request = [&] { input->requestManipulators(list); };
    auto isWellCreated = [&](SweepRound& round) {
        round.expect(list.size() == 2 && list[0] == earlier,
                     "the list does not hold the earlier entry and one new manipulator");
        // Ends the checks here because the next one reads element 1.
        if (list.size() != 2)
            return;
        auto* made = dynamic_cast<SoftSelectRadiusManipulator*>(list[1]);
        round.expect(made != nullptr && made->commandInput() == input,
                     "the new manipulator is not bound to the input");
        round.expect(made != nullptr && made->axis() == 0 && made->length() == 350,
                     "the new manipulator was not made with 0 and 350");
        // Asks for a count of exactly 1 for this pair, so a manipulator subscribed twice fails
        // too.
        round.expect(made != nullptr &&
                         Ku::CommandInputEventSource::get()->subscriptionCount(made, input) == 1,
                     "the new manipulator is not subscribed to the input once");
    };

    SweepSteps steps;
    // The input and the earlier manipulator are both made from the new command, so it has to be
    // emplaced first.
    steps.prepare = [&](SweepRound&) {
        command.emplace();
        input = SoftSelectRadiusCommandInput::make(&command->commandInputs(), 2, nullptr, nullptr,
                                                   true, nullptr);
        // Its 7 and 8 differ from the 0 and 350 expected of the new manipulator, so the two cannot
        // be confused.
        earlier = SoftSelectRadiusManipulator::make(&*command, 7, 8);
        // Full to capacity, so appending must grow the list.
        list = {earlier};
        list.shrink_to_fit();
    };
    steps.attempt = request;
    steps.afterFailure = [&](SweepRound& round) {
        // Checks the entry as well as the length, since a list of one that held the wrong pointer
        // would pass on size alone.
        round.expect(list.size() == 1 && list[0] == earlier,
                     "a failed creation changed the caller's list");
        round.expect(!subscribedByAnyone(input), "a failed creation left a subscription");
        round.expectSucceeds(request, "the creation after a failure threw");
        isWellCreated(round);
    };
    steps.afterSuccess = isWellCreated;
    // The manipulators go first, while the command and the input they were made for still exist.
    // The loop covers the earlier entry and the new one alike.
    steps.cleanUp = [&] {
        for (Ku::Manipulator* m : list)
            destroy(m);
        // Swapping releases the list's buffer, which clear() would keep allocated beyond the
        // round.
        std::vector<Ku::Manipulator*>().swap(list);
        command.reset();
    };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// ---- the identifier text ----------------------------------------------------

TEST(IdentifierSweep, FailedIdentifierReachesTheCallerAndTheNextCallGivesTheText)
{
    std::optional<std::string> identifier;
    SweepSteps steps;
    // The text is built before emplace() begins, so a failure in the call leaves the optional
    // empty. At 17 characters it exceeds a 15-character inline string buffer, and a library with
    // such a buffer must allocate for it.
    steps.attempt = [&] { identifier.emplace(Ka::VudadiVIvizavIRAddInIdentifier()); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(!identifier.has_value(), "a failed call produced a text");
        round.expectSucceeds([&] { identifier.emplace(Ka::VudadiVIvizavIRAddInIdentifier()); },
                             "the call after a failure threw");
        // An empty optional compares unequal to a text, so a missing answer is reported here
        // without a separate has_value() check.
        round.expect(identifier == "KaVudadiVIvizavIR", "the identifier text is wrong");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(identifier == "KaVudadiVIvizavIR", "the identifier text is wrong");
    };
    // Frees the text and empties the optional, so that has_value() in the next round speaks only
    // about that round's call.
    steps.cleanUp = [&] { identifier.reset(); };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// ---- the registry's copies --------------------------------------------------

// A creator too large for a callable's inline storage, so copying one
// allocates: the copies these sweeps fail.
struct LargeNoCompanion {
    // Three pointers take 24 bytes on a 64-bit platform. The array is there for its size alone and
    // is not read by the call operator.
    const void* state[3] = {};
    Ks::StrongRefCreator<Ku::ScCompanionBase> operator()(SoftSelectRadiusManipulator*) const
    {
        return {};
    }
};

// Three creators in the registry while a test runs.
struct ThreeCreators {
    // The elements are initialised directly from the temporaries, without a copy or move of a
    // registration. They are destroyed in reverse order when the test's scope ends.
    CompanionCreatorRegistration registrations[3]{CompanionCreatorRegistration(LargeNoCompanion{}),
                                                  CompanionCreatorRegistration(LargeNoCompanion{}),
                                                  CompanionCreatorRegistration(LargeNoCompanion{})};
};

// Counts by asking for the whole list, which is itself a copy and so allocates. It is therefore
// called while preparing and checking, and kept out of the attempts.
std::size_t creatorCount(const Factory& factory) { return factory.getCreators().size(); }

// The expected count is exactly 3, so the registry must hold no other creator when this test
// starts.
TEST(RegistrySweep, FailedGetCreatorsLeavesTheRegistryAndTheNextCallCopiesAll)
{
    const ThreeCreators creators;
    std::optional<Factory::CreatorList> copy;
    SweepSteps steps;
    steps.attempt = [&] { copy.emplace(Factory::get()->getCreators()); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(!copy.has_value(), "a failed getCreators produced a list");
        // Counting here copies the list once more, so it also shows that the creators can still be
        // read after the failure.
        round.expect(creatorCount(*Factory::get()) == 3,
                     "a failed getCreators changed the registry");
        round.expectSucceeds([&] { copy.emplace(Factory::get()->getCreators()); },
                             "getCreators after a failure threw");
        // Tests that the optional is filled before looking inside, so a retry that threw is
        // reported and not dereferenced.
        round.expect(copy && copy->size() == 3, "getCreators did not copy every creator");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(copy && copy->size() == 3, "getCreators did not copy every creator");
    };
    steps.cleanUp = [&] { copy.reset(); };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

TEST(RegistrySweep, FailedCopyConstructionLeavesNoCopy)
{
    const ThreeCreators creators;
    std::optional<Factory> copy;
    SweepSteps steps;
    // Constructs the copy in place. If the constructor throws, the optional holds no value, and
    // the partly copied creators must already have been released for the round to be clean.
    steps.attempt = [&] { copy.emplace(*Factory::get()); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(!copy.has_value(), "a failed copy left an object");
        round.expect(creatorCount(*Factory::get()) == 3, "a failed copy changed the registry");
        round.expectSucceeds([&] { copy.emplace(*Factory::get()); },
                             "the copy after a failure threw");
        // Counts in the copy itself, not in the registry it came from.
        round.expect(copy && creatorCount(*copy) == 3, "the copy does not hold every creator");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(copy && creatorCount(*copy) == 3, "the copy does not hold every creator");
    };
    steps.cleanUp = [&] { copy.reset(); };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// Copy assignment into a shorter list (which must grow its storage) and into a
// longer one (which assigns element by element). Either way a failure leaves
// the target whole, with its old length, and the next assignment works.
class RegistryCopyAssignmentSweep : public ::testing::TestWithParam<bool> {};

// For a longer target the lengths are 4 in the target and 3 in the registry; for a shorter one
// they are 3 and 4. The two parameters thus drive the same assignment through both ways of
// replacing a list.
TEST_P(RegistryCopyAssignmentSweep, FailedAssignmentLeavesTheTargetWhole)
{
    const bool targetIsLonger = GetParam();
    const ThreeCreators creators;
    // Registers one more creator for as long as it holds a value, which is how the registry's
    // length is moved between 3 and 4.
    std::optional<CompanionCreatorRegistration> fourth;
    std::optional<Factory> target;
    std::size_t targetLength = 0;
    std::size_t sourceLength = 0;

    SweepSteps steps;
    steps.prepare = [&](SweepRound&) {
        // The order of the steps decides the lengths. Here the target is copied while the fourth
        // creator is registered, and the registry then drops back to 3; in the other branch the
        // target is copied at 3 before the fourth is added.
        if (targetIsLonger) {
            fourth.emplace(LargeNoCompanion{});
            target.emplace(*Factory::get());
            fourth.reset();
        } else {
            target.emplace(*Factory::get());
            fourth.emplace(LargeNoCompanion{});
        }
        // Both lengths are read only after the fourth creator has been added or removed, so they
        // describe the state the assignment starts from.
        targetLength = creatorCount(*target);
        sourceLength = creatorCount(*Factory::get());
    };
    steps.attempt = [&] { *target = *Factory::get(); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(creatorCount(*Factory::get()) == sourceLength,
                     "a failed assignment changed its source");
        const Factory::CreatorList left = target->getCreators();
        // Length alone is not enough: an assignment that stops partway could keep the number of
        // elements and still leave one of them without a callable, so each is also tested for
        // being non-empty.
        bool whole = left.size() == targetLength;
        for (const Factory::Creator& creator : left)
            whole = whole && static_cast<bool>(creator);
        round.expect(whole, "a failed assignment left the target with a changed or empty list");
        round.expectSucceeds([&] { *target = *Factory::get(); },
                             "the assignment after a failure threw");
        // After the retry the target must have the source's length, so it shrinks from 4 to 3 or
        // grows from 3 to 4.
        round.expect(creatorCount(*target) == sourceLength,
                     "the assignment did not copy every creator");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(creatorCount(*target) == sourceLength,
                     "the assignment did not copy every creator");
    };
    // Resetting `fourth` also takes its creator out of the registry, so the next round again
    // starts from the three in `creators`.
    steps.cleanUp = [&] {
        target.reset();
        fourth.reset();
    };

    const SweepReport report = sweepAllocationFailures(steps);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
}

// Bool() supplies false and true, and the function below turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(Targets, RegistryCopyAssignmentSweep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "IntoLongerList" : "IntoShorterList";
                         });

} // namespace
} // namespace KaVudadiVIvizavIR::testing
