// Queuing the companion-creation callback allocates nothing of its own: the
// callback holds one pointer, which fits inside the queued callable.
//
// This executable replaces the global allocator (CountingAllocator.cpp) to count
// allocations, so it stays apart from the other companion tests.
#include "CompanionTestSupport.h"
#include "CountingAllocator.h"

#include "Ku/Command.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

struct Allocations {
    std::size_t count;
    std::size_t bytes;
    bool operator==(const Allocations&) const = default;
};

template <class Action>
Allocations allocationsOf(Action&& action)
{
    const AllocationTally tally;
    action();
    return {tally.allocations(), tally.bytes()};
}

// A copy builds the same object with an empty queue and queues nothing, so
// whatever make() allocates beyond the copy is the queued callback's own.
TEST(CallbackAllocation, MakeAllocatesNoMoreThanACopyThatQueuesNothing)
{
    Ku::InteractiveCommandBase command;
    ManipulatorPtr warmUp(SoftSelectRadiusManipulator::make(&command, 0, 350));
    warmUp.reset();

    ManipulatorPtr made;
    const Allocations ofMake =
        allocationsOf([&] { made.reset(SoftSelectRadiusManipulator::make(&command, 0, 350)); });
    ManipulatorPtr copy;
    const Allocations ofCopy =
        allocationsOf([&] { copy.reset(new SoftSelectRadiusManipulator(*made)); });

    ASSERT_EQ(made->deferredCallbacks().size(), 1u);
    ASSERT_TRUE(copy->deferredCallbacks().empty());
    EXPECT_GE(ofMake.count, 1u);
    EXPECT_EQ(ofMake.count, ofCopy.count);
    EXPECT_EQ(ofMake.bytes, ofCopy.bytes);
}

// The counting above can see a callback that does not fit the callable: a
// capture of several pointers makes the queue allocate once more.
TEST(CallbackAllocation, CountingSeesACallbackThatNeedsStorageOfItsOwn)
{
    Ku::InteractiveCommandBase command;
    ManipulatorPtr made(SoftSelectRadiusManipulator::make(&command, 0, 350));
    ManipulatorPtr first(new SoftSelectRadiusManipulator(*made));
    ManipulatorPtr second(new SoftSelectRadiusManipulator(*made));
    void* a = first.get();
    void* b = second.get();
    void* c = made.get();

    const Allocations onePointer =
        allocationsOf([&] { first->deferredCallbacks().push_back([a] { (void)a; }); });
    const Allocations threePointers = allocationsOf(
        [&] { second->deferredCallbacks().push_back([a, b, c] { (void)a, (void)b, (void)c; }); });
    EXPECT_EQ(threePointers.count, onePointer.count + 1);
}

// Companion creation copies every creator twice per run (the working list and
// a fresh copy per call). A small creator given as itself rides in the
// registry entry's own storage, so those copies allocate nothing: a run with
// eight such creators allocates what a run with one does (the working list is
// one block either way; the creators return no companion, so nothing else
// grows). A creator too large for that storage costs a block per copy, which
// the same comparison sees.
struct LargeEmptyCreator {
    const void* state[3] = {};
    CompanionRef operator()(SoftSelectRadiusManipulator*) const { return {}; }
};

CompanionRef emptyCompanion(SoftSelectRadiusManipulator*) { return {}; }

template <class Callable>
unsigned long allocationsOfARunWith(std::size_t creators, Callable callable)
{
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> registrations;
    for (std::size_t i = 0; i < creators; ++i)
        registrations.push_back(std::make_unique<CompanionCreatorRegistration>(callable));
    Ku::InteractiveCommandBase command;
    ManipulatorPtr made(SoftSelectRadiusManipulator::make(&command, 0, 350));
    const AllocationTally tally;
    EXPECT_EQ(made->runDeferredCallbacks(), 1u);
    return tally.allocations();
}

TEST(CreatorCopyAllocation, SmallCreatorsAreCopiedWithoutAllocating)
{
    EXPECT_EQ(allocationsOfARunWith(8, &emptyCompanion), allocationsOfARunWith(1, &emptyCompanion));
    const auto lambda = [](SoftSelectRadiusManipulator*) { return CompanionRef(); };
    EXPECT_EQ(allocationsOfARunWith(8, lambda), allocationsOfARunWith(1, lambda));
    EXPECT_GT(allocationsOfARunWith(8, LargeEmptyCreator{}),
              allocationsOfARunWith(1, LargeEmptyCreator{}));
}

// What the registration's header promises, measured: beside the pointer to
// its registration, a trivially copyable creator of up to 8 bytes rides in
// std::function's own storage; anything more, or anything with a copy
// constructor of its own, costs a block per copy. The sizes are libstdc++'s.
#if defined(__GLIBCXX__)
struct PointerWithOwnCopy {
    const void* state = nullptr;
    PointerWithOwnCopy() = default;
    PointerWithOwnCopy(const PointerWithOwnCopy& other) : state(other.state) {}
    CompanionRef operator()(SoftSelectRadiusManipulator*) const { return {}; }
};

TEST(CreatorCopyAllocation, OnePointerSizedPlainCaptureFitsBesideTheOwnerAndNoMore)
{
    const void* p = nullptr;
    const void* q = nullptr;
    int a = 1, b = 2, c = 3;
    double d = 1.0, e = 2.0;
    auto fits = [](auto creator) {
        return allocationsOfARunWith(8, creator) == allocationsOfARunWith(1, creator);
    };
    EXPECT_TRUE(
        fits([p](SoftSelectRadiusManipulator*) { return p ? CompanionRef() : CompanionRef(); }));
    EXPECT_TRUE(fits(
        [d](SoftSelectRadiusManipulator*) { return d > 0 ? CompanionRef() : CompanionRef(); }));
    EXPECT_TRUE(fits(
        [a, b](SoftSelectRadiusManipulator*) { return a < b ? CompanionRef() : CompanionRef(); }));

    EXPECT_FALSE(fits([a, b, c](SoftSelectRadiusManipulator*) {
        return a < b + c ? CompanionRef() : CompanionRef();
    }));
    EXPECT_FALSE(fits(
        [d, e](SoftSelectRadiusManipulator*) { return d < e ? CompanionRef() : CompanionRef(); }));
    EXPECT_FALSE(fits(
        [p, q](SoftSelectRadiusManipulator*) { return p == q ? CompanionRef() : CompanionRef(); }));
    EXPECT_FALSE(fits(PointerWithOwnCopy{}));
}
#endif

} // namespace
} // namespace KaVudadiVIvizavIR::testing
