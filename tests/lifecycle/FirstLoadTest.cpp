// Loading the module does exactly one thing: it registers its three interface
// names with the host, in order. In particular it makes no add-in object and
// no interface identifier; those come on first use.
#include "JournalSteps.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "ModuleLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

TEST(FirstLoad, RegistersThreeNamesInOrderAndCreatesNothingElse)
{
    const std::vector<std::string>& names = moduleInterfaceNames();
    for (const std::string& name : names)
        ASSERT_EQ(Ks::UniqueString::find(name, false), nullptr)
            << name
            << " was interned before the module was loaded; this test needs a fresh process";
    ASSERT_TRUE(Ks::InterfaceRegister::entries().empty());
    ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));

    Ks::ScopedJournal journal;
    ModuleLibrary module(KAVUDADI_MODULE_PATH);

    EXPECT_EQ(journalSteps(), (std::vector<std::string>{"register VudadiVIvizavIRAddIn",
                                                        "register SoftSelectRadiusCommandInput",
                                                        "register SoftSelectRadiusManipulator"}));

    const std::vector<Ks::InterfaceRegister::Entry> entries = Ks::InterfaceRegister::entries();
    ASSERT_EQ(entries.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_NE(entries[i].query, nullptr) << names[i];
        EXPECT_EQ(Ks::InterfaceRegister::lookup(names[i]), entries[i].query) << names[i];
    }

    for (const std::string& name : names)
        EXPECT_EQ(Ks::UniqueString::find(name, false), nullptr)
            << "loading created the identifier of " << name;

    // Tearing down a module that was never used creates nothing either.
    module.unload();
    for (const std::string& name : names)
        EXPECT_EQ(Ks::UniqueString::find(name, false), nullptr)
            << "unloading created the identifier of " << name;
    EXPECT_TRUE(Ks::InterfaceRegister::entries().empty());
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
