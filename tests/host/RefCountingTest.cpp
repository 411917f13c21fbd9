// Counted objects and strong references, in the ways companion creation uses
// them: a creator result carries one creation reference that is given up
// exactly once, copies count, moves hand over, and the last reference deletes.
#include "Ks/RefCounted.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Records its destruction, so a leak shows as zero and a double release as
// two (or as a sanitizer report).
class Counted : public Ks::RefCounted {
public:
    explicit Counted(int& destroyed) : m_destroyed(destroyed) {}

protected:
    ~Counted() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

using CountedCreator = Ks::StrongRefCreator<Counted>;

TEST(StrongReferences, CreatorCarriesOneCreationReferenceGivenUpExactlyOnce)
{
    int destroyed = 0;
    {
        CountedCreator created = CountedCreator::create(destroyed);
        Counted* object = created.get(false);
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(created.carriesCreationReference());
        EXPECT_EQ(object->refCount(), 2);

        created.extraDecRef();
        EXPECT_FALSE(created.carriesCreationReference());
        EXPECT_EQ(object->refCount(), 1);
        created.extraDecRef();
        EXPECT_EQ(object->refCount(), 1) << "a second extraDecRef gave up a reference it had not";
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(StrongReferences, CreatorDestroyedWithoutGivingUpItsCreationReferenceKeepsTheObject)
{
    int destroyed = 0;
    Counted* object = nullptr;
    {
        CountedCreator created = CountedCreator::create(destroyed);
        object = created.get(false);
    }
    EXPECT_EQ(destroyed, 0);
    ASSERT_EQ(object->refCount(), 1);
    object->decRef();
    EXPECT_EQ(destroyed, 1);
}

TEST(StrongReferences, CopiesCountButDoNotCarryTheCreationReference)
{
    int destroyed = 0;
    CountedCreator created = CountedCreator::create(destroyed);
    Counted* object = created.get(false);
    {
        const Ks::StrongRefBase copy(created);
        EXPECT_EQ(copy.get(false), object);
        EXPECT_FALSE(copy.carriesCreationReference());
        EXPECT_EQ(object->refCount(), 3);
        Ks::StrongRefBase assigned;
        assigned = copy;
        EXPECT_EQ(object->refCount(), 4);
    }
    EXPECT_EQ(object->refCount(), 2);
    created.extraDecRef();
    EXPECT_EQ(destroyed, 0);
    created = CountedCreator();
    EXPECT_EQ(destroyed, 1) << "assigning an empty reference releases the old object";
}

TEST(StrongReferences, MoveHandsOverAndLeavesAnEmptyReferenceSafeToDestroy)
{
    int destroyed = 0;
    {
        CountedCreator created = CountedCreator::create(destroyed);
        Counted* object = created.get(false);
        Ks::StrongRefBase moved(std::move(created));
        EXPECT_EQ(created.get(false), nullptr); // NOLINT(bugprone-use-after-move)
        EXPECT_FALSE(created.carriesCreationReference());
        EXPECT_TRUE(moved.carriesCreationReference());
        EXPECT_EQ(object->refCount(), 2);
        created.extraDecRef(); // empty: nothing to give up
        EXPECT_EQ(object->refCount(), 2);
        moved.extraDecRef();
        EXPECT_EQ(object->refCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(StrongReferences, GetWithAddRefHandsTheCallerAReferenceOfItsOwn)
{
    int destroyed = 0;
    Counted* object = nullptr;
    {
        CountedCreator created = CountedCreator::create(destroyed);
        created.extraDecRef();
        object = created.get(true);
        EXPECT_EQ(object->refCount(), 2);
    }
    EXPECT_EQ(destroyed, 0);
    object->decRef();
    EXPECT_EQ(destroyed, 1);
}

TEST(StrongReferences, EmptyReferencesHoldNothingAndReleaseNothing)
{
    Ks::StrongRefBase empty;
    EXPECT_EQ(empty.get(false), nullptr);
    EXPECT_EQ(empty.get(true), nullptr);
    empty.extraDecRef();
    CountedCreator emptyCreator;
    EXPECT_EQ(emptyCreator.get(false), nullptr);
    EXPECT_FALSE(emptyCreator.carriesCreationReference());
    const Ks::StrongRefBase copy(emptyCreator);
    EXPECT_EQ(copy.get(false), nullptr);
}

// A release with no reference behind it means the object is already gone (or
// was never held): going on would free it twice or drive the count below zero,
// so the host stops the process there.
TEST(StrongReferencesDeathTest, ReleasingAReferenceThatWasNeverTakenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int destroyed = 0;
    Counted* object = new Counted(destroyed);
    EXPECT_DEATH(object->decRef(), "");
    EXPECT_EQ(object->refCount(), 0);
    EXPECT_EQ(destroyed, 0);
    const Ks::StrongRefBase holder(object); // the only reference: it deletes the object
    EXPECT_EQ(object->refCount(), 1);
}

// The steps companion creation takes for each creator result, with a list
// that reallocates as it grows: every object must end up held by the list
// alone, survive the reallocations and go exactly once with the list.
TEST(StrongReferences, ListOfReferencesKeepsCreatorResultsAliveThroughGrowth)
{
    constexpr int objectCount = 40;
    int destroyed = 0;
    std::vector<Counted*> objects;
    {
        std::vector<Ks::StrongRefBase> list;
        for (int i = 0; i < objectCount; ++i) {
            CountedCreator result = CountedCreator::create(destroyed);
            ASSERT_NE(result.get(false), nullptr);
            {
                const Ks::StrongRefBase temporary(result);
                list.push_back(temporary);
            }
            result.extraDecRef();
            objects.push_back(result.get(false));
        }
        EXPECT_EQ(destroyed, 0);
        for (const Counted* object : objects)
            EXPECT_EQ(object->refCount(), 1) << "the list should be the only holder";
    }
    EXPECT_EQ(destroyed, objectCount);
}

} // namespace
