// Starts a thread at load that nothing ever stops: after the unload it is
// still there, parked in a system call, with its stack pointing into code that
// is gone.
#include "TestAddIn.h"

#include <thread>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool started = [] {
    std::thread([] {
        for (;;)
            ::pause();
    }).detach();
    return true;
}();

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
