// The threads of this process as /proc/self/task shows them, so that the
// validator can name the ones a module left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace HostSim {

// A thread of this process: its id and its name (/proc/self/task/ID/comm).
struct ThreadInfo {
    long id = 0;
    std::string name;
};

// Every thread of this process, in the order /proc lists them. Throws
// std::runtime_error when /proc/self/task cannot be read.
std::vector<ThreadInfo> threadsOfThisProcess();
// The same of another process: `process` is "/proc/PID".
std::vector<ThreadInfo> threadsOfProcess(const std::string& process);

// The ids of the threads of this process, without their names: cheap enough
// to read after every step. Throws like threadsOfThisProcess().
std::vector<long> threadIdsOfThisProcess();

// How many threads of this process are not among `own` (by id), as counting
// threadIdsOfThisProcess() would, for a cost of a few system calls and no
// listing: read after every step a session records. Throws like
// threadsOfThisProcess().
std::size_t threadsBesides(const std::vector<ThreadInfo>& own);

// The name host-sim's own threads go by in a process that runs a module,
// once markOwnThreads() named them: a reading from outside leaves them out.
inline constexpr const char* ownThreadName = "host-sim-own";

// In a process about to run a module's code, before it does: starts and
// joins a thread, so that a sanitizer's runtime starts now the threads it
// starts at a process's first thread (the thread sanitizer's does), and names
// each thread then running besides the caller ownThreadName. Only a thread
// that names itself so later looks like host-sim's.
void markOwnThreads() noexcept;

// The threads of `now` that `before` does not hold, by id and name:
// `12 "worker", 13 "io"`.
std::string describeNewThreads(const std::vector<ThreadInfo>& before,
                               const std::vector<ThreadInfo>& now);

} // namespace HostSim
