// A well-behaved add-in in a library linked with -z nodelete, so dlclose
// leaves it mapped.
#include "TestAddIn.h"

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
