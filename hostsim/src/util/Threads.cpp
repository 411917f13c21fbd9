#include "util/Threads.h"

#include "util/ProcFiles.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

namespace HostSim {

std::vector<long> threadIdsOfThisProcess() { return taskIds("/proc/self"); }

std::size_t threadsBesides(const std::vector<ThreadInfo>& own)
{
    // The task folder links to itself, its parent and every thread, so its
    // link count is two more than the threads the process runs; each thread
    // of `own` still running is one of them (a signal 0 to it finds it).
    struct stat folder; // filled by a stat that succeeds, read only then
    if (::stat("/proc/self/task", &folder) != 0 || folder.st_nlink < 3) {
        const std::vector<long> ids = threadIdsOfThisProcess();
        return static_cast<std::size_t>(std::count_if(ids.begin(), ids.end(), [&](long id) {
            return std::none_of(own.begin(), own.end(),
                                [&](const ThreadInfo& thread) { return thread.id == id; });
        }));
    }
    std::size_t running = folder.st_nlink - 2;
    const pid_t process = ::getpid();
    for (const ThreadInfo& thread : own)
        if (running > 0 && ::syscall(SYS_tgkill, process, static_cast<pid_t>(thread.id), 0) == 0)
            --running;
    return running;
}

void markOwnThreads() noexcept
{
    try {
        std::thread([] {}).join();
        const long self = ::syscall(SYS_gettid);
        for (const long id : threadIdsOfThisProcess()) {
            if (id == self)
                continue;
            const std::string comm = "/proc/self/task/" + std::to_string(id) + "/comm";
            const UniqueFd fd(::open(comm.c_str(), O_WRONLY | O_CLOEXEC));
            if (!fd)
                continue; // it ended meanwhile
            // One write, not writeAll: each write to comm sets the whole
            // name, so the rest of a short one would replace it, not finish
            // it. A thread left unnamed is only named in a hang.
            const ssize_t written = ::write(fd.get(), ownThreadName, std::strlen(ownThreadName));
            static_cast<void>(written);
        }
    } catch (...) {
        // No thread or no listing: the threads stay unnamed, and a hang may
        // name host-sim's own among the module's.
    }
}

std::vector<ThreadInfo> threadsOfThisProcess() { return threadsOfProcess("/proc/self"); }

std::vector<ThreadInfo> threadsOfProcess(const std::string& process)
{
    std::vector<ThreadInfo> threads;
    for (const long id : taskIds(process)) {
        ThreadInfo thread;
        thread.id = id;
        // A thread that ended since the listing has no name left to read.
        // The name is the module's to choose, a newline in it included: all
        // of it counts, up to the newline the kernel ends it with.
        std::ifstream comm(process + "/task/" + std::to_string(id) + "/comm");
        thread.name.assign(std::istreambuf_iterator<char>(comm), std::istreambuf_iterator<char>());
        if (!thread.name.empty() && thread.name.back() == '\n')
            thread.name.pop_back();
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
