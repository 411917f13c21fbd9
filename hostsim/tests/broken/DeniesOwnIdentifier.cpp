// An add-in whose isSameOrDerivedFrom denies its own identifier, though
// queryInterface answers it with the add-in.
#include "TestAddIn.h"

namespace {

const Ks::InterfaceRegister registration("TestAddIn",
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);

class DeniesOwnIdentifier : public BrokenModules::TestAddIn {
public:
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override
    {
        return id == interfaceId() ? nullptr : TestAddIn::isSameOrDerivedFrom(id);
    }
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static DeniesOwnIdentifier addIn;
    return &addIn;
}
