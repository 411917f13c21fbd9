// Allocation-failure sweeps of the module's one-time creations: the interface
// identifiers, the interface-id lists, the add-in and the companion registry.
//
// A one-time creation happens once per module instance, so every round runs in
// a forked child that loads the module by path, reaches the function by its
// exported name, makes the call with one allocation failing, and unloads the
// module again. A failed creation must be undone: nothing stays allocated, and
// the next call in the same instance creates it with the right answer.
#include "AllocationSweep.h"
#include "CountingAllocator.h"
#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "Ks/AddIn.h"
#include "Ks/UniqueString.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"
#include "ModuleLibrary.h"
#include "ModuleSymbols.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace KaVudadiVIvizavIR::testing {
namespace {

using IdFunction = Ks::InterfaceId();
using IdsFunction = const Ks::InterfaceIdList&();
using AddInFunction = Ks::IAddIn*();
using RegistryFunction = CompanionClassFactoryForSoftSelectRadiusManipulator*();

using namespace symbols;

// One instance of the module in a round, and what the checks compare with.
struct LoadedModule {
    std::optional<ModuleLibrary> library;
    Ks::IAddIn* addIn = nullptr;

    void load(SweepRound& round, bool withAddIn)
    {
        round.expect(!isLoaded(KAVUDADI_MODULE_PATH),
                     "the module was already loaded, so the round is not fresh");
        library.emplace(KAVUDADI_MODULE_PATH);
        if (withAddIn) {
            auto* getAddIn = library->symbol<AddInFunction>("GetIAddIn");
            round.expect(getAddIn != nullptr, "GetIAddIn is not exported");
            addIn = getAddIn != nullptr ? getAddIn() : nullptr;
        }
    }

    template <class Function>
    Function* function(const char* name) const
    {
        return library->symbol<Function>(name);
    }

