// Heap allocations counted by the replacement global operator new of the
// benchmark programs (AllocationCount.cpp). The replacement serves the whole
// process, the module and the host libraries included, so a count covers
// everything an operation allocates. Single-threaded use only: the counter is
// not incremented atomically, so that counting adds no locked instruction.
#pragma once

#include <cstddef>

namespace KaVudadiVIvizavIR::bench {

// Allocations since the process started.
std::size_t allocationCount() noexcept;

} // namespace KaVudadiVIvizavIR::bench
