// GetIAddIn makes a new add-in on every call instead of handing out one.
#include "TestAddIn.h"

BROKEN_MODULE_ENTRY { return new BrokenModules::TestAddIn; }
