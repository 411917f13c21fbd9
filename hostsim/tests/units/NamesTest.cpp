// Names for the session's objects: an object is named by each of its parts,
// the name goes with all of them, and an address never named has no name.
#include "session/Names.h"

#include <gtest/gtest.h>

namespace HostSim {
namespace {

TEST(Names, AnObjectIsNamedByEachPartAndForgottenWithAllOfThem)
{
    Names names;
    const int object[2] = {};
    const void* whole = &object[0];
    const void* part = &object[1];
    EXPECT_EQ(names.add("companion", {whole, part}), "companion#1");
    EXPECT_EQ(names.of(part), "companion#1");
    EXPECT_EQ(names.find("companion#1"), whole);
    // Forgotten by any part, the object loses every name it had.
    names.forget(part);
    EXPECT_FALSE(names.knows(whole));
    EXPECT_FALSE(names.knows(part));
    EXPECT_EQ(names.find("companion#1"), nullptr);
    // What is made at the same addresses next is a new object.
    EXPECT_EQ(names.add("companion", {whole, part}), "companion#2");
    EXPECT_EQ(names.of(part), "companion#2");
}

TEST(Names, AnAddressNeverNamedGetsNoNameOfItsOwn)
{
    Names names;
    const int object = 0;
    EXPECT_EQ(names.of(nullptr), "none");
    EXPECT_EQ(names.of(&object), "unnamed");
    EXPECT_FALSE(names.knows(&object));
    EXPECT_EQ(names.add("input", {&object}), "input#1");
    EXPECT_EQ(names.of(&object), "input#1");
}

TEST(Names, ForgettingAnOldObjectLeavesANewOneAtItsAddress)
{
    Names names;
    const int objects[2] = {};
    names.add("placement", {&objects[0], &objects[1]});
    // The second part's address is named anew for another object before the
    // first object is forgotten.
    names.add("input", {&objects[1]});
    names.forget(&objects[0]);
    EXPECT_EQ(names.of(&objects[1]), "input#1");
    EXPECT_EQ(names.find("input#1"), &objects[1]);
}

} // namespace
} // namespace HostSim
