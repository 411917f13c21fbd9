// Replaces every form of the global operator new and delete with ones that
// count allocations and forward to malloc and free.
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace KaVudadiVIvizavIR::bench {

namespace {
// Relaxed load and store rather than an increment: no lock prefix, and exact
// as long as one thread allocates at a time, which is how the suite runs.
std::atomic<std::size_t> allocations{0};

// Two threads here at once could both read 41 and both store 42, so one of the two allocations
// would go missing from the total.
void countOne() noexcept
{
    allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void* allocate(std::size_t size)
{
    // Counted before the attempt, so a request that ends in bad_alloc is in the total as well.
    countOne();
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a real pointer even for zero bytes. So an empty request asks for one byte.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    countOne();
    // The sum below rounds up by integer division: size 40 at alignment 32 gives (40 + 31) / 32 =
    // 2, times 32 = 64. Size 0 rounds to 0, so one full alignment unit is requested instead.
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return block;
    throw std::bad_alloc();
}
} // namespace

// A running total that is never reset and that freeing does not lower; callers take two readings
// and subtract.
std::size_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }

} // namespace KaVudadiVIvizavIR::bench

using KaVudadiVIvizavIR::bench::allocate;
using KaVudadiVIvizavIR::bench::allocateAligned;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process. The shared
    // helper reports failure by throwing, and the catch turns that into the null pointer this form
    // promises.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Blocks from malloc and from aligned_alloc are both released by free, so every delete form, sized
// or aligned, can ignore its extra arguments.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
// The language calls the nothrow forms of delete by itself only when a constructor throws after a
// nothrow new.
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(block);
}
