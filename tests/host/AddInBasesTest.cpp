// The host's add-in bases, where a module's add-in relies on them.
#include "Ks/AddIn.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A broken add-in that has no identifier still gets a string, not a crash.
class AddInWithoutIdentifier final : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}
    Ks::InterfaceId getInterfaceId() const override { return nullptr; }
};

TEST(AddIn, ToStringOfAnAddInWithoutIdentifierIsEmpty)
{
    const AddInWithoutIdentifier addIn;
    EXPECT_EQ(addIn.toString(), std::wstring());
}

} // namespace
