// Interned strings are what makes interface identifiers comparable by address,
// within a module and across modules.
#include "FirstUseRace.h"
#include "Ks/AddIn.h"
#include "Ks/UniqueString.h"
#include "ModuleLibrary.h"
#include "ModuleSymbols.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace symbols = KaVudadiVIvizavIR::testing::symbols;

using KaVudadiVIvizavIR::testing::ModuleLibrary;
using KaVudadiVIvizavIR::testing::raceFirstUse;

TEST(Interning, EqualTextGivesOnePointerAndDifferentTextAnother)
{
    // This first call creates the string; the lookups after it, through either overload and with
    // or without the create flag, must come back to that same address.
    const Ks::UniqueString* first = Ks::UniqueString::find("InterningAlpha", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Ks::UniqueString::find("InterningAlpha", true), first);
    EXPECT_EQ(Ks::UniqueString::find(std::string("InterningAlpha"), true), first);
    EXPECT_EQ(Ks::UniqueString::find("InterningAlpha", false), first);
    EXPECT_EQ(first->text(), "InterningAlpha");

    const Ks::UniqueString* other = Ks::UniqueString::find("InterningBeta", true);
    EXPECT_NE(other, first);
    EXPECT_NE(Ks::UniqueString::find("interningalpha", true), first) << "case matters";
    // The length is given explicitly: 14 letters, the NUL and the x make 16. Without it the
    // std::string would stop at the NUL and equal the first text.
    EXPECT_NE(Ks::UniqueString::find(std::string("InterningAlpha\0x", 16), true), first)
        << "the whole text counts, not only up to a NUL";
}

TEST(Interning, LookingUpWithoutCreatingNeitherFindsNorInternsUnknownText)
{
    // No other test here may intern this text, or the misses below would turn into hits. The third
    // lookup repeats the first, so a miss that quietly interned the text would show.
    EXPECT_EQ(Ks::UniqueString::find("InterningNeverCreated", false), nullptr);
    EXPECT_EQ(Ks::UniqueString::find(std::string("InterningNeverCreated"), false), nullptr);
    EXPECT_EQ(Ks::UniqueString::find("InterningNeverCreated", false), nullptr);

    const Ks::UniqueString* created = Ks::UniqueString::find("InterningNeverCreated", true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Ks::UniqueString::find("InterningNeverCreated", false), created);
}

TEST(Interning, NullTextIsRejected)
{
    EXPECT_THROW(Ks::UniqueString::find(static_cast<const char*>(nullptr), true),
                 std::invalid_argument);
    // Null throws with either flag, so it is not answered like unknown text, which gives nullptr
    // when nothing is to be created.
    EXPECT_THROW(Ks::UniqueString::find(static_cast<const char*>(nullptr), false),
                 std::invalid_argument);
}

TEST(Interning, ThreadsInterningTheSameTextAtOnceAgreeOnOnePointer)
{
    constexpr std::size_t threadCount = 12;
    // The text is used only here, so the threads compete to create the string and not merely to
    // find it.
    const std::vector<const Ks::UniqueString*> found =
        raceFirstUse(threadCount, [] { return Ks::UniqueString::find("InterningRace", true); });
    // Checked first because threads that all got nullptr would agree with each other too.
    ASSERT_NE(found[0], nullptr);
    for (const Ks::UniqueString* string : found)
        EXPECT_EQ(string, found[0]);
}

TEST(Interning, IdentifiersAgreeWithALoadedModule)
{
    // Stays in scope for the whole test, since the function pointers and the add-in below come
    // from it.
    ModuleLibrary module(KAVUDADI_MODULE_PATH);
    auto* getIAddIn = module.symbol<Ks::IAddIn*()>("GetIAddIn");
    ASSERT_NE(getIAddIn, nullptr);
    // The input's static identifier, found by its mangled name as a client
    // module's loader would.
    auto* inputInterfaceId = module.symbol<Ks::InterfaceId()>(symbols::inputInterfaceId);
    ASSERT_NE(inputInterfaceId, nullptr);

    // The module interns first; looking up without creating then finds its strings.
    const Ks::InterfaceId inputId = inputInterfaceId();
    EXPECT_EQ(inputId, Ks::UniqueString::find("SoftSelectRadiusCommandInput", false));
    Ks::IAddIn* addIn = getIAddIn();
    const Ks::InterfaceId addInId = addIn->getInterfaceId();
    EXPECT_EQ(addInId, Ks::UniqueString::find("VudadiVIvizavIRAddIn", false));
    // Host identifiers reached through the module are the ones this process has.
    Ks::InterfaceIdList inherited;
    addIn->getInterfaces(inherited, true);
    // The lists hold pointers, so they are equal only if both sides use the same interned strings
    // in the same order. The add-in's own identifier is not among them.
    EXPECT_EQ(inherited, Ks::IExtensionUIAddIn::staticInterfaceIds());
    // A match answers with the object's address, not a flag, so the result is compared with addIn
    // itself.
    EXPECT_EQ(addIn->isSameOrDerivedFrom(Ks::UniqueString::find("IAddIn", true)), addIn);
}

} // namespace
