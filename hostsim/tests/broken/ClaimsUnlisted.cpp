// An add-in that registers a second interface name and claims it through
// isSameOrDerivedFrom, though getInterfaces never lists it. The name's own
// query function answers correctly, so only the add-in's answers are wrong.
#include "TestAddIn.h"

namespace {

Ks::InterfaceId extraId() { return Ks::UniqueString::find("ClaimedInterface", true); }

void* extraQuery(void* object, Ks::InterfaceId id, Ks::InterfaceIdList*, bool)
{
    return id == extraId() ? object : nullptr;
}

const Ks::InterfaceRegister
    ownRegistration("TestAddIn", &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);
const Ks::InterfaceRegister extraRegistration("ClaimedInterface", &extraQuery);

class ClaimsUnlisted : public BrokenModules::TestAddIn {
public:
    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override
    {
        if (id != nullptr && id == extraId())
            return const_cast<ClaimsUnlisted*>(this);
        return TestAddIn::isSameOrDerivedFrom(id);
    }
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static ClaimsUnlisted addIn;
    return &addIn;
}
