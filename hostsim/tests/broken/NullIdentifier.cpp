// An add-in whose getInterfaceId() is null: it has no identity of its own.
#include "TestAddIn.h"

namespace {

class NullIdentifier : public BrokenModules::TestAddIn {
public:
    Ks::InterfaceId getInterfaceId() const override { return nullptr; }
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static NullIdentifier addIn;
    return &addIn;
}
