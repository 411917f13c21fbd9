// The sweep harness must be able to fail: each planted bug is reported as what
// it is, and its correct twin passes the same sweep.
#include "AllocationSweep.h"
#include "CountingAllocator.h"
#include "Ks/Journal.h"
#include "PlantedFaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

using planted::Widget;

// Pointers escape through here, so the compiler cannot drop a new/delete pair.
void* volatile escaped = nullptr;

// Failure number 3 is armed, so the ints 1 and 2 are made, 3 throws, and 4 succeeds again inside
// the same scope. That pins down that an armed failure hits one allocation and then lets the later
// ones through.
TEST(CountingAllocator, FailsExactlyTheArmedAllocationAndCountsLiveOnes)
{
    std::vector<std::unique_ptr<int>> kept;
    // Reserving all four slots first keeps push_back from allocating, so the ints are the only
    // allocations counted inside the scope and the third of them is the armed one.
    kept.reserve(4);
    // The baseline includes the vector's buffer. clear() below destroys the ints but keeps that
    // buffer, which is why the live count can return to exactly this value.
    const long liveBefore = liveAllocations();
    {
        ScopedAllocationFailure failure(3);
        kept.push_back(std::make_unique<int>(1));
        kept.push_back(std::make_unique<int>(2));
        EXPECT_FALSE(failure.fired());
        // make_unique throws while the argument is being built, so push_back never starts and the
        // vector stays at two elements.
        EXPECT_THROW(kept.push_back(std::make_unique<int>(3)), std::bad_alloc);
        EXPECT_TRUE(failure.fired());
        kept.push_back(std::make_unique<int>(4));
    }
    // The ints 1, 2 and 4 are alive, and the failed 3 must not be counted.
    EXPECT_EQ(liveAllocations() - liveBefore, 3);
    kept.clear();
    EXPECT_EQ(liveAllocations(), liveBefore);
}

TEST(CountingAllocator, ServesEveryFormOfNewAndDelete)
{
    // An alignment of 64 is above what plain new promises on common platforms, so the new and
    // delete expressions for this type pick the overloads that take std::align_val_t.
    struct alignas(64) Aligned {
        char bytes[64];
    };
    const AllocationTally tally;
    int* one = new int(1);
    int* three = new int[3];
    Aligned* aligned = new Aligned;
    Aligned* alignedPair = new Aligned[2];
    // The index of a block ties it to the form of operator delete used for it below, so the two
    // lists must be changed together.
    void* blocks[6] = {operator new(8, std::nothrow),
                       operator new[](8, std::nothrow),
                       operator new (64, std::align_val_t{64}, std::nothrow),
                       operator new[](64, std::align_val_t{64}, std::nothrow),
                       operator new(16),
                       operator new (64, std::align_val_t{64})};
    for (void* block : {static_cast<void*>(one), static_cast<void*>(three),
                        static_cast<void*>(aligned), static_cast<void*>(alignedPair)})
        escaped = block;
    for (void* block : blocks)
        escaped = block;
    // Four new expressions and six direct calls make ten. An array counts as one allocation,
    // whatever its length.
    EXPECT_EQ(tally.allocations(), 10u);
    EXPECT_EQ(tally.liveChange(), 10);
    delete one;
    delete[] three;
    delete aligned;
    delete[] alignedPair;
    // A delete expression does not choose the nothrow forms, so they are reached only by calling
    // them by name.
    operator delete(blocks[0], std::nothrow);
    operator delete[](blocks[1], std::nothrow);
    operator delete (blocks[2], std::align_val_t{64}, std::nothrow);
    operator delete[](blocks[3], std::align_val_t{64}, std::nothrow);
#if defined(__cpp_sized_deallocation)
    // The sizes handed back must equal the sizes requested above, 16 and 64. Without sized
    // deallocation the same two blocks go back through the unsized forms, so the balance below
    // holds in both builds.
    operator delete(blocks[4], 16);
    operator delete (blocks[5], 64, std::align_val_t{64});
#else
    operator delete(blocks[4]);
    operator delete (blocks[5], std::align_val_t{64});
#endif
    EXPECT_EQ(tally.liveChange(), 0);

    // A nothrow form has to report the armed failure as a null pointer, where the ordinary forms
    // throw. Nothing was allocated, so there is nothing to free.
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(operator new(8, std::nothrow), nullptr);
    EXPECT_TRUE(failure.fired());
}

