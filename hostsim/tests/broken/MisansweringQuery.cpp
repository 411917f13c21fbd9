// Registers an interface name with a query function that does not answer for
// that name.
#include "TestAddIn.h"

namespace {

void* deafQuery(void*, Ks::InterfaceId, Ks::InterfaceIdList*, bool) { return nullptr; }

const Ks::InterfaceRegister registration("MisansweringInterface", &deafQuery);

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
