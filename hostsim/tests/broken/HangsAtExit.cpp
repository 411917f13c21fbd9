// Kept loaded (-z nodelete), so its static destructor runs at the process's
// exit, after the session ended, and never returns: the exit is timed out
// like a step.
#include "TestAddIn.h"

#include <unistd.h>

namespace {

[[maybe_unused]] struct Hang {
    ~Hang()
    {
        for (;;)
            ::pause();
    }
} hangAtExit;

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
