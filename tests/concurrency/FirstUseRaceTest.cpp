// The module's process-wide objects (the add-in, the interface identifiers,
// the interface-id lists and the companion registry) are made by thread-safe
// one-time initialisation. These tests race the first use of each of them on a
// fresh instance of the module, round after round, and unload the module after
// every round, so each round sees the very first call again.
//
// The module is loaded by path, never linked, so that every round really
// starts from a module whose statics do not exist yet.
#include "FirstUseRace.h"
#include "ModuleLibrary.h"
#include "ModuleSymbols.h"

#include "Ks/AddIn.h"
#include "Ks/InterfaceId.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KaVudadiVIvizavIR {
class CompanionClassFactoryForSoftSelectRadiusManipulator;
}

namespace {

using namespace KaVudadiVIvizavIR::testing;

constexpr std::size_t threadCount = 8;
constexpr int roundCount = 50;

using AddInEntry = Ks::IAddIn*();
using IdentifierEntry = Ks::InterfaceId();
using ListEntry = const Ks::InterfaceIdList&();
using RegistryEntry = KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator*();

namespace symbols = KaVudadiVIvizavIR::testing::symbols;

template <class Function>
Function* require(const ModuleLibrary& library, const char* name)
{
    Function* function = library.symbol<Function>(name);
    if (function == nullptr)
        throw std::runtime_error(std::string("the module does not export ") + name);
    return function;
}

std::vector<const void*> journalledSubjects(const std::string& kind)
{
    std::vector<const void*> subjects;
    for (const Ks::JournalEvent& event : Ks::Journal::events())
        if (event.kind == kind)
            subjects.push_back(event.subject);
    return subjects;
}

std::string describe(const FirstUseVerdict& verdict)
{
    return std::to_string(verdict.constructions) + " construction(s), " +
           std::to_string(verdict.distinctAddresses) + " distinct address(es)" +
           (verdict.sawNull ? ", a null among them" : "");
}

// What a thread saw of an interface-id list: where it is and what it held.
struct ListSighting {
    const Ks::InterfaceIdList* address = nullptr;
    Ks::InterfaceIdList contents;
};

// One fresh instance of the module and the races run against it.
class ModuleRound {
public:
    ModuleRound() : m_library(KAVUDADI_MODULE_PATH) {}

    void raceAddIn()
    {
        auto* getAddIn = require<AddInEntry>(m_library, "GetIAddIn");
        const auto addresses = raceFirstUse(threadCount, [getAddIn] { return getAddIn(); });
        const auto constructions = journalledSubjects("addin-construct");
        const FirstUseVerdict verdict = judge(addresses, constructions.size());
        EXPECT_TRUE(verdict.sound()) << "GetIAddIn: " << describe(verdict);
        if (verdict.sound()) {
            EXPECT_EQ(constructions.front(), addresses.front())
                << "the add-in constructed is not the one handed out";
        }
        m_addIn = addresses.front();
    }

    void raceIdentifier(const char* symbol, const char* name)
    {
        auto* interfaceId = require<IdentifierEntry>(m_library, symbol);
        const auto ids = raceFirstUse(threadCount, [interfaceId] { return interfaceId(); });
        const FirstUseVerdict verdict = judge(ids);
        EXPECT_TRUE(verdict.sound()) << name << "::interfaceId: " << describe(verdict);
        EXPECT_EQ(ids.front(), Ks::UniqueString::find(name, false))
            << name << " is not the host's interned name";
    }

    void raceList(const char* symbol, const char* name, const Ks::InterfaceIdList& parentList)
    {
        auto* staticInterfaceIds = require<ListEntry>(m_library, symbol);
        const auto sightings = raceFirstUse(threadCount, [staticInterfaceIds] {
            const Ks::InterfaceIdList& list = staticInterfaceIds();
            return ListSighting{&list, list};
        });
        std::vector<const Ks::InterfaceIdList*> addresses;
        for (const ListSighting& sighting : sightings)
            addresses.push_back(sighting.address);
        const FirstUseVerdict verdict = judge(addresses);
        EXPECT_TRUE(verdict.sound()) << name << "::staticInterfaceIds: " << describe(verdict);

        Ks::InterfaceIdList expected{Ks::UniqueString::find(name, false)};
        expected.insert(expected.end(), parentList.begin(), parentList.end());
        for (std::size_t i = 0; i < sightings.size(); ++i)
            EXPECT_EQ(sightings[i].contents, expected)
                << name << "::staticInterfaceIds as thread " << i << " saw it";
    }

