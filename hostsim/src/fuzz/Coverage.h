// The edges a module built with sanitizer coverage reaches in the session's
// process. host-sim defines the compiler's callbacks (trace-pc-guard from
// clang, trace-pc from g++), exported from its executable, so that a module's
// weak stand-ins for them give way to these once it is loaded. An edge is a
// number from 0 to coverageMapSize - 1, the same for the same code of the
// same library on every load (it is made from the library's file name and
// the edge's place in it, never from an address).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HostSim {

inline constexpr std::size_t coverageMapSize = 1 << 16;

// The edges reached since the last call, in increasing order; clears them.
std::vector<std::uint32_t> takeNewEdges();
// True once any loaded code reported an edge or its guards.
bool coverageSeen() noexcept;

} // namespace HostSim
