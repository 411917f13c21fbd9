/*
 * Routes every replaced global operator new through allocate() and every operator delete through
 * release(), which keep process-wide atomic counters around malloc and free. Before taking memory,
 * allocate() consults a shared countdown that ScopedAllocationFailure arms and disarms; a hit
 * yields null, which the throwing forms turn into std::bad_alloc. AllocationTally stores the
 * counter values at its construction and reports differences from them. Since these functions run
 * inside operator new, they must not allocate through it themselves, or they would recurse.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace KaVudadiVIvizavIR::testing {
namespace {

// The counters are constant-initialised, so allocations made by other static initialisers before
// main() are counted correctly. This one is signed so that differences can go below zero.
std::atomic<long> live{0};
std::atomic<unsigned long> made{0};
std::atomic<unsigned long> bytesMade{0};
// 0 while disarmed; otherwise the allocations left until the failing one.
std::atomic<unsigned long> countdown{0};
// Stays set after the failure until the next ScopedAllocationFailure is constructed.
std::atomic<bool> failed{false};

// True when this allocation is the one to fail.
bool failThisOne() noexcept
{
    unsigned long left = countdown.load(std::memory_order_relaxed);
    // A failed exchange reloads `left`, so the loop retries with the current value and never
    // decrements past 0. Armed with 3, successive calls take it 3 to 2, 2 to 1, then 1 to 0, and
    // only the last one fails.
    while (left != 0) {
        if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1)
                return false;
            failed.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept
{
    // Comes before any counting, so a forced failure leaves all three counters unchanged.
    if (failThisOne())
        return nullptr;
    void* memory = nullptr;
    // Size 0 still needs a unique address.
    const std::size_t bytes = size == 0 ? 1 : size;
    // malloc already satisfies alignments up to max_align_t. Larger ones use posix_memalign, whose
    // memory is also released with free, so release() need not know which branch was taken.
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(bytes);
    } else if (posix_memalign(&memory, alignment, bytes) != 0) {
        // posix_memalign reports failure by its return value, so the pointer is set to null
        // explicitly.
        memory = nullptr;
    }
    if (memory != nullptr) {
        made.fetch_add(1, std::memory_order_relaxed);
        // Adds the size requested, not the padded one: a zero-byte request counts as one
        // allocation and 0 bytes.
        bytesMade.fetch_add(size, std::memory_order_relaxed);
        live.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

// Throws at once on failure, without calling an installed new-handler.
void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* memory = allocate(size, alignment);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void release(void* memory) noexcept
{
    // Deleting null is legal and matches no counted allocation, so it must not lower the live
    // count.
    if (memory == nullptr)
        return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

long liveAllocations() noexcept { return live.load(std::memory_order_relaxed); }

unsigned long allocationsSoFar() noexcept { return made.load(std::memory_order_relaxed); }

unsigned long bytesSoFar() noexcept { return bytesMade.load(std::memory_order_relaxed); }

// The old result is cleared before arming, so a failure cannot be erased by the reset. An nth of 0
// arms nothing. The countdown is shared: a second instance overwrites the first, and destroying
// either disarms both.
ScopedAllocationFailure::ScopedAllocationFailure(unsigned long nth) noexcept
{
    failed.store(false, std::memory_order_relaxed);
    countdown.store(nth, std::memory_order_relaxed);
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    countdown.store(0, std::memory_order_relaxed);
}

bool ScopedAllocationFailure::fired() const noexcept
{
    return failed.load(std::memory_order_relaxed);
}

AllocationTally::AllocationTally() noexcept
    : m_allocationsAtStart(allocationsSoFar()), m_bytesAtStart(bytesSoFar()),
      m_liveAtStart(liveAllocations())
{}

unsigned long AllocationTally::allocations() const noexcept
{
    return allocationsSoFar() - m_allocationsAtStart;
}

unsigned long AllocationTally::bytes() const noexcept { return bytesSoFar() - m_bytesAtStart; }

// Negative when more was freed than made: two new allocations and three frees since the start give
// -1.
long AllocationTally::liveChange() const noexcept { return liveAllocations() - m_liveAtStart; }

} // namespace KaVudadiVIvizavIR::testing

// ---- the replaced global operators ------------------------------------------

namespace counting = KaVudadiVIvizavIR::testing;

// The forms must stay replaced as a set: memory from any of them ends up in release(), which
// assumes it was counted and came from malloc or posix_memalign.
void* operator new(std::size_t size) { return counting::allocateOrThrow(size, counting::plain); }
void* operator new[](std::size_t size) { return counting::allocateOrThrow(size, counting::plain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counting::allocate(size, counting::plain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counting::allocate(size, counting::plain);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return counting::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return counting::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return counting::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return counting::allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { counting::release(memory); }
void operator delete[](void* memory) noexcept { counting::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { counting::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { counting::release(memory); }
// The size is ignored, as free needs only the pointer and bytes are never subtracted.
void operator delete(void* memory, std::size_t) noexcept { counting::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counting::release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { counting::release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { counting::release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    counting::release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    counting::release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    counting::release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    counting::release(memory);
}
