// The module's life in a host process: the add-in is made once on first use,
// from any number of threads; unloading destroys it before removing the
// registrations, newest first; and the library really leaves the process, so
// that the next load starts from scratch. Each test loads its own instance.
#include "FirstUseRace.h"
#include "JournalSteps.h"
#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"
#include "ModuleLibrary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

using GetIAddInFunction = Ks::IAddIn*();

// The exact journal expected from unloading a module whose add-in exists. The names run opposite
// to their registration order, and tests compare the whole list, so an extra event fails them too.
const std::vector<std::string> teardownSteps = {
    "addin-destruct", "unregister SoftSelectRadiusManipulator",
    "unregister SoftSelectRadiusCommandInput", "unregister VudadiVIvizavIRAddIn"};

// A freshly loaded module with the journal on from before the load.
class FreshModule : public ::testing::Test {
protected:
    // The journal opens before the library so that the registrations made during loading are
    // recorded. If the first assertion fails, both optionals stay empty and the test body is
    // skipped, but TearDown() still runs and resets them harmlessly.
    void SetUp() override
    {
        ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH)) << "an earlier load is still in the process";
        m_journal.emplace();
        m_module.emplace(KAVUDADI_MODULE_PATH);
    }

    // Reverse of SetUp(): the module goes first, so its teardown still happens under a live
    // journal. After unloadCompletely() the handle is already null and the reset closes nothing.
    void TearDown() override
    {
        m_module.reset();
        m_journal.reset();
    }

    // Null when the symbol is missing. The function belongs to the library, so the pointer must
    // not be called after an unload.
    GetIAddInFunction* getIAddIn() const
    {
        return m_module->symbol<GetIAddInFunction>("GetIAddIn");
    }

    // Unloads and checks that nothing of the library is left in the process.
    void unloadCompletely()
    {
        // The ModuleLibrary object stays in place with a null handle. The loader and the process
        // map are then asked separately, and non-fatal checks let every leftover be reported in
        // one run.
        m_module->unload();
        EXPECT_FALSE(isLoaded(KAVUDADI_MODULE_PATH)) << "the loader still holds the module";
        EXPECT_FALSE(isMapped(KAVUDADI_MODULE_PATH)) << "the module is still mapped";
        for (const std::string& name : moduleInterfaceNames())
            EXPECT_EQ(Ks::InterfaceRegister::lookup(name), nullptr) << name << " still registered";
    }

private:
    // Declared before the module so that implicit destruction, which runs in reverse, also unloads
    // the library while the journal exists.
    std::optional<Ks::ScopedJournal> m_journal;
    std::optional<ModuleLibrary> m_module;
};

TEST_F(FreshModule, GetIAddInFromManyThreadsAtOnceMakesOneAddIn)
{
    GetIAddInFunction* get = getIAddIn();
    ASSERT_NE(get, nullptr) << "GetIAddIn is not exported under its plain name";
    // Drops the three registration events from loading, leaving only what the race itself causes.
    Ks::Journal::clear();

    constexpr std::size_t threadCount = 16;
    const std::vector<Ks::IAddIn*> received = raceFirstUse(threadCount, get);

    ASSERT_NE(received[0], nullptr);
    for (Ks::IAddIn* addIn : received)
        EXPECT_EQ(addIn, received[0]);
    // A call made after the race must also find the object the threads were given.
    EXPECT_EQ(get(), received[0]);

    const std::vector<Ks::JournalEvent> events = Ks::Journal::events();
    // Fatal on mismatch, because the next check indexes the first event.
    ASSERT_EQ(journalSteps(), std::vector<std::string>{"addin-construct"});
    EXPECT_EQ(events[0].subject, static_cast<const void*>(received[0]))
        << "the add-in and its host bases must share one address";
}

TEST_F(FreshModule, UnloadDestroysTheAddInFirstThenRemovesRegistrationsNewestFirst)
{
    Ks::IAddIn* addIn = getIAddIn()();
    ASSERT_NE(addIn, nullptr);
    // Built after the add-in, so freed before it at unload; the add-in's
    // destruction must not need it.
    ASSERT_EQ(addIn->isSameOrDerivedFrom(Ks::IAddIn::interfaceId()), addIn);
    // Forgets loading and construction, so the list compared below holds teardown events alone.
    Ks::Journal::clear();

    unloadCompletely();

    const std::vector<Ks::JournalEvent> events = Ks::Journal::events();
    EXPECT_EQ(journalSteps(), teardownSteps);
    ASSERT_FALSE(events.empty());
    // The add-in is gone by now; its pointer serves only as an address to match against the
    // destruction event.
    EXPECT_EQ(events[0].subject, static_cast<const void*>(addIn));
}

