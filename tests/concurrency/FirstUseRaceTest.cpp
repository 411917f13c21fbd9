// The module's process-wide objects (the add-in, the interface identifiers,
// the interface-id lists and the companion registry) are made by thread-safe
// one-time initialisation. These tests race the first use of each of them on a
// fresh instance of the module, round after round, and unload the module after
// every round, so each round sees the very first call again.
//
// The module is loaded by path, never linked, so that every round really
// starts from a module whose statics do not exist yet.
#include "FirstUseRace.h"
#include "HostObjects.h"
#include "ModuleLibrary.h"
#include "ModuleSymbols.h"

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include "Ks/AddIn.h"
#include "Ks/InterfaceId.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ku/Command.h"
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
#include <utility>
#include <vector>

namespace {

using namespace KaVudadiVIvizavIR::testing;

constexpr std::size_t threadCount = 8;
constexpr int roundCount = 50;

using AddInEntry = Ks::IAddIn*();
using IdentifierEntry = Ks::InterfaceId();
using ListEntry = const Ks::InterfaceIdList&();
using Registry = KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator;
using RegistryEntry = Registry*();
using GetCreators = Registry::CreatorList (Registry::*)() const;
using Manipulator = KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
using MakeManipulator = Manipulator*(Ku::InteractiveCommandBase*, int, int);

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

// What each thread saw of a published object: where it is, and what it read
// through that address. Reading through it is what lets a thread checker see a
// publication that does not order the object's creation before the read.
template <class Object, class Contents>
struct Sighting {
    const Object* address = nullptr;
    Contents contents{};
};

template <class Object, class Contents>
std::vector<const Object*> addressesOf(const std::vector<Sighting<Object, Contents>>& sightings)
{
    std::vector<const Object*> addresses;
    for (const auto& sighting : sightings)
        addresses.push_back(sighting.address);
    return addresses;
}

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
        // The host interns the identifier's text once per process, so only the
        // first round can show a thread reading it without the interning
        // ordered before. Every other thread starts a moment late, to find the
        // identifier published and read it on the fast path; the count is
        // relaxed so that it orders nothing between the threads.
        std::atomic<std::size_t> arrivals{0};
        const auto sightings = raceFirstUse(threadCount, [interfaceId, &arrivals] {
            if (arrivals.fetch_add(1, std::memory_order_relaxed) % 2 == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Ks::InterfaceId id = interfaceId();
            return Sighting<Ks::UniqueString, std::string>{id, id != nullptr ? id->text() : ""};
        });
        const FirstUseVerdict verdict = judge(addressesOf(sightings));
        EXPECT_TRUE(verdict.sound()) << name << "::interfaceId: " << describe(verdict);
        EXPECT_EQ(sightings.front().address, Ks::UniqueString::find(name, false))
            << name << " is not the host's interned name";
        for (std::size_t i = 0; i < sightings.size(); ++i)
            EXPECT_EQ(sightings[i].contents, name)
                << name << "::interfaceId's text as thread " << i << " read it";
    }

    void raceList(const char* symbol, const char* name, const Ks::InterfaceIdList& parentList)
    {
        auto* staticInterfaceIds = require<ListEntry>(m_library, symbol);
        const auto sightings = raceFirstUse(threadCount, [staticInterfaceIds] {
            const Ks::InterfaceIdList& list = staticInterfaceIds();
            return Sighting<Ks::InterfaceIdList, Ks::InterfaceIdList>{&list, list};
        });
        const FirstUseVerdict verdict = judge(addressesOf(sightings));
        EXPECT_TRUE(verdict.sound()) << name << "::staticInterfaceIds: " << describe(verdict);

        Ks::InterfaceIdList expected{Ks::UniqueString::find(name, false)};
        expected.insert(expected.end(), parentList.begin(), parentList.end());
        for (std::size_t i = 0; i < sightings.size(); ++i)
            EXPECT_EQ(sightings[i].contents, expected)
                << name << "::staticInterfaceIds as thread " << i << " saw it";
    }

    // isSameOrDerivedFrom() on a manipulator made before the race: in the
    // rounds where it comes first, it is what creates the class's list.
    void raceIsSameOrDerivedFrom()
    {
        auto* make = require<MakeManipulator>(m_library, symbols::manipulatorMakeForCommand);
        Ku::InteractiveCommandBase command;
        const OwnedObject<Manipulator> manipulator(make(&command, 0, 350));
        const Ks::Object* object = manipulator.get();
        const Ks::InterfaceId parent = Ku::Manipulator::interfaceId();
        const Ks::InterfaceId stranger = Ks::UniqueString::find("NoClassHasThisInterface", true);
        const auto answers = raceFirstUse(threadCount, [object, parent, stranger] {
            return std::pair{object->isSameOrDerivedFrom(parent),
                             object->isSameOrDerivedFrom(stranger)};
        });
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].first, static_cast<void*>(manipulator.get()))
                << "SoftSelectRadiusManipulator::isSameOrDerivedFrom(Manipulator), thread " << i;
            EXPECT_EQ(answers[i].second, nullptr)
                << "SoftSelectRadiusManipulator::isSameOrDerivedFrom(a stranger), thread " << i;
        }
    }

    void raceRegistry()
    {
        auto* get = require<RegistryEntry>(m_library, symbols::registryGet);
        const auto getCreators =
            m_library.memberFunction<GetCreators>(symbols::registryGetCreators);
        if (getCreators == nullptr)
            throw std::runtime_error(std::string("the module does not export ") +
                                     symbols::registryGetCreators);
        const auto sightings = raceFirstUse(threadCount, [get, getCreators] {
            const Registry* registry = get();
            return Sighting<Registry, std::size_t>{
                registry, registry != nullptr ? (registry->*getCreators)().size() : 0};
        });
        const FirstUseVerdict verdict = judge(addressesOf(sightings));
        EXPECT_TRUE(verdict.sound()) << "registry get: " << describe(verdict);
        for (std::size_t i = 0; i < sightings.size(); ++i)
            EXPECT_EQ(sightings[i].contents, 0u)
                << "creators in the fresh registry as thread " << i << " read them";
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
            [&] { module.raceIsSameOrDerivedFrom(); },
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
