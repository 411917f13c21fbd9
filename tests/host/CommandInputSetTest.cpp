// A command input set owns its inputs, but an input its owner destroys first
// must leave the set, or the set would delete it a second time.
#include "Ku/CommandInputSet.h"
#include "Ku/RealValueCommandInput.h"

#include <gtest/gtest.h>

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

} // namespace
