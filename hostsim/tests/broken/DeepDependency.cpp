// Three libraries, one source: an add-in module that needs a helper library,
// which needs a library of its own. Built with DEEP_DEPENDENCY it is that last
// library; with DEEP_HELPER the helper; otherwise the module. The helper is
// built without a run path and its dependency lives in a folder of its own,
// which only the module's run path names: the helper's dependency is not
// found, though the module's run path holds its folder.
#if defined(DEEP_DEPENDENCY)

__attribute__((visibility("default"))) int deepDependencyValue() { return 4; }

#elif defined(DEEP_HELPER)

int deepDependencyValue();
__attribute__((visibility("default"))) int deepHelperValue() { return deepDependencyValue() + 1; }

#else

#include "TestAddIn.h"

int deepHelperValue();

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    static const int needed = deepHelperValue();
    static_cast<void>(needed);
    return &addIn;
}

#endif