// A sweep tells a failure the journal absorbed from one the operation swallowed
// by the journal's count of dropped events, so that count must grow with each
// event the journal could not store and start again at every clear().
TEST(JournalUnderFailure, CountsTheEventsItCouldNotStoreUntilCleared)
{
    Ks::ScopedJournal journal;
    const std::string text(64, 'x'); // too long for a string's own buffer
    {
        // The call to record() stands bare, so a std::bad_alloc that escaped from it would fail
        // the test. The assertion then stops the test if no allocation was hit, since the counts
        // below would mean nothing.
        ScopedAllocationFailure failure(1);
        Ks::Journal::record("kept", nullptr, nullptr, text);
        ASSERT_TRUE(failure.fired());
    }
    EXPECT_EQ(Ks::Journal::droppedEvents(), 1u);
    EXPECT_TRUE(Ks::Journal::events().empty());
    Ks::Journal::record("kept", nullptr, nullptr, text);
    EXPECT_EQ(Ks::Journal::events().size(), 1u) << "recording works again after a failure";

    Ks::Journal::clear();
    EXPECT_EQ(Ks::Journal::droppedEvents(), 0u);
    EXPECT_TRUE(Ks::Journal::events().empty());
}

// A fixture for one planted operation: the widget it made, if any, is freed in
// clean-up.
struct WidgetRound {
    Widget* made = nullptr;
    // Holds plain pointers for the makes that announce their widget. It owns none of them; `made`
    // is the owner.
    std::vector<const Widget*> registry;

    // Runs after failed and successful rounds alike, and deleting a null `made` does nothing.
    // Swapping with a temporary gives the registry's buffer back, which clear() would keep
    // allocated.
    void cleanUp()
    {
        delete made;
        made = nullptr;
        std::vector<const Widget*>().swap(registry);
    }
};

struct PlantedCase {
    // Also becomes the last part of the test's name, so it must be unique and made of characters
    // that are valid in an identifier.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes in through the WidgetRound.
    Widget* (*make)(WidgetRound&);
    // Empty for the correct twin, which must sweep clean.
    const char* expectedProblem;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const PlantedCase& planted, std::ostream* out) { *out << planted.name; }

// The instantiated suite is called Widgets/PlantedFault, so the plain TESTs further down can use
// the name PlantedFault without mixing two fixture classes in one suite.
class PlantedFault : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedFault, IsReportedByTheSweepAndItsTwinIsNot)
{
    const PlantedCase& planted = GetParam();
    WidgetRound state;
    SweepSteps steps;
    // Room for one entry is set aside before the attempt, so announcing a single widget needs no
    // allocation there.
    steps.prepare = [&](SweepRound&) { state.registry.reserve(1); };
    // When the make throws, the assignment does not happen and `made` keeps the null that
    // cleanUp() left, which the check after a failure relies on.
    steps.attempt = [&] { state.made = planted.make(state); };
    steps.afterFailure = [&](SweepRound& round) {
        round.expect(state.made == nullptr, "a failed make handed out a widget");
        round.expect(state.registry.empty(), "a failed make left its widget announced");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(state.made != nullptr, "a successful make returned null");
    };
    steps.cleanUp = [&] { state.cleanUp(); };

    const SweepReport report = sweepAllocationFailures(steps);
    // Comes after the report has been taken, so freeing the lost widgets cannot hide the leak from
    // the sweep.
    planted::lostWidgets.freeAll();
    if (*planted.expectedProblem == '\0') {
        EXPECT_TRUE(report.clean()) << report.describe();
        // A twin that never met a failure would look correct without proving anything, so at least
        // one must have been injected.
        EXPECT_GT(report.failuresInjected(), 0u);
    } else {
        EXPECT_FALSE(report.clean());
        EXPECT_TRUE(report.mentions(planted.expectedProblem)) << report.describe();
    }
}

