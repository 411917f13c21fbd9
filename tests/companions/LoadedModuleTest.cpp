// The registry and companion creation in modules loaded by path, as the host
// loads them. This executable does not link the module: it reaches the
// module's exported functions by their decorated names, so every load here
// starts a fresh instance of the module in which get() has never run.
#include "FirstUseRace.h"
#include "HostObjects.h"
#include "ModuleLibrary.h"
#include "ModuleSymbols.h"

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/Object.h"
#include "Ku/Command.h"
#include "Ku/ScCompanionBase.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

using Factory = CompanionClassFactoryForSoftSelectRadiusManipulator;
using GetFunction = Factory*();
using MakeFunction = SoftSelectRadiusManipulator*(Ku::InteractiveCommandBase*, int, int);

constexpr const char* getName = symbols::registryGet;
constexpr const char* makeName = symbols::manipulatorMakeForCommand;

// Checks that a decorated name spells the declaration we mean, so that a typo
// fails as a wrong name rather than as a missing export.
std::string demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 ? std::string(text.get()) : std::string();
}

using ManipulatorPtr = OwnedObject<SoftSelectRadiusManipulator>;

template <class Function>
Function* requireSymbol(const ModuleLibrary& library, const char* name)
{
    Function* function = library.symbol<Function>(name);
    if (function == nullptr)
        ADD_FAILURE() << library.path() << " does not export " << demangled(name);
    return function;
}

TEST(LoadedModule, DecoratedNamesSpellTheExportedOperations)
{
    EXPECT_EQ(demangled(getName),
              "KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator::get()");
    EXPECT_EQ(demangled(makeName), "KaVudadiVIvizavIR::SoftSelectRadiusManipulator::make("
                                   "Ku::InteractiveCommandBase*, int, int)");
}

TEST(LoadedModule, ThreadsCallingGetFirstAtOnceAllReceiveOneRegistry)
{
    constexpr std::size_t threadCount = 16;
    // Each round loads a fresh module, so each round races a first creation.
    for (int round = 0; round < 4; ++round) {
        ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH)) << "round " << round;
        ModuleLibrary module(KAVUDADI_MODULE_PATH);
        GetFunction* get = requireSymbol<GetFunction>(module, getName);
        ASSERT_NE(get, nullptr);

        const std::vector<Factory*> received = raceFirstUse(threadCount, get);

        ASSERT_NE(received[0], nullptr);
        for (std::size_t i = 1; i < threadCount; ++i)
            EXPECT_EQ(received[i], received[0]) << "round " << round << ", thread " << i;
        EXPECT_EQ(get(), received[0]);

        module.unload();
        EXPECT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));
        EXPECT_FALSE(isMapped(KAVUDADI_MODULE_PATH));
    }
}

std::string addressText(const void* address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

TEST(LoadedModule, ExampleCompanionModuleAddsOneReadoutPerManipulatorUntilUnloaded)
{
    ASSERT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));
    ASSERT_FALSE(isLoaded(KAVUDADI_COMPANION_MODULE_PATH));
    ModuleLibrary module(KAVUDADI_MODULE_PATH);
    MakeFunction* make = requireSymbol<MakeFunction>(module, makeName);
    ASSERT_NE(make, nullptr);
    Ku::InteractiveCommandBase command;

    ModuleLibrary companionModule(KAVUDADI_COMPANION_MODULE_PATH);
    {
        ManipulatorPtr manipulator(make(&command, 0, 350));
        ASSERT_EQ(manipulator->runDeferredCallbacks(), 1u);
        ASSERT_EQ(manipulator->companions().size(), 1u);
        auto* companion =
            dynamic_cast<Ku::ScCompanionBase*>(manipulator->companions()[0].get(false));
        ASSERT_NE(companion, nullptr);
        EXPECT_EQ(companion->refCount(), 1);
        const std::string description = companion->description();
        EXPECT_NE(description.find(addressText(manipulator.get())), std::string::npos)
            << description;
        EXPECT_NE(description.find("axis 0, length 350"), std::string::npos) << description;
    }

    // Unloading the example module takes its creator out of the registry.
    companionModule.unload();
    EXPECT_FALSE(isLoaded(KAVUDADI_COMPANION_MODULE_PATH));
    EXPECT_FALSE(isMapped(KAVUDADI_COMPANION_MODULE_PATH));
    {
        ManipulatorPtr manipulator(make(&command, 0, 350));
        EXPECT_EQ(manipulator->runDeferredCallbacks(), 1u);
        EXPECT_TRUE(manipulator->companions().empty());
    }

    module.unload();
    EXPECT_FALSE(isLoaded(KAVUDADI_MODULE_PATH));
    EXPECT_FALSE(isMapped(KAVUDADI_MODULE_PATH));
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
