#include "util/Threads.h"

#include "util/ProcFiles.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

std::vector<long> threadIdsOfThisProcess() { return taskIds("/proc/self"); }

std::vector<ThreadInfo> threadsOfThisProcess()
{
    std::vector<ThreadInfo> threads;
    for (const long id : threadIdsOfThisProcess()) {
        ThreadInfo thread;
        thread.id = id;
        // A thread that ended since the listing has no name left to read.
        std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
        std::getline(comm, thread.name);
        threads.push_back(std::move(thread));
    }
    return threads;
}

std::string describeNewThreads(const std::vector<ThreadInfo>& before,
                               const std::vector<ThreadInfo>& now)
{
    std::string out;
    for (const ThreadInfo& thread : now) {
        if (std::any_of(before.begin(), before.end(),
                        [&](const ThreadInfo& old) { return old.id == thread.id; }))
            continue;
        out += (out.empty() ? "" : ", ") + std::to_string(thread.id) + " \"" + thread.name + "\"";
    }
    return out;
}

} // namespace HostSim
