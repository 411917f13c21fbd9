// Ends the checking process with status 0 from where a module's own code runs:
// GetIAddIn (EXIT_IN_ENTRY), a static constructor (EXIT_IN_CONSTRUCTOR) or a
// static destructor (EXIT_IN_DESTRUCTOR). A status of 0 must not pass for
// success: the check that was running fails.
#include "TestAddIn.h"

#include <cstdlib>
#include <unistd.h>

namespace {

[[maybe_unused]] struct Exit {
    Exit()
    {
#ifdef EXIT_IN_CONSTRUCTOR
        ::_exit(0);
#endif
    }
    ~Exit()
    {
#ifdef EXIT_IN_DESTRUCTOR
        ::_exit(0);
#endif
    }
} exitAtLoadOrUnload;

} // namespace

BROKEN_MODULE_ENTRY
{
#ifdef EXIT_IN_ENTRY
    std::exit(0);
#endif
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