TEST_F(FreshModule, ModuleWhoseAddInWasNeverAskedForMakesAndDestroysNone)
{
    // The journal is deliberately not cleared here: it spans load and unload, so a construction or
    // destruction at either end would show up in the list.
    unloadCompletely();

    EXPECT_EQ(journalSteps(),
              (std::vector<std::string>{
                  "register VudadiVIvizavIRAddIn", "register SoftSelectRadiusCommandInput",
                  "register SoftSelectRadiusManipulator", "unregister SoftSelectRadiusManipulator",
                  "unregister SoftSelectRadiusCommandInput", "unregister VudadiVIvizavIRAddIn"}));
}

// Each registered function is tried with its own identifier, its parent's, an unrelated one and
// none at all, to show which requests it grants and what it lists.
TEST_F(FreshModule, RegisteredQueryFunctionsAnswerForTheirOwnIdentifier)
{
    struct Registration {
        const char* name;
        Ks::InterfaceId parentId;
    };
    const Registration registrations[] = {
        {"VudadiVIvizavIRAddIn", Ks::IExtensionUIAddIn::interfaceId()},
        {"SoftSelectRadiusCommandInput", Ku::RealValueCommandInput::interfaceId()},
        {"SoftSelectRadiusManipulator", Ku::Manipulator::interfaceId()},
    };
    const Ks::InterfaceId stranger = Ks::UniqueString::find("NoClassHasThisInterface", true);

    for (const Registration& registration : registrations) {
        SCOPED_TRACE(registration.name);
        const Ks::InterfaceQueryFunction query = Ks::InterfaceRegister::lookup(registration.name);
        ASSERT_NE(query, nullptr);
        const Ks::InterfaceId own = Ks::UniqueString::find(registration.name, true);
        // Any address can stand for the object, since only pointers are compared; the query
        // function must hand it back without reading through it.
        int probe = 0;

        EXPECT_EQ(query(&probe, own, nullptr, false), &probe);
        // A matching identifier does not turn a null object into a result.
        EXPECT_EQ(query(nullptr, own, nullptr, false), nullptr);
        EXPECT_EQ(query(&probe, registration.parentId, nullptr, false), &probe);
        EXPECT_EQ(query(&probe, stranger, nullptr, false), nullptr);

        Ks::InterfaceIdList list;
        // With no identifier the function answers null and fills the list instead. The list holds
        // the parent alone, not the interface's own identifier.
        EXPECT_EQ(query(&probe, nullptr, &list, false), nullptr);
        EXPECT_EQ(list, Ks::InterfaceIdList{registration.parentId});
    }
}

TEST_F(FreshModule, ReloadedModuleStartsOverAndAgreesOnIdentifiers)
{
    Ks::IAddIn* firstAddIn = getIAddIn()();
    ASSERT_NE(firstAddIn, nullptr);
    // Taken while the add-in exists, because firstAddIn dangles after the unload. The identifier
    // is compared again later, so it must outlive the library that asked for it.
    const Ks::InterfaceId firstId = firstAddIn->getInterfaceId();
    unloadCompletely();

    ModuleLibrary again(KAVUDADI_MODULE_PATH);
    Ks::Journal::clear();
    auto* get = again.symbol<GetIAddInFunction>("GetIAddIn");
    ASSERT_NE(get, nullptr);
    Ks::IAddIn* secondAddIn = get();
    // A module that survived its unload would hand back its old add-in without
    // constructing one.
    EXPECT_EQ(journalSteps(), std::vector<std::string>{"addin-construct"});
    EXPECT_EQ(secondAddIn->getInterfaceId(), firstId);
    // Looking up with false ties the identifier to the name without asking for a new one.
    EXPECT_EQ(firstId, Ks::UniqueString::find("VudadiVIvizavIRAddIn", false));

    Ks::Journal::clear();
    // Unloaded explicitly so that the journal can be checked inside the test; the destructor then
    // finds a null handle.
    again.unload();
    EXPECT_EQ(journalSteps(), teardownSteps);
    EXPECT_FALSE(isMapped(KAVUDADI_MODULE_PATH));
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
