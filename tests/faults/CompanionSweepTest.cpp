// Allocation-failure sweep of companion creation with several creators, run
// the way the host runs it: from the manipulator's deferred-callback queue.
//
// A failure may come after some companions were appended; those stay, and so
// does the raised expected count. So the attempt may keep allocations, and the
// leak count is taken over the whole round, after the manipulator is gone.
#include "AllocationSweep.h"
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace KaVudadiVIvizavIR::testing {
namespace {

// Counts the companions alive, so that one released too early or never
// released shows.
class CountedCompanion final : public Ku::ScCompanionBase {
public:
    CountedCompanion() { ++s_alive; }
    static long alive() noexcept { return s_alive; }
    std::string description() const override { return "counted companion"; }

private:
    ~CountedCompanion() override { --s_alive; }
    static long s_alive;
};
long CountedCompanion::s_alive = 0;

Ks::StrongRefCreator<Ku::ScCompanionBase> companion(SoftSelectRadiusManipulator*)
{
    return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<CountedCompanion>();
}

Ks::StrongRefCreator<Ku::ScCompanionBase> noCompanion(SoftSelectRadiusManipulator*) { return {}; }

TEST(CompanionCreationSweep, FailureKeepsEarlierCompanionsAndTheRetryAppendsAgain)
{
    // Four creators, one of which makes nothing: a run appends three companions.
    const CompanionCreatorRegistration creators[4]{
        CompanionCreatorRegistration(&companion), CompanionCreatorRegistration(&noCompanion),
        CompanionCreatorRegistration(&companion), CompanionCreatorRegistration(&companion)};
    constexpr std::size_t creatorCount = 4;
    constexpr std::size_t companionsPerRun = 3;

    std::optional<Ku::InteractiveCommandBase> command;
    SoftSelectRadiusManipulator* manipulator = nullptr;
    // A copy of the queued callback, to run companion creation again after a
    // failure: the host removes a callback from the queue before running it.
    Ku::DeferredCallback again;

    auto holdsOnlyListedCompanions = [&](SweepRound& round) {
        const Ku::CompanionList& list = manipulator->companions();
        round.expect(CountedCompanion::alive() == static_cast<long>(list.size()),
                     "a companion is alive outside the companion list");
        bool soleOwner = true;
        for (const Ks::StrongRefBase& reference : list)
            soleOwner = soleOwner && reference.get(false) != nullptr &&
                        reference.get(false)->refCount() == 1 &&
                        !reference.carriesCreationReference();
        round.expect(soleOwner, "a listed companion is not held by its list entry alone");
    };

    SweepSteps steps;
    steps.prepare = [&](SweepRound&) {
        command.emplace();
        manipulator = SoftSelectRadiusManipulator::make(&*command, 0, 350);
        again = manipulator->deferredCallbacks().front();
    };
    steps.attempt = [&] { manipulator->runDeferredCallbacks(); };
    steps.afterFailure = [&](SweepRound& round) {
        const std::size_t kept = manipulator->companions().size();
        round.expect(
            kept == round.journal().companionAppends,
            "the companion list does not hold exactly the appends made before the failure");
        round.expect(kept < companionsPerRun, "a failed run appended every companion");
        const std::uint64_t expected = manipulator->expectedCompanionCount();
        round.expect(expected == creatorCount || (expected == 0 && kept == 0),
                     "the expected companion count is neither raised nor untouched");
        round.expect(manipulator->deferredCallbacks().empty(), "the failed callback stayed queued");
        holdsOnlyListedCompanions(round);

        round.expectSucceeds(again, "companion creation after a failure threw");
        round.expect(manipulator->companions().size() == kept + companionsPerRun,
                     "the run after a failure did not call every creator again");
        round.expect(manipulator->expectedCompanionCount() == creatorCount,
                     "the run after a failure did not raise the expected count");
        holdsOnlyListedCompanions(round);
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(manipulator->companions().size() == companionsPerRun,
                     "a run did not append one companion per non-empty creator");
        round.expect(manipulator->expectedCompanionCount() == creatorCount,
                     "a run did not raise the expected count to the number of creators");
        holdsOnlyListedCompanions(round);
    };
    steps.cleanUp = [&] {
        delete static_cast<Ks::Object*>(manipulator);
        manipulator = nullptr;
        again = nullptr;
        command.reset();
    };

    SweepOptions options;
    options.attemptMayKeepAllocations = true;
    const SweepReport report = sweepAllocationFailures(steps, options);
    EXPECT_TRUE(report.clean()) << report.describe();
    EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
    EXPECT_EQ(CountedCompanion::alive(), 0);
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
