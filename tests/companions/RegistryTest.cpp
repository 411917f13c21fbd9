// The companion registry as an object: its single instance, the copy it hands
// out, and its copy, move and destruction.
#include "CompanionTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Factory::get()->getCreators().empty()); }
    void TearDown() override
    {
        creators.clear();
        EXPECT_TRUE(Factory::get()->getCreators().empty()) << "a test left creators behind";
    }

    // Calls every creator of `list` in order and returns the tags they logged,
    // so a list can be compared by which creators it holds.
    std::vector<int> tagsOf(const Factory::CreatorList& list)
    {
        CreatorLog calls;
        for (const Creator& creator : list) {
            CreatorLog* previous = active;
            active = &calls;
            creator(nullptr);
            active = previous;
        }
        return calls.tags;
    }
    std::vector<int> tagsOf(const Factory& registry) { return tagsOf(registry.getCreators()); }

    // A creator that reports its tag to whichever log tagsOf() made active and
    // keeps `token` alive for as long as the creator exists.
    Creator taggedCreator(int tag, std::shared_ptr<int> token = nullptr)
    {
        return [this, tag, token](SoftSelectRadiusManipulator* manipulator) {
            active->record(tag, manipulator);
            return CompanionRef();
        };
    }

    void registerTags(std::initializer_list<int> tags)
    {
        for (int tag : tags)
            creators.add(taggedCreator(tag));
    }

    CreatorLog unused;
    CreatorLog* active = &unused;
    ScopedCreators creators;
};

TEST_F(RegistryTest, GetReturnsTheSameRegistryOnEveryCallAndThread)
{
    Factory* first = Factory::get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Factory::get(), first);
    Factory* fromOtherThread = nullptr;
    std::thread([&] { fromOtherThread = Factory::get(); }).join();
    EXPECT_EQ(fromOtherThread, first);
}

TEST_F(RegistryTest, GetCreatorsCopiesEveryCreatorInOrder)
{
    registerTags({1, 2, 3});
    EXPECT_EQ(tagsOf(*Factory::get()), (std::vector<int>{1, 2, 3}));
}

TEST_F(RegistryTest, ChangingTheListFromGetCreatorsLeavesTheRegistryUnchanged)
{
    registerTags({1, 2});
    Factory::CreatorList list = Factory::get()->getCreators();
    list.push_back(taggedCreator(9));
    EXPECT_EQ(tagsOf(*Factory::get()), (std::vector<int>{1, 2}));
    list.clear();
    EXPECT_EQ(tagsOf(*Factory::get()), (std::vector<int>{1, 2}));
    // The registry's creators are copies too: replacing one of the list's
    // callables reaches nothing inside the registry.
    list = Factory::get()->getCreators();
    list[0] = taggedCreator(7);
    EXPECT_EQ(tagsOf(*Factory::get()), (std::vector<int>{1, 2}));
}

TEST_F(RegistryTest, CopyConstructionCopiesEveryCreatorAndStaysIndependent)
{
    registerTags({1, 2, 3});
    Factory copy(*Factory::get());
    EXPECT_EQ(tagsOf(copy), (std::vector<int>{1, 2, 3}));
    creators.clear();
    EXPECT_EQ(tagsOf(copy), (std::vector<int>{1, 2, 3})) << "the copy shares the registry's list";
}