    void raceRegistry()
    {
        auto* get = require<RegistryEntry>(m_library, symbols::registryGet);
        const auto registries = raceFirstUse(threadCount, [get] { return get(); });
        const FirstUseVerdict verdict = judge(registries);
        EXPECT_TRUE(verdict.sound()) << "registry get: " << describe(verdict);
    }

    // Unloads the module and checks that it is really gone and took its add-in
    // with it.
    void unload()
    {
        m_library.unload();
        EXPECT_FALSE(isLoaded(KAVUDADI_MODULE_PATH)) << "the loader still holds the module";
        EXPECT_FALSE(isMapped(KAVUDADI_MODULE_PATH)) << "the module is still mapped";
        const auto destructions = journalledSubjects("addin-destruct");
        ASSERT_EQ(destructions.size(), 1u) << "the add-in is not destroyed exactly once at unload";
        EXPECT_EQ(destructions.front(), m_addIn);
    }

private:
    ModuleLibrary m_library;
    const void* m_addIn = nullptr;
};

TEST(FirstUseRace, EveryProcessWideObjectIsMadeOnceAndSharedByAllThreads)
{
    ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH)) << "this test must start without the module";
    for (int round = 0; round < roundCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Ks::ScopedJournal journal;
        ModuleRound module;
        // The first use of each object comes first in some round: a list
        // raced before its identifier also races the identifier's creation.
        std::vector<std::function<void()>> races{
            [&] { module.raceAddIn(); },
            [&] {
                module.raceIdentifier(symbols::inputInterfaceId, "SoftSelectRadiusCommandInput");
            },
            [&] {
                module.raceList(symbols::inputInterfaceIds, "SoftSelectRadiusCommandInput",
                                Ku::RealValueCommandInput::staticInterfaceIds());
            },
            [&] { module.raceRegistry(); },
            [&] {
                module.raceIdentifier(symbols::manipulatorInterfaceId,
                                      "SoftSelectRadiusManipulator");
            },
            [&] {
                module.raceList(symbols::manipulatorInterfaceIds, "SoftSelectRadiusManipulator",
                                Ku::Manipulator::staticInterfaceIds());
            },
        };
        std::rotate(races.begin(), races.begin() + round % static_cast<int>(races.size()),
                    races.end());
        for (const auto& race : races)
            race();
        module.unload();
        if (::testing::Test::HasFailure())
            break;
    }
}

// ---- the harness can fail -------------------------------------------------

// A lazily made object whose check and act are separate steps with a pause in
// between, as in a hand-rolled "if (!p) p = new X". The accesses are relaxed
// atomics, so the fault is in the logic alone and no data race is reported:
// the harness, not a sanitizer, has to notice it.
class UnguardedLazyObject {
public:
    const int* get()
    {
        if (m_instance.load(std::memory_order_relaxed) == nullptr) {
            // Wide enough that a second thread passes the check before the
            // first one stores, even when a loaded machine starts the threads
            // one after another.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int made = m_constructions.fetch_add(1, std::memory_order_relaxed);
            m_instance.store(&m_storage[static_cast<std::size_t>(made)], std::memory_order_relaxed);
        }
        return m_instance.load(std::memory_order_relaxed);
    }
    std::size_t constructions() const
    {
        return static_cast<std::size_t>(m_constructions.load(std::memory_order_relaxed));
    }

private:
    std::atomic<const int*> m_instance{nullptr};
    std::atomic<int> m_constructions{0};
    std::array<int, threadCount> m_storage{};
};

TEST(FirstUseRace, HarnessCatchesUnguardedLazyInitialisation)
{
    int unsoundRounds = 0;
    for (int round = 0; round < roundCount; ++round) {
        UnguardedLazyObject object;
        const auto addresses = raceFirstUse(threadCount, [&object] { return object.get(); });
        if (!judge(addresses, object.constructions()).sound())
            ++unsoundRounds;
    }
    EXPECT_GT(unsoundRounds, 0) << "the harness never noticed a second construction";
}

// The same harness passes a correct one-time initialisation, so the control
// above fails for the fault, not for the harness.
TEST(FirstUseRace, HarnessAcceptsCallOnce)
{
    for (int round = 0; round < roundCount; ++round) {
        std::atomic<std::size_t> constructions{0};
        std::once_flag once;
        int value = 0;
        const auto addresses = raceFirstUse(threadCount, [&] {
            std::call_once(once, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++constructions;
            });
            return &value;
        });
        const FirstUseVerdict verdict = judge(addresses, constructions.load());
        ASSERT_TRUE(verdict.sound()) << describe(verdict);
    }
}

} // namespace
