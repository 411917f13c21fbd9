#include "util/StrandedThreads.h"

#include "util/ProcFiles.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace HostSim {

namespace {

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<long> unloadingThread{0};
struct sigaction previousActions[NSIG];

long thisThread() noexcept { return ::syscall(SYS_gettid); }

void onFault(int signal, siginfo_t* info, void*)
{
    const long unloader = unloadingThread.load(std::memory_order_acquire);
    // si_code > 0: the kernel raised it for this thread's own instruction.
    if (info != nullptr && info->si_code > 0 && unloader != 0 && thisThread() != unloader)
        for (;;)
            ::pause();
    // Not ours to keep: as if this handler had never been set. A fault comes
    // back when its instruction runs again; a signal sent is sent again.
    ::sigaction(signal, &previousActions[signal], nullptr);
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

void installOnce() noexcept
{
    static const bool installed = [] {
        for (const int signal : faultSignals) {
            struct sigaction action {};
            action.sa_sigaction = &onFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, &previousActions[signal]);
        }
        return true;
    }();
    static_cast<void>(installed);
}

// Whether thread `id` of this process is on (or waiting for) a processor.
bool runs(long id)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'R';
}

} // namespace

void parkStrandedThreadsFromNowOn() noexcept
{
    installOnce();
    unloadingThread.store(thisThread(), std::memory_order_release);
}

void letThreadsSettle(const std::vector<long>& before, double seconds) noexcept
{
    const long self = thisThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    try {
        for (;;) {
            const std::vector<long> now = taskIds("/proc/self");
            const bool settled = std::none_of(now.begin(), now.end(), [&](long id) {
                return id != self && std::find(before.begin(), before.end(), id) == before.end() &&
                       runs(id);
            });
            if (settled || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        // Threads that cannot be listed cannot be waited for: the unload goes on.
    }
}

} // namespace HostSim
