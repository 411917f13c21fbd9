// Not broken: the smallest well-behaved add-in module. It registers its
// add-in's interface name at load and removes it at unload; `validate` passes
// it, and host-sim drives it as an add-in without the soft-select classes.
#include "TestAddIn.h"

namespace {

const Ks::InterfaceRegister registration("TestAddIn",
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
