// Starts a thread at load that nothing ever stops: after the unload it is
// still there, parked in a system call, with its stack pointing into code that
// is gone. The load waits until the thread sleeps in that call, so that no
// instruction of it runs after the unload.
#include "TestAddIn.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<long> parkedThread{0};

bool sleeping(long thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

[[maybe_unused]] const bool started = [] {
    std::thread([] {
        // Named, so that the validator's message can be seen to name it.
        ::pthread_setname_np(::pthread_self(), "parked-forever");
        parkedThread = ::syscall(SYS_gettid);
        for (;;)
            ::pause();
    }).detach();
    while (parkedThread == 0 || !sleeping(parkedThread))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}();

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
