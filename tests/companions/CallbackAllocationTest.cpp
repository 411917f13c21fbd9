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

} // namespace
} // namespace KaVudadiVIvizavIR::testing
