// A whole soft-select radius session on real host objects: a command makes the
// input, asks for manipulators, the user drags and types, and the command ends.
#include "InputTestSupport.h"

#include "Ks/Units/ComplexUnit.h"
#include "Ku/Info.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

TEST(SoftSelectRadiusSession, DragAndTypedValuesStayInStepUntilTheCommandEnds)
{
    Ks::Units::ComplexUnit millimetres("mm");
    Ku::Info info{"Radius", "How far the soft selection reaches"};
    auto command = std::make_unique<Ku::InteractiveCommandBase>();

    SoftSelectRadiusCommandInput* radius = SoftSelectRadiusCommandInput::make(
        &command->commandInputs(), 2, &info, &millimetres, true, nullptr);
    radius->minimumValue(0.5);
    radius->maximumValue(100.0);
    radius->value(10.0, false);
    ASSERT_TRUE(radius->valid());

    ASSERT_EQ(command->requestManipulators(), 1u);
    auto* handle = dynamic_cast<SoftSelectRadiusManipulator*>(command->manipulators()[0]);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->commandInput(), radius);

    // Dragging past the maximum: the handle is held at the limit and the input
    // takes the same number.
    handle->dragTo(250.0);
    EXPECT_EQ(handle->distance(), 100.0);
    EXPECT_EQ(radius->value(), 100.0);
    EXPECT_TRUE(radius->valid());

    {
        Ks::ScopedJournal journal;
        ASSERT_TRUE(radius->valueFromText("42"));
        EXPECT_EQ(recorded({"value", "distance"}),
                  (std::vector<Recorded>{valueCall(radius, 42.0), distanceCall(handle, 42.0)}));
    }
    EXPECT_EQ(handle->distance(), 42.0);

    EXPECT_FALSE(radius->valueFromText("forty"));
    EXPECT_FALSE(radius->valid());
    EXPECT_EQ(handle->distance(), 42.0);

    // A drag makes the input valid again.
    handle->dragTo(0.1);
    EXPECT_EQ(handle->distance(), 0.5);
    EXPECT_EQ(radius->value(), 0.5);
    EXPECT_TRUE(radius->valid());

    EXPECT_EQ(command->runDeferredCallbacks(), 1u);

    // Teardown is the host's: the module neither unsubscribes nor writes.
    Ks::ScopedJournal journal;
    command.reset();
    EXPECT_EQ(hostCalls(), std::vector<Recorded>{});
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
