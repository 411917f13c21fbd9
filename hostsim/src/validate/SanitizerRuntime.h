// A module built with a sanitizer as a shared runtime (g++'s default,
// clang's -shared-libasan) names the runtime in its DT_NEEDED, and the
// AddressSanitizer runtime will not be loaded later by dlopen: it must come
// first in the process. host-sim loads it itself, so that an author builds
// only their module with -fsanitize=address: before a subcommand runs, it
// reads the DT_NEEDED of every module it was given and, when one names a
// sanitizer runtime this process lacks, runs itself again with that runtime
// in LD_PRELOAD.
#pragma once

#include <string>
#include <vector>

namespace HostSim {

// The sanitizer runtimes (their paths) that the modules at `paths` need and
// this process has not loaded; paths that are no readable ELF file are
// skipped (the subcommand reports them).
std::vector<std::string> missingSanitizerRuntimes(const std::vector<std::string>& paths);

// Runs this program again, with the same arguments, and `runtimes` put in
// front of LD_PRELOAD; returns only when that cannot be done (then with the
// reason), or when this process is already such a run (then empty).
std::string rerunWithRuntimes(const std::vector<std::string>& runtimes, char** argv);

} // namespace HostSim
