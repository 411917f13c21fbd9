// GetIAddIn never returns.
#include "TestAddIn.h"

#include <unistd.h>

BROKEN_MODULE_ENTRY
{
    for (;;)
        ::pause();
}
