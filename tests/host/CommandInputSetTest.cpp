// A command input set owns its inputs: an input its owner destroys first must
// leave the set, and a second postCreation must not hand it over again, or the
// set would delete it a second time.
#include "Ku/CommandInputSet.h"
#include "Ku/RealValueCommandInput.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(CommandInputSet, AnInputDestroyedByItsOwnerLeavesTheSet)
{
    Ku::CommandInputSet set;
    auto* first = Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
    auto* second = Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
    ASSERT_EQ(set.inputs().size(), 2u);

    delete static_cast<Ks::Object*>(first);

    // Only the survivor is left for the set's destructor, which ASan would
    // otherwise catch deleting `first` again.
    EXPECT_EQ(set.inputs(), (std::vector<Ku::CommandInputBase*>{second}));
}

// A second postCreation would hand the set the same input twice, and the set
// would delete it twice.
TEST(CommandInputSet, ASecondPostCreationIsRefusedAndTheInputStaysInTheSetOnce)
{
    Ku::CommandInputSet set;
    auto* input = Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
    ASSERT_EQ(input->postCreationCount(), 1);

    EXPECT_THROW(input->postCreation(), std::logic_error);
    EXPECT_EQ(input->postCreationCount(), 1);
    EXPECT_EQ(set.inputs(), (std::vector<Ku::CommandInputBase*>{input}));
}

} // namespace
