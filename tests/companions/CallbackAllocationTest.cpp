// Queuing the companion-creation callback allocates nothing of its own: the
// callback holds one pointer, which fits inside the queued callable.
//
// This executable replaces the global allocator to count allocations, so it
// stays apart from the other companion tests.
#include "CompanionTestSupport.h"

#include "Ku/Command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> bytesAllocated{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytesAllocated.fetch_add(size, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    allocations = 0;
    bytesAllocated = 0;
    counting = true;
    action();
    counting = false;
    return {allocations.load(), bytesAllocated.load()};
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
