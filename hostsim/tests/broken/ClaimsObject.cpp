// An add-in that claims the host's root class, Object, through
// isSameOrDerivedFrom, though getInterfaces does not list it. Object is in no
// register, so only a validator that asks for it sees the claim.
#include "TestAddIn.h"

#include "Ks/Object.h"

namespace {

const Ks::InterfaceRegister registration("TestAddIn",
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);

class ClaimsObject : public BrokenModules::TestAddIn {
public:
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override
    {
        if (id != nullptr && id == Ks::Object::interfaceId())
            return const_cast<ClaimsObject*>(this);
        return TestAddIn::isSameOrDerivedFrom(id);
    }
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static ClaimsObject addIn;
    return &addIn;
}