// The expected texts are matched against the report. The third repeats a message from afterFailure
// above and must change with it; the first two are worded by the sweep itself.
INSTANTIATE_TEST_SUITE_P(
    Widgets, PlantedFault,
    ::testing::Values(
        PlantedCase{"LeakOnFailure", [](WidgetRound&) { return planted::makeLeakingWidget(); },
                    "the failed attempt left"},
        PlantedCase{"SwallowedFailure", [](WidgetRound&) { return planted::makeWidgetQuietly(); },
                    "std::bad_alloc did not reach the caller"},
        PlantedCase{
            "StateLeftBehind",
            [](WidgetRound& s) { return planted::makeAnnouncedWidgetCarelessly(s.registry); },
            "a failed make left its widget announced"},
        PlantedCase{"CorrectMake", [](WidgetRound&) { return planted::makeWidget(); }, ""},
        PlantedCase{"CorrectAnnouncedMake",
                    [](WidgetRound& s) { return planted::makeAnnouncedWidget(s.registry); }, ""}),
    [](const ::testing::TestParamInfo<PlantedCase>& param) { return param.param.name; });

TEST(PlantedFault, AnOperationThatNeverSucceedsIsReported)
{
    SweepSteps steps;
    // Throws whatever is armed, so no round can succeed and only the limit of 5 rounds ends the
    // sweep.
    steps.attempt = [] { throw std::bad_alloc(); };
    SweepOptions options;
    options.rehearse = false;
    options.maxRounds = 5;
    const SweepReport report = sweepAllocationFailures(steps, options);
    EXPECT_FALSE(report.succeeded());
    EXPECT_TRUE(report.mentions("never succeeded")) << report.describe();
    EXPECT_TRUE(report.mentions("with nothing armed to fail")) << report.describe();
}

// One-time creations run in a fresh child process per round; the early-
// published list is caught by both the leak count and the retry check there.
TEST(PlantedFault, OneTimeCreationPublishedEarlyIsCaughtInFreshProcesses)
{
    struct Case {
        const std::vector<std::string>& (*build)();
        bool planted;
    };
    for (const Case& c :
         {Case{&planted::onceListPublishedEarly, true}, Case{&planted::onceList, false}}) {
        SweepSteps steps;
        // The long text is shared fixture state, not part of the list.
        steps.prepare = [](SweepRound&) { planted::longText(); };
        steps.attempt = [&] { c.build(); };
        // A list published before it was complete is handed out as it stands by the second call,
        // so its size falls short of 2. Since `size` starts at 0, a retry that throws also fails
        // the size check.
        steps.afterFailure = [&](SweepRound& round) {
            std::size_t size = 0;
            round.expectSucceeds([&] { size = c.build().size(); }, "the retry threw");
            round.expect(size == 2, "the retry after a failure gave a partial list");
        };
        SweepOptions options;
        options.freshProcessPerRound = true;
        options.rehearse = false;
        // The one-time list legitimately lives on after the retry.
        options.roundMustBalance = false;
        const SweepReport report = sweepAllocationFailures(steps, options);
        // The text checks below are read from a sweep that got as far as a successful round, so
        // the loop stops here otherwise.
        ASSERT_TRUE(report.succeeded()) << report.describe();
        EXPECT_GT(report.failuresInjected(), 0u);
        if (c.planted) {
            EXPECT_TRUE(report.mentions("the failed attempt left")) << report.describe();
            EXPECT_TRUE(report.mentions("partial list")) << report.describe();
        } else {
            EXPECT_TRUE(report.clean()) << report.describe();
        }
    }
}

TEST(PlantedFault, AForkedRoundThatCrashesIsReported)
{
    SweepSteps steps;
    steps.attempt = [] {
        delete new int(0);
        std::abort();
    };
    SweepOptions options;
    // The child process takes the abort() and dies alone. Without a fork the same call would end
    // the whole test program.
    options.freshProcessPerRound = true;
    options.rehearse = false;
    const SweepReport report = sweepAllocationFailures(steps, options);
    EXPECT_FALSE(report.clean());
    EXPECT_TRUE(report.mentions("crashed")) << report.describe();
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
