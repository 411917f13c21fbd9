#include "util/Threads.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

std::vector<long> threadIdsOfThisProcess()
{
    struct Close {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Close> tasks(::opendir("/proc/self/task"));
    if (!tasks)
        throw std::runtime_error(std::string("cannot read /proc/self/task: ") +
                                 std::strerror(errno));
    std::vector<long> ids;
    while (const dirent* entry = ::readdir(tasks.get()))
        if (entry->d_name[0] != '.')
            ids.push_back(std::strtol(entry->d_name, nullptr, 10));
    return ids;
}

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
