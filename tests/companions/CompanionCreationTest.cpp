// Companion creation as the host sees it: manipulators from make() queue one
// callback each, and running the queue calls the registered creators and keeps
// their companions in the manipulator's companion list.
#include "CompanionTestSupport.h"

#include "Ks/Journal.h"
#include "Ku/Command.h"
#include "Ku/PlacementData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

// These tests register creators, build manipulators, run their queued callbacks and compare what
// the creators logged with what the companion lists hold. The fixture owns the command, the log
// and the manipulators. The registry and the count of live companions are shared by the whole
// process, so each test starts and ends with both at zero. Creators have to be registered before
// the queue runs. Two parameterized suites cover the creation rule and the make() overloads, and
// single tests cover copying, registry changes during a run and removal order.
class CompanionCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a creator or companion left
        // by an earlier test cannot distort the counts of this one.
        ASSERT_TRUE(Factory::get()->getCreators().empty());
        ASSERT_EQ(CountedCompanion::alive(), 0);
    }
    void TearDown() override
    {
        // The manipulators hold the references to their companions and the fixture's members are
        // destroyed only after TearDown(), so the list has to be emptied before the count is
        // checked.
        manipulators.clear();
        EXPECT_EQ(CountedCompanion::alive(), 0) << "a companion outlived its manipulator";
    }

    SoftSelectRadiusManipulator* make()
    {
        // The fixture keeps ownership and the caller gets a borrowed pointer. Growth of the vector
        // moves the owning pointers, not the manipulators, so pointers from earlier calls stay
        // usable until manipulators is cleared.
        manipulators.emplace_back(SoftSelectRadiusManipulator::make(&command, 0, 350));
        return manipulators.back().get();
    }

    // Puts the manipulator's queued callback `times` times into its queue, as if
    // the host ran companion creation that often.
    static void queueRuns(SoftSelectRadiusManipulator* manipulator, std::size_t times)
    {
        auto& queue = manipulator->deferredCallbacks();
        // This assertion returns only from the helper; the calling test goes on after the failure
        // is recorded.
        ASSERT_EQ(queue.size(), 1u);
        // Taken by value, so the pushes below do not read from an element of the queue they are
        // growing.
        const Ku::DeferredCallback callback = queue.front();
        // Starts at 1 because the callback from make() is already queued: for times = 3 two copies
        // are added and the queue holds three.
        for (std::size_t i = 1; i < times; ++i)
            queue.push_back(callback);
    }

    // Skips the first `from` companions, which lets a test leave out those it put in itself. A
    // `from` at or past the end gives an empty result, and a companion of another type shows up as
    // -1.
    static std::vector<int> companionTags(const SoftSelectRadiusManipulator* manipulator,
                                          std::size_t from = 0)
    {
        std::vector<int> tags;
        const auto& companions = manipulator->companions();
        for (std::size_t i = from; i < companions.size(); ++i)
            tags.push_back(tagOf(companions[i]));
        return tags;
    }

    Ku::InteractiveCommandBase command;
    CreatorLog log;
    // Declared after the command, so the manipulators are destroyed before the command they were
    // made for.
    std::vector<ManipulatorPtr> manipulators;
};

// ---- the table --------------------------------------------------------------

enum class Failure { none, emptyCall, creatorError };

// The rows follow one rule: a run raises the expected count to the number of creators if it is
// lower, then calls all creators if the list is shorter than that count. With {makes,
// returnsEmpty} and two runs, the first raises 0 to 2 and adds one companion; the second sees 1 <
// 2 and calls both again, so the calls are 1, 2, 1, 2 and the added tags 1, 1.
struct CreationCase {
    const char* behaviour;
    std::vector<Behaviour> creators; // tagged 1, 2, ... in order
    std::uint64_t startingCount;     // expected companion count before the first run
    std::size_t alreadyHeld;         // companions in the list before the first run (tag 0)
    std::size_t runs;                // how often companion creation runs
    // A throwing creator logs its tag before it throws, so it appears here; an empty creator has
    // no code to log with, so it does not.
    std::vector<int> calls;          // creator tags, in call order
    std::vector<int> appended;       // tags of the companions added by the runs
    // In each row this is the larger of startingCount and the number of creators. That includes
    // the failing rows, so the count must be raised before the first creator is called.
    std::uint64_t count;             // expected companion count afterwards
    Failure failure = Failure::none;
};

// GoogleTest prints a failing parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CreationCase& c) { return out << c.behaviour; }

constexpr auto makes = Behaviour::makesCompanion;
constexpr auto returnsEmpty = Behaviour::returnsEmpty;
constexpr auto isEmpty = Behaviour::isEmpty;
constexpr auto throws = Behaviour::throws;

