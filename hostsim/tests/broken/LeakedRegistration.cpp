// A registration made on the heap and never destroyed: it outlives the
// module, pointing at code that is gone.
#include "TestAddIn.h"

namespace {

void* leakedQuery(void* object, Ks::InterfaceId id, Ks::InterfaceIdList*, bool)
{
    return id == Ks::UniqueString::find("LeakedInterface", true) ? object : nullptr;
}

[[maybe_unused]] const Ks::InterfaceRegister* const leaked =
    new Ks::InterfaceRegister("LeakedInterface", &leakedQuery);

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