    void unload()
    {
        addIn = nullptr;
        library.reset();
    }
};

// A one-time creation: `call` makes the first (or a later) call and keeps its
// answer; `answerIsRight` judges the kept answer. Both run in the child.
struct OneTimeCreation {
    const char* label;
    // Whether the creation allocates at all; its sweep must then inject failures.
    bool allocates;
    bool needsAddIn;
    // The bare class name whose identifier the call interns, or null.
    const char* internedName;
    std::function<void(LoadedModule&)> call;
    std::function<bool(LoadedModule&)> answerIsRight;
};

// What every call keeps: the last answer.
struct Answer {
    Ks::InterfaceId id = nullptr;
    const Ks::InterfaceIdList* ids = nullptr;
    const void* object = nullptr;
};
Answer answer;

Ks::InterfaceIdList ownThenParent(Ks::InterfaceId own, const Ks::InterfaceIdList& parent)
{
    Ks::InterfaceIdList ids{own};
    ids.insert(ids.end(), parent.begin(), parent.end());
    return ids;
}

Ks::InterfaceId interned(const char* name) { return Ks::UniqueString::find(name, false); }

OneTimeCreation interfaceIdOf(const char* label, const char* name, const char* symbol)
{
    return {label,
            true,
            false,
            name,
            [symbol](LoadedModule& m) { answer.id = m.function<IdFunction>(symbol)(); },
            [name](LoadedModule&) { return answer.id != nullptr && answer.id == interned(name); }};
}

OneTimeCreation interfaceIdsOf(const char* label, const char* name, const char* symbol,
                               const Ks::InterfaceIdList& (*parentIds)())
{
    return {label,
            true,
            false,
            nullptr,
            [symbol](LoadedModule& m) { answer.ids = &m.function<IdsFunction>(symbol)(); },
            [name, parentIds](LoadedModule&) {
                return answer.ids != nullptr &&
                       *answer.ids == ownThenParent(interned(name), parentIds());
            }};
}

const OneTimeCreation creations[] = {
    interfaceIdOf("CommandInputInterfaceId", "SoftSelectRadiusCommandInput", inputInterfaceId),
    interfaceIdOf("ManipulatorInterfaceId", "SoftSelectRadiusManipulator", manipulatorInterfaceId),
    {"AddInInterfaceId", true, true, "VudadiVIvizavIRAddIn",
     [](LoadedModule& m) { answer.id = m.addIn->getInterfaceId(); },
     [](LoadedModule&) {
         return answer.id != nullptr && answer.id == interned("VudadiVIvizavIRAddIn");
     }},
    interfaceIdsOf("CommandInputInterfaceIds", "SoftSelectRadiusCommandInput", inputInterfaceIds,
                   &Ku::RealValueCommandInput::staticInterfaceIds),
    interfaceIdsOf("ManipulatorInterfaceIds", "SoftSelectRadiusManipulator",
                   manipulatorInterfaceIds, &Ku::Manipulator::staticInterfaceIds),
    // The add-in's list is protected and not exported; isSameOrDerivedFrom
    // builds it on first use.
    {"AddInInterfaceIds", true, true, nullptr,
     [](LoadedModule& m) {
         answer.object = m.addIn->isSameOrDerivedFrom(Ks::IAddIn::interfaceId());
     },
     [](LoadedModule& m) {
         return answer.object == m.addIn &&
                m.addIn->isSameOrDerivedFrom(interned("VudadiVIvizavIRAddIn")) == m.addIn &&
                m.addIn->isSameOrDerivedFrom(Ks::IExtensionUIAddIn::interfaceId()) == m.addIn;
     }},
    {"AddIn", false, false, nullptr,
     [](LoadedModule& m) { answer.object = m.function<AddInFunction>("GetIAddIn")(); },
     [](LoadedModule& m) {
         return answer.object != nullptr &&
                answer.object == m.function<AddInFunction>("GetIAddIn")();
     }},
    {"CompanionRegistry", false, false, nullptr,
     [](LoadedModule& m) { answer.object = m.function<RegistryFunction>(registryGet)(); },
     [](LoadedModule& m) {
         return answer.object != nullptr &&
                answer.object == m.function<RegistryFunction>(registryGet)();
     }},
};

class OneTimeCreationSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OneTimeCreationSweep, FailedCreationIsUndoneAndTheNextCallCreatesIt)
{
    const OneTimeCreation& creation = creations[GetParam()];
    // The host's own first-use state (its intern table, its classes' lists)
    // outlives every round, so it must exist before counting starts.
    Ks::UniqueString::find("AllocationSweepWarmUp", true);
    Ku::RealValueCommandInput::staticInterfaceIds();
    Ku::Manipulator::staticInterfaceIds();
    Ks::IExtensionUIAddIn::staticInterfaceIds();
    ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));

    // An identifier's text is interned by the host for good the first time; the
    // sweep then sees the interning fail too, and rounds keep what the retry
    // interned.
    const bool internsForTheFirstTime =
        creation.internedName != nullptr && interned(creation.internedName) == nullptr;

    LoadedModule module;
    SweepSteps steps;
    steps.prepare = [&](SweepRound& round) {
        module.load(round, creation.needsAddIn);
        answer = Answer{};
    };
    steps.attempt = [&] { creation.call(module); };
    steps.afterFailure = [&](SweepRound& round) {
        if (internsForTheFirstTime)
            round.expect(interned(creation.internedName) == nullptr,
                         "a failed creation left its name interned");
        round.expectSucceeds([&] { creation.call(module); }, "the call after a failure threw");
        round.expect(creation.answerIsRight(module), "the call after a failure answered wrongly");
    };
    steps.afterSuccess = [&](SweepRound& round) {
        round.expect(creation.answerIsRight(module), "the first call answered wrongly");
        const AllocationTally tally;
        creation.call(module);
        round.expect(tally.allocations() == 0, "a call after the creation allocated");
    };
    steps.cleanUp = [&] { module.unload(); };

    SweepOptions options;
    options.freshProcessPerRound = true;
    options.rehearse = !internsForTheFirstTime;
    options.roundMustBalance = !internsForTheFirstTime;
    const SweepReport report = sweepAllocationFailures(steps, options);
    EXPECT_TRUE(report.clean()) << report.describe();
    // Without injected failures the rounds were not fresh and proved nothing.
    if (creation.allocates) {
        EXPECT_GT(report.failuresInjected(), 0u) << report.describe();
    }
    EXPECT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));
}

INSTANTIATE_TEST_SUITE_P(Creations, OneTimeCreationSweep,
                         ::testing::Range<std::size_t>(0, std::size(creations)),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::string(creations[param.param].label);
                         });

} // namespace
} // namespace KaVudadiVIvizavIR::testing
