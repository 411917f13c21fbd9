// What /proc shows of a process, read the one way every part of host-sim
// reads it: `process` is "/proc/self" or "/proc/PID".
#pragma once

#include <string>
#include <vector>

namespace HostSim {

// True while the process's maps list the file at `resolvedPath`. Whole paths
// are compared, so a library whose name ends like another's does not count.
// False when the maps cannot be read (the process is gone).
bool mapsHold(const std::string& process, const std::string& resolvedPath);
// The same for several paths in one reading of the maps (the kernel writes
// the whole list out for every reading): whether each is mapped, in order.
std::vector<bool> mapsHoldEach(const std::string& process,
                               const std::vector<std::string>& resolvedPaths);

// The ids of the process's threads, in the order /proc lists them. Throws
// std::runtime_error when the process's task folder cannot be read.
std::vector<long> taskIds(const std::string& process);

} // namespace HostSim
