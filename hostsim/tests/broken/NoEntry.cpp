// An add-in module that forgot its entry point: it registers its interface
// name but exports no GetIAddIn.
#include "TestAddIn.h"

namespace {
const Ks::InterfaceRegister registration("TestAddIn",
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);
} // namespace

// Only something that looks like an entry point; not the plain name.
extern "C" __attribute__((visibility("default"))) Ks::IAddIn* GetIAddInObject()
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