// Columns: creators, starting count, companions already held, runs; then the
// creator calls, the companions appended and the count expected afterwards.
// clang-format off
const CreationCase creationCases[] = {
    {"EmptyRegistryCallsNothing",
     {}, 0, 0, 1, {}, {}, 0},
    {"EmptyRegistryKeepsCountAndList",
     {}, 7, 2, 1, {}, {}, 7},
    {"TwoCreatorsAreEachCalledOnceInOrder",
     {makes, makes}, 0, 0, 1, {1, 2}, {1, 2}, 2},
    {"ASecondRunFindsTheListFullAndCallsNothing",
     {makes, makes}, 0, 0, 2, {1, 2}, {1, 2}, 2},
    {"AnEmptyReferenceAddsNothing",
     {makes, returnsEmpty}, 0, 0, 1, {1, 2}, {1}, 2},
    {"AfterAnEmptyReferenceTheNextRunCallsEveryCreatorAgain",
     {makes, returnsEmpty}, 0, 0, 2, {1, 2, 1, 2}, {1, 1}, 2},
    {"AFullListCallsNoCreatorButTheCountIsRaised",
     {makes, makes}, 0, 2, 1, {}, {}, 2},
    {"ALongerListCallsNoCreatorButTheCountIsRaised",
     {makes, makes}, 1, 3, 1, {}, {}, 2},
    {"ACountAboveTheCreatorsStaysAndEveryCreatorIsCalled",
     {makes, makes}, 5, 0, 2, {1, 2, 1, 2}, {1, 2, 1, 2}, 5},
    // The second run reaches the count after its first creator and still calls
    // the second; the third run finds the list long enough.
    {"OnceStartedARunCallsEveryCreator",
     {makes, makes}, 3, 0, 3, {1, 2, 1, 2}, {1, 2, 1, 2}, 3},
    {"AnEmptyCreatorInSecondPlaceStopsTheRun",
     {makes, isEmpty, makes}, 0, 0, 1, {1}, {1}, 3, Failure::emptyCall},
    {"AnEmptyCreatorInFirstPlaceCallsNothing",
     {isEmpty, makes}, 0, 0, 1, {}, {}, 2, Failure::emptyCall},
    {"AThrowingCreatorKeepsTheEarlierCompanions",
     {makes, throws, makes}, 0, 0, 1, {1, 2}, {1}, 3, Failure::creatorError},
};
// clang-format on

class CompanionCreationTable : public CompanionCreationTest,
                               public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CompanionCreationTable, RunsTheCreatorsTheCountAndListCallFor)
{
    const CreationCase& c = GetParam();
    // Unregisters its creators when the test body ends, before the next SetUp() checks that the
    // registry is empty.
    ScopedCreators registered(log, c.creators);
    SoftSelectRadiusManipulator* manipulator = make();
    manipulator->expectedCompanionCount() = c.startingCount;
    for (std::size_t i = 0; i < c.alreadyHeld; ++i)
        manipulator->companions().push_back(Ks::StrongRefBase(new CountedCompanion(0)));
    queueRuns(manipulator, c.runs);

    // Opened after the set-up above, and its events are read below while it is still in scope.
    Ks::ScopedJournal journal;
    switch (c.failure) {
    case Failure::none:
        // The return value counts callbacks, not creator calls: a run that finds the list full
        // still counts as one.
        EXPECT_EQ(manipulator->runDeferredCallbacks(), c.runs);
        break;
    case Failure::emptyCall:
        // This is what std::function throws when it is called while holding no callable. The
        // checks after the switch still apply to whatever the run did before it stopped.
        EXPECT_THROW(manipulator->runDeferredCallbacks(), std::bad_function_call);
        break;
    case Failure::creatorError:
        EXPECT_THROW(manipulator->runDeferredCallbacks(), std::runtime_error);
        break;
    }

    EXPECT_EQ(log.tags, c.calls);
    for (SoftSelectRadiusManipulator* given : log.manipulators)
        EXPECT_EQ(given, manipulator) << "a creator was given another manipulator";
    // Fatal on a mismatch, because the loops below index the list by the expected sizes.
    ASSERT_EQ(manipulator->companions().size(), c.alreadyHeld + c.appended.size());
    EXPECT_EQ(companionTags(manipulator, c.alreadyHeld), c.appended);
    EXPECT_EQ(manipulator->expectedCompanionCount(), c.count);

    // The list holds the only reference to each new companion, and nothing
    // else of the run stays alive.
    for (std::size_t i = c.alreadyHeld; i < manipulator->companions().size(); ++i)
        EXPECT_EQ(manipulator->companions()[i].get(false)->refCount(), 1);
    // A companion that was created but not kept in the list, and not released either, would make
    // this count larger than the list.
    EXPECT_EQ(CountedCompanion::alive(), static_cast<int>(manipulator->companions().size()));

    std::vector<const void*> appendedToThisManipulator;
    for (const Ks::JournalEvent& event : Ks::Journal::events())
        if (event.kind == "companion-append") {
            // The manipulator has two base classes, so the address of a base part can differ from
            // that of the whole object. The cast selects the Ku::Manipulator part, which is the
            // address the event is expected to carry.
            EXPECT_EQ(event.subject, static_cast<const Ku::Manipulator*>(manipulator));
            appendedToThisManipulator.push_back(event.peer);
        }
    ASSERT_EQ(appendedToThisManipulator.size(), c.appended.size());
    for (std::size_t i = 0; i < c.appended.size(); ++i)
        EXPECT_EQ(appendedToThisManipulator[i],
                  manipulator->companions()[c.alreadyHeld + i].get(false));
}

