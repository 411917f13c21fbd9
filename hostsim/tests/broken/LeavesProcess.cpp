// Starts a process when it loads that moves to a session of its own and
// outlives its parent (a double fork and setsid), holding standard error
// open. The process that loaded it has no child of its own left to see;
// host-sim, as the subreaper, finds it, fails a check for it and ends it, so
// that nobody reading host-sim's output waits for it.
#include "TestAddIn.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

[[maybe_unused]] struct Starter {
    Starter()
    {
        const pid_t middle = ::fork();
        if (middle == 0) {
            if (::fork() == 0) {
                ::setsid();
                ::sleep(600);
            }
            ::_exit(0);
        }
        if (middle > 0)
            ::waitpid(middle, nullptr, 0);
    }
} starter;

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
