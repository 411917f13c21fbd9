// A counting global allocator for the tests that count or fail allocations.
//
// CountingAllocator.cpp replaces every form of the global operator new and
// delete (plain, array, nothrow, sized, aligned) in the test executable. The
// loader binds the modules the test loads to the executable's definitions, so
// the soft-select module and the host libraries allocate through it too.
//
// It counts the allocations made so far and the allocations still live, and it
// can be armed to fail one allocation: the Nth from now. The throwing forms then
// throw std::bad_alloc and the nothrow forms return null; later allocations
// succeed again. Memory itself comes from malloc, so the sanitizers and
// valgrind keep watching it.
//
// Counting is process-wide and thread-safe, but arming is meant for one thread
// at a time: the test that arms must be the only one allocating meanwhile.
#pragma once

#include <cstddef>

namespace KaVudadiVIvizavIR::testing {

// Allocations made and not yet freed, over the whole process.
long liveAllocations() noexcept;
// Allocations made since the process started.
unsigned long allocationsSoFar() noexcept;
// Bytes asked for by those allocations.
unsigned long bytesSoFar() noexcept;

// Fails the `nth` allocation from now (1 = the very next one) while it lives.
// Disarms on destruction, whether or not the failure came.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(unsigned long nth) noexcept;
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    // True once the armed allocation has been failed.
    bool fired() const noexcept;
};

// Counts the allocations made while it lives, and how many of them are still
// live (net of frees of any allocation, also older ones).
class AllocationTally {
public:
    AllocationTally() noexcept;
    AllocationTally(const AllocationTally&) = delete;
    AllocationTally& operator=(const AllocationTally&) = delete;

    unsigned long allocations() const noexcept;
    // Bytes asked for by the allocations made while it lives.
    unsigned long bytes() const noexcept;
    long liveChange() const noexcept;

private:
    unsigned long m_allocationsAtStart;
    unsigned long m_bytesAtStart;
    long m_liveAtStart;
};

} // namespace KaVudadiVIvizavIR::testing
