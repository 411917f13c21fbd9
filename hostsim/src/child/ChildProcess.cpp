// What the parent sees of a running child (/proc, waitid), and the run of
// children in its three phases (ChildRunner.h).
#include "child/ChildProcess.h"

#include "child/ChildRunner.h"
#include "util/ProcFiles.h"

#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace HostSim {

bool processRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // pid (comm) state ppid pgrp session tty tpgid flags: comm may hold
    // anything, so read from its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long ignored = 0;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i)
        fields >> ignored;
    fields >> flags;
    constexpr unsigned long exiting = 0x4; // PF_EXITING
    return fields && state != 'Z' && state != 'X' && (flags & exiting) == 0;
}

std::size_t threadsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

std::vector<pid_t> processesLeftBy(pid_t child, const std::set<pid_t>& others)
{
    std::vector<pid_t> found;
    std::vector<pid_t> next = childrenOf(child);
    for (const pid_t adopted : childrenOf(::getpid()))
        if (adopted != child && others.count(adopted) == 0)
            next.push_back(adopted);
    while (!next.empty() && found.size() < 100000) {
        const pid_t pid = next.back();
        next.pop_back();
        found.push_back(pid);
        for (const pid_t grandchild : childrenOf(pid))
            next.push_back(grandchild);
    }
    return found;
}

std::vector<ThreadInfo> threadsBesidesFirst(pid_t pid)
{
    std::vector<ThreadInfo> threads;
    try {
        threads = threadsOfProcess("/proc/" + std::to_string(pid));
    } catch (const std::runtime_error&) {
        return {}; // it ended meanwhile
    }
    std::erase_if(threads, [pid](const ThreadInfo& thread) {
        return thread.id == pid || thread.name == ownThreadName;
    });
    return threads;
}

bool mapsFile(pid_t pid, const std::string& resolvedPath)
{
    return mapsHold("/proc/" + std::to_string(pid), resolvedPath);
}

std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t each = 0; list >> each;)
            found.push_back(each);
    }
    ::closedir(dir);
    return found;
}

bool releaseTracingStop(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid || info.si_code != CLD_TRAPPED)
        return false;
    ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(std::intptr_t{info.si_status}));
    return true;
}

bool childExited(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

bool takeStop(pid_t pid)
{
    if (releaseTracingStop(pid))
        return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid || info.si_code != CLD_STOPPED)
        return false;
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
    return true;
}

ChildEnding runInChild(const std::function<int(ChildChannel&)>& body, const ChildSetup& setup,
                       ChildListener& listener)
{
    return runInChildren({ChildRun{body, setup, &listener}}).front();
}

std::vector<ChildEnding> runInChildren(const std::vector<ChildRun>& runs)
{
    ChildRunner runner(runs);
    runner.start();
    runner.watch();
    return runner.finish();
}

} // namespace HostSim
