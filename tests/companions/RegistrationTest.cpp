// The registration helper, for each way a creator can be given: as a
// std::function, as a callable small enough for std::function's own storage
// (held there beside its tag, so copying it allocates nothing), and as a
// callable too large for it. Whichever way, every run of companion creation
// works on its own copies: creators added or removed during a run do not
// affect it, and every call goes to a fresh copy of the creator.
#include "CompanionTestSupport.h"

#include "Ku/Command.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

enum class Given { asStdFunction, asSmallCallable, asLargeCallable };

std::ostream& operator<<(std::ostream& out, Given given)
{
    switch (given) {
    case Given::asStdFunction:
        return out << "AsStdFunction";
    case Given::asSmallCallable:
        return out << "AsSmallCallable";
    case Given::asLargeCallable:
        return out << "AsLargeCallable";
    }
    return out << "?";
}

// A callable made too large for std::function's own storage.
template <class Callable>
struct Padded {
    Callable callable;
    std::array<const void*, 3> padding{};
    CompanionRef operator()(SoftSelectRadiusManipulator* manipulator)
    {
        return callable(manipulator);
    }
};

// Registers `callable` the way the test's parameter says.
template <class Callable>
std::unique_ptr<CompanionCreatorRegistration> registerAs(Given given, Callable callable)
{
    switch (given) {
    case Given::asStdFunction:
        return std::make_unique<CompanionCreatorRegistration>(Creator(callable));
    case Given::asSmallCallable:
        return std::make_unique<CompanionCreatorRegistration>(callable);
    case Given::asLargeCallable:
        return std::make_unique<CompanionCreatorRegistration>(Padded<Callable>{callable});
    }
    return nullptr;
}

// What the creators saw. The small creators capture nothing or one value, so
// that they stay small; they reach the test's state through these.
std::vector<int>& calls()
{
    static std::vector<int> seen;
    return seen;
}

struct DuringRun {
    Given given;
    std::unique_ptr<CompanionCreatorRegistration> removed;
    std::unique_ptr<CompanionCreatorRegistration> added;
};
DuringRun* duringRun = nullptr;

class Registration : public ::testing::TestWithParam<Given> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Factory::get()->getCreators().empty());
        calls().clear();
    }
    void TearDown() override
    {
        manipulators.clear();
        EXPECT_TRUE(Factory::get()->getCreators().empty()) << "a registration was left behind";
    }

    SoftSelectRadiusManipulator* make()
    {
        manipulators.emplace_back(SoftSelectRadiusManipulator::make(&command, 0, 350));
        return manipulators.back().get();
    }

    Ku::InteractiveCommandBase command;
    std::vector<ManipulatorPtr> manipulators;
};

TEST_P(Registration, EachCallGoesToAFreshCopyOfTheCreator)
{
    const auto registration =
        registerAs(GetParam(), [counter = 0](SoftSelectRadiusManipulator*) mutable {
            calls().push_back(counter++);
            return CompanionRef(); // keeps the list short, so every run calls again
        });
    SoftSelectRadiusManipulator* first = make();
    SoftSelectRadiusManipulator* second = make();
    // Two runs for the first manipulator, one for the second.
    auto& queue = first->deferredCallbacks();
    ASSERT_EQ(queue.size(), 1u);
    queue.push_back(queue.front());
    EXPECT_EQ(first->runDeferredCallbacks(), 2u);
    second->runDeferredCallbacks();
    EXPECT_EQ(calls(), (std::vector<int>{0, 0, 0}));
}

// The first creator removes the second and adds a third while the run is on:
// the run still calls the second, from its own copy (the removed registration
// and what it held are gone by then), and not the third; the next run sees
// the change.
TEST_P(Registration, CreatorsAddedOrRemovedDuringARunDoNotAffectThatRun)
{
    DuringRun stage{GetParam(), nullptr, nullptr};
    duringRun = &stage;
    const auto first = registerAs(GetParam(), [](SoftSelectRadiusManipulator*) {
        calls().push_back(1);
        duringRun->removed.reset();
        if (!duringRun->added)
            duringRun->added =
                registerAs(duringRun->given, [tag = 3](SoftSelectRadiusManipulator*) {
                    calls().push_back(tag);
                    return CompanionRef();
                });
        return CompanionRef();
    });
    stage.removed = registerAs(GetParam(), [tag = 2](SoftSelectRadiusManipulator*) {
        calls().push_back(tag);
        return CompanionRef::create<CountedCompanion>(tag);
    });

    SoftSelectRadiusManipulator* manipulator = make();
    manipulator->runDeferredCallbacks();
    EXPECT_EQ(calls(), (std::vector<int>{1, 2})) << "the run saw the live list";
    ASSERT_EQ(manipulator->companions().size(), 1u);
    EXPECT_EQ(tagOf(manipulator->companions()[0]), 2);

    calls().clear();
    make()->runDeferredCallbacks();
    EXPECT_EQ(calls(), (std::vector<int>{1, 3}));
    manipulators.clear();
    stage.added.reset();
    duringRun = nullptr;
}

TEST_P(Registration, UnregisteringRemovesExactlyItsOwnEntry)
{
    auto tagged = [](int tag) {
        return [tag](SoftSelectRadiusManipulator*) {
            calls().push_back(tag);
            return CompanionRef();
        };
    };
    const auto first = registerAs(GetParam(), tagged(1));
    auto second = registerAs(GetParam(), tagged(2));
    const auto third = registerAs(GetParam(), tagged(3));
    second.reset();
    make()->runDeferredCallbacks();
    EXPECT_EQ(calls(), (std::vector<int>{1, 3}));
}

INSTANTIATE_TEST_SUITE_P(Creators, Registration,
                         ::testing::Values(Given::asStdFunction, Given::asSmallCallable,
                                           Given::asLargeCallable),
                         [](const auto& testInfo) {
                             std::ostringstream name;
                             name << testInfo.param;
                             return name.str();
                         });

// A null function pointer is an empty creator, as std::function makes it: the
// run raises the empty-call error when it reaches it.
TEST(RegistrationOfANullFunction, IsAnEmptyCreator)
{
    Ku::InteractiveCommandBase command;
    CompanionRef (*none)(SoftSelectRadiusManipulator*) = nullptr;
    const CompanionCreatorRegistration registration(none);
    ASSERT_EQ(Factory::get()->getCreators().size(), 1u);
    ManipulatorPtr manipulator(SoftSelectRadiusManipulator::make(&command, 0, 350));
    EXPECT_THROW(manipulator->runDeferredCallbacks(), std::bad_function_call);
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
