// Heap allocations counted by the replacement global operator new of the
// benchmark executable (AllocationCount.cpp). The replacement serves the whole
// process, the module and the host libraries included, so a count covers
// everything an operation allocates. Single-threaded use only: the counter is
// not incremented atomically, so that counting adds no locked instruction.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace KaVudadiVIvizavIR::bench {

// Allocations since the process started.
std::size_t allocationCount() noexcept;

// Reports the allocations made between its construction and report() as the
// counter "allocs/op", averaged over the iterations. Construct it after the
// benchmark's set-up, right before the timed loop.
class AllocationMeter {
public:
    AllocationMeter() noexcept : m_start(allocationCount()) {}

    void report(benchmark::State& state) const
    {
        state.counters["allocs/op"] = benchmark::Counter(
            static_cast<double>(allocationCount() - m_start), benchmark::Counter::kAvgIterations);
    }

private:
    std::size_t m_start;
};

} // namespace KaVudadiVIvizavIR::bench
