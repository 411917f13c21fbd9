// The add-in answers a query for its own identifier with another object.
#include "TestAddIn.h"

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn(true);
    return &addIn;
}