TEST_F(RegistryTest, MoveConstructionTakesOverTheListAndLeavesTheSourceEmpty)
{
    registerTags({1, 2});
    Factory source(*Factory::get());
    Factory moved(std::move(source));
    EXPECT_EQ(tagsOf(moved), (std::vector<int>{1, 2}));
    EXPECT_TRUE(source.getCreators().empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(tagsOf(*Factory::get()), (std::vector<int>{1, 2}));
}

TEST_F(RegistryTest, CopyAssignmentReplacesTheListWithACopy)
{
    registerTags({1});
    Factory target(*Factory::get());
    registerTags({2, 3});
    Factory source(*Factory::get());
    target = source;
    EXPECT_EQ(tagsOf(target), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tagsOf(source), (std::vector<int>{1, 2, 3}));

    // A moved-from registry is a valid, empty source.
    Factory taken(std::move(source));
    target = source; // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(target.getCreators().empty());
    EXPECT_EQ(tagsOf(taken), (std::vector<int>{1, 2, 3}));
}

// A creator whose copies throw while `copiesFail` is set, as a creator holding
// state that must allocate to copy can.
struct CreatorWithFailingCopy {
    struct CopyFailed {};

    CreatorLog** log;
    int tag;
    const bool* copiesFail;

    CreatorWithFailingCopy(CreatorLog** into, int ownTag, const bool* failing)
        : log(into), tag(ownTag), copiesFail(failing)
    {}
    CreatorWithFailingCopy(const CreatorWithFailingCopy& other)
        : log(other.log), tag(other.tag), copiesFail(other.copiesFail)
    {
        if (*copiesFail)
            throw CopyFailed{};
    }
    CreatorWithFailingCopy& operator=(const CreatorWithFailingCopy&) = delete;
    ~CreatorWithFailingCopy() = default;

    CompanionRef operator()(SoftSelectRadiusManipulator* manipulator) const
    {
        (*log)->record(tag, manipulator);
        return CompanionRef();
    }
};

TEST_F(RegistryTest, FailedCopyAssignmentLeavesTheTargetAsItWas)
{
    // The same length on both sides, so an element-by-element assignment in
    // place would have replaced the first creator before the second failed.
    registerTags({1, 2, 3});
    Factory target(*Factory::get());
    creators.clear();
    bool copiesFail = false;
    creators.add(taggedCreator(4));
    creators.add(CreatorWithFailingCopy(&active, 5, &copiesFail));
    creators.add(taggedCreator(6));
    Factory source(*Factory::get());

    copiesFail = true;
    EXPECT_THROW(target = source, CreatorWithFailingCopy::CopyFailed);
    copiesFail = false;
    EXPECT_EQ(tagsOf(target), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tagsOf(source), (std::vector<int>{4, 5, 6}));

    target = source;
    EXPECT_EQ(tagsOf(target), (std::vector<int>{4, 5, 6}));
}

TEST_F(RegistryTest, MoveAssignmentReleasesOwnCreatorsAndTakesOverTheOthers)
{
    auto token = std::make_shared<int>(0);
    creators.add(taggedCreator(1, token));
    Factory target(*Factory::get()); // the registry and target each hold one copy
    ASSERT_EQ(token.use_count(), 3);
    creators.clear();
    registerTags({2, 3});
    Factory source(*Factory::get());

    target = std::move(source);
    EXPECT_EQ(token.use_count(), 1) << "move assignment kept its old creators";
    EXPECT_EQ(tagsOf(target), (std::vector<int>{2, 3}));
    EXPECT_TRUE(source.getCreators().empty()); // NOLINT(bugprone-use-after-move)
}

TEST_F(RegistryTest, AssigningAnObjectToItselfLeavesItsListUnchanged)
{
    auto token = std::make_shared<int>(0);
    creators.add(taggedCreator(1, token));
    registerTags({2});
    Factory registry(*Factory::get());
    ASSERT_EQ(token.use_count(), 3);

    // Through a reference, so that the compilers do not warn about the self
    // assignment the test means to make.
    Factory& self = registry;
    registry = self;
    EXPECT_EQ(tagsOf(registry), (std::vector<int>{1, 2}));
    EXPECT_EQ(token.use_count(), 3);
    registry = std::move(self);
    EXPECT_EQ(tagsOf(registry), (std::vector<int>{1, 2}));
    EXPECT_EQ(token.use_count(), 3);
}

TEST_F(RegistryTest, DestructorDestroysTheCreatorsFirstToLast)
{
    std::vector<int> destroyed;
    std::optional<Factory> copy;
    {
        auto tokenFor = [&destroyed](int tag) {
            return std::shared_ptr<int>(new int(tag), [&destroyed](int* value) {
                destroyed.push_back(*value);
                delete value;
            });
        };
        for (int tag : {1, 2, 3})
            creators.add(taggedCreator(tag, tokenFor(tag)));
        copy.emplace(*Factory::get());
        // From here on the copy holds the only reference to each token.
        creators.clear();
    }
    ASSERT_TRUE(destroyed.empty());
    copy.reset();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
