// RadiusFollower, the helper for a companion that follows its handle's input:
// what it passes on, and which change it says it was. The case that matters
// is two handles sharing one input, where the handle's own changing() alone
// takes the other handle's drag for a typed value.
#include "KaVudadiVIvizavIR/RadiusFollower.h"

#include "HostObjects.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/LinearManipulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

struct Heard {
    double value;
    RadiusChange change;
    bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& heard, std::ostream* out)
{
    static const char* const names[] = {"dragOfThisHandle", "dragOfAnotherHandle", "typed"};
    *out << heard.value << " " << names[static_cast<int>(heard.change)];
}

class RecordingFollower final : public RadiusFollower {
public:
    explicit RecordingFollower(SoftSelectRadiusManipulator* handle) : RadiusFollower(handle) {}

    std::vector<Heard> heard;
    int gone = 0;

private:
    void onRadiusChanged(double value, RadiusChange change) override
    {
        heard.push_back({value, change});
    }
    void onInputGone() override { ++gone; }
};

SoftSelectRadiusCommandInput* radiusIn(Ku::CommandInputSet& set)
{
    return SoftSelectRadiusCommandInput::make(&set, 2, nullptr, nullptr, true, nullptr);
}

SoftSelectRadiusManipulator* handle(const Ku::InteractiveCommandBase& command, std::size_t i)
{
    return dynamic_cast<SoftSelectRadiusManipulator*>(command.manipulators().at(i));
}

Ku::LinearManipulator* linear(SoftSelectRadiusManipulator* m) { return m; }

// Two inputs make two handles; binding the first to the second input makes
// them share it. Each follower must name a drag of its own handle, a drag of
// the other handle and a typed value for what they are.
TEST(RadiusFollower, TellsEachHandlesDragFromTheOthersAndFromATypedValue)
{
    Ku::InteractiveCommandBase command;
    radiusIn(command.commandInputs());
    SoftSelectRadiusCommandInput* shared = radiusIn(command.commandInputs());
    shared->maximumValue(100.0);
    ASSERT_EQ(command.requestManipulators(), 2u);
    SoftSelectRadiusManipulator* first = handle(command, 0);
    SoftSelectRadiusManipulator* second = handle(command, 1);
    first->commandInput(shared);

    RecordingFollower ofFirst(first);
    RecordingFollower ofSecond(second);
    EXPECT_EQ(ofFirst.input(), shared);
    EXPECT_EQ(ofSecond.manipulator(), second);

    linear(second)->dragTo(30.0);
    linear(first)->dragTo(250.0); // held at the maximum
    ASSERT_TRUE(shared->valueFromText("42"));

    EXPECT_EQ(ofFirst.heard, (std::vector<Heard>{{30.0, RadiusChange::dragOfAnotherHandle},
                                                 {100.0, RadiusChange::dragOfThisHandle},
                                                 {42.0, RadiusChange::typed}}));
    EXPECT_EQ(ofSecond.heard, (std::vector<Heard>{{30.0, RadiusChange::dragOfThisHandle},
                                                  {100.0, RadiusChange::dragOfAnotherHandle},
                                                  {42.0, RadiusChange::typed}}));
}

// Only value changes of the input followed reach the companion; an event of
// another kind does not.
TEST(RadiusFollower, PassesOnValueChangesOnly)
{
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* radius = radiusIn(command.commandInputs());
    command.requestManipulators();
    RecordingFollower follower(handle(command, 0));

    Ku::CommandInputEvent other(radius);
    EXPECT_EQ(Ku::CommandInputEventSource::get()->deliver(other), 2u);
    Ku::CommandInputValueChangeEvent change(radius);
    Ku::CommandInputEventSource::get()->deliver(change);
    EXPECT_EQ(follower.heard, (std::vector<Heard>{{radius->value(), RadiusChange::typed}}));
}

// An unbound handle has nothing to follow; a followed input that goes is
// dropped, and the follower hears of it once.
TEST(RadiusFollower, FollowsNothingUnboundAndDropsAnInputThatGoes)
{
    Ku::InteractiveCommandBase command;
    OwnedObject<SoftSelectRadiusManipulator> unbound(
        SoftSelectRadiusManipulator::make(&command, 0, 350));
    RecordingFollower idle(unbound.get());
    EXPECT_EQ(idle.input(), nullptr);

    auto elsewhere = std::make_unique<Ku::CommandInputSet>(nullptr);
    SoftSelectRadiusCommandInput* radius = radiusIn(*elsewhere);
    unbound->commandInput(radius);
    RecordingFollower follower(unbound.get());
    ASSERT_EQ(follower.input(), radius);
    const RecordingFollower* site = &follower;
    EXPECT_TRUE(Ku::CommandInputEventSource::get()->subscribed(site, radius));

    unbound->commandInput(nullptr);
    elsewhere.reset();
    EXPECT_EQ(follower.input(), nullptr);
    EXPECT_EQ(follower.gone, 1);
    EXPECT_EQ(idle.gone, 0);
    EXPECT_TRUE(follower.heard.empty());
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