// The row's behaviour text becomes part of the test name, so it must be unique within the table
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Companions, CompanionCreationTable, ::testing::ValuesIn(creationCases),
                         [](const auto& testInfo) {
                             return std::string(testInfo.param.behaviour);
                         });

// ---- around the table -------------------------------------------------------

TEST_F(CompanionCreationTest, DestroyingTheManipulatorReleasesItsCompanions)
{
    ScopedCreators registered(log, {makes, makes});
    SoftSelectRadiusManipulator* manipulator = make();
    manipulator->runDeferredCallbacks();
    ASSERT_EQ(CountedCompanion::alive(), 2);
    // The creators are still registered at this point, so the drop from 2 to 0 also shows that the
    // registry keeps no reference to companions.
    manipulators.clear();
    EXPECT_EQ(CountedCompanion::alive(), 0);
}

TEST_F(CompanionCreationTest, EachCallGoesToAFreshCopyOfTheCreator)
{
    std::vector<int> counterSeen;
    ScopedCreators registered;
    // The counter lives in the callable. Four calls on fresh copies each see 0, while calls on one
    // shared object would record 0, 1, 2, 3.
    registered.add([&counterSeen, counter = 0](SoftSelectRadiusManipulator*) mutable {
        counterSeen.push_back(counter++);
        return CompanionRef(); // keeps the list short, so every run calls again
    });
    SoftSelectRadiusManipulator* first = make();
    SoftSelectRadiusManipulator* second = make();
    queueRuns(first, 3);
    first->runDeferredCallbacks();
    second->runDeferredCallbacks();
    EXPECT_EQ(counterSeen, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(CompanionCreationTest, EachManipulatorGetsItsOwnCompanions)
{
    ScopedCreators registered(log, {makes});
    SoftSelectRadiusManipulator* first = make();
    SoftSelectRadiusManipulator* second = make();
    // Run in the opposite order to construction, so the log shows that each callback is tied to
    // its own manipulator.
    second->runDeferredCallbacks();
    first->runDeferredCallbacks();
    EXPECT_EQ(log.manipulators, (std::vector<SoftSelectRadiusManipulator*>{second, first}));
    ASSERT_EQ(first->companions().size(), 1u);
    ASSERT_EQ(second->companions().size(), 1u);
    EXPECT_NE(first->companions()[0].get(false), second->companions()[0].get(false));
}

TEST_F(CompanionCreationTest, CreatorsAddedOrRemovedDuringARunDoNotAffectThatRun)
{
    std::optional<CompanionCreatorRegistration> addedDuringRun;
    ScopedCreators registered;
    std::optional<ScopedCreators> removedDuringRun(std::in_place);
    registered.add([&](SoftSelectRadiusManipulator* manipulator) {
        log.record(1, manipulator);
        // The second run calls this creator again; without the test, emplace() would replace the
        // registration while that run is under way.
        if (!addedDuringRun)
            addedDuringRun.emplace(loggingCreator(log, makes, 3));
        removedDuringRun.reset();
        return CompanionRef();
    });
    // Added after creator 1, so it is still waiting to be called when creator 1 unregisters it.
    // The first run therefore logs 1, 2 and the next one 1, 3.
    removedDuringRun->add(loggingCreator(log, makes, 2));

    make()->runDeferredCallbacks();
    EXPECT_EQ(log.tags, (std::vector<int>{1, 2})) << "the run saw the live list";

    log = {};
    make()->runDeferredCallbacks();
    EXPECT_EQ(log.tags, (std::vector<int>{1, 3}));
    manipulators.clear();
    addedDuringRun.reset();
}

// ---- queuing ----------------------------------------------------------------

struct MakeCase {
    const char* overload;
    std::function<SoftSelectRadiusManipulator*(Ku::InteractiveCommandBase*, Ku::Manipulator*)> make;
};

std::ostream& operator<<(std::ostream& out, const MakeCase& c) { return out << c.overload; }

const MakeCase makeCases[] = {
    {"ForACommand",
     [](Ku::InteractiveCommandBase* command, Ku::Manipulator*) {
         return SoftSelectRadiusManipulator::make(command, 0, 350);
     }},
    {"ForAnOwner",
     [](Ku::InteractiveCommandBase*, Ku::Manipulator* owner) {
         return SoftSelectRadiusManipulator::make(owner, 1, 2);
     }},
    {"FromPlacementData",
     [](Ku::InteractiveCommandBase*, Ku::Manipulator* owner) {
         // The data lives only for the call to make(). Its 1.5 and 2.5 truncate to 1 and 2, the
         // same ints the owner case passes.
         Ku::LinearManipulatorPlacementData data(owner, 1.5, 2.5, nullptr);
         return SoftSelectRadiusManipulator::make(&data);
     }},
};

class QueuingTable : public CompanionCreationTest,
                     public ::testing::WithParamInterface<MakeCase> {};

TEST_P(QueuingTable, EachConstructionQueuesOneCallbackThatCreatesForIt)
{
    ScopedCreators registered(log, {makes});
    // The owner has a queued callback of its own that this test does not run, so its list must
    // still be empty at the end.
    SoftSelectRadiusManipulator* owner = make();
    ManipulatorPtr manipulator(GetParam().make(&command, owner));
    ASSERT_EQ(manipulator->deferredCallbacks().size(), 1u);
    EXPECT_TRUE(log.tags.empty()) << "creators ran before the host ran the queue";

    EXPECT_EQ(manipulator->runDeferredCallbacks(), 1u);
    EXPECT_EQ(log.manipulators, (std::vector<SoftSelectRadiusManipulator*>{manipulator.get()}));
    EXPECT_EQ(manipulator->companions().size(), 1u);
    EXPECT_TRUE(owner->companions().empty());
}

INSTANTIATE_TEST_SUITE_P(Companions, QueuingTable, ::testing::ValuesIn(makeCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.overload); });

TEST_F(CompanionCreationTest, ACopyQueuesNothingAndGetsNoCompanions)
{
    ScopedCreators registered(log, {makes});
    SoftSelectRadiusManipulator* original = make();
    ManipulatorPtr copy(new SoftSelectRadiusManipulator(*original));
    EXPECT_TRUE(copy->deferredCallbacks().empty());
    EXPECT_EQ(original->deferredCallbacks().size(), 1u);

    original->runDeferredCallbacks();
    // Zero callbacks run, because the copy started with an empty queue; the original's run must
    // not have reached the copy either.
    EXPECT_EQ(copy->runDeferredCallbacks(), 0u);
    EXPECT_EQ(log.manipulators, (std::vector<SoftSelectRadiusManipulator*>{original}));
    EXPECT_EQ(original->companions().size(), 1u);
    EXPECT_TRUE(copy->companions().empty());
}

// Empty creators cannot be told apart, so a registration must remove its own
// entry, at its own place: removing another empty one would move the empty
// call ahead of a creator that used to run before it.
TEST_F(CompanionCreationTest, UnregisteringAnEmptyCreatorKeepsTheOthersInPlace)
{
    std::optional<CompanionCreatorRegistration> first(std::in_place,
                                                      loggingCreator(log, Behaviour::isEmpty, 1));
    std::optional<CompanionCreatorRegistration> second(
        std::in_place, loggingCreator(log, Behaviour::makesCompanion, 2));
    std::optional<CompanionCreatorRegistration> third(std::in_place,
                                                      loggingCreator(log, Behaviour::isEmpty, 3));
    // The entries go from empty, 2, empty to empty, 2, so the run throws before anything is
    // logged. Had the first entry been removed instead, creator 2 would log its tag before the
    // throw.
    third.reset();

    SoftSelectRadiusManipulator* manipulator = make();
    EXPECT_THROW(manipulator->runDeferredCallbacks(), std::bad_function_call);
    EXPECT_TRUE(log.tags.empty()) << "the empty creator left its place at the front";
    EXPECT_TRUE(manipulator->companions().empty());
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
