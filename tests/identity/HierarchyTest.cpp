// InterfaceIdentity on a small hierarchy of its own, the way a client module
// uses the installed template:
//
//   Ks::Object                       (host root)
//     Shape                          parent Ks::Object
//       Circle                       parent Shape
//         Disc                       parent Circle: a module-side parent
//       Square                       parent Shape, after an unrelated first base
//         Tile                       parent Shape, not its direct base Square
//
// Every query of every class is asked about every identifier, through the
// class itself and through Ks::Object, and must answer exactly for the class's
// ancestry with the address of the whole object. The lists are compared in
// full and in order. Shape and Circle keep their lists protected, as the
// soft-select classes do, so a child's template must still reach them.
#include "HostObjects.h"
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace hierarchy {

class Shape : public Ks::Object {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();

protected:
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

class Circle : public Shape {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();

protected:
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

class Disc : public Circle {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

// Puts the Shape part of a Square at a non-zero offset, so that "the whole
// object" and "the Ks::Object part" are different addresses.
struct UnrelatedFirstBase {
    virtual ~UnrelatedFirstBase() = default;
    int padding = 0;
};

class Square : public UnrelatedFirstBase, public Shape {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

class Tile : public Square {
public:
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

} // namespace hierarchy

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<hierarchy::Shape> {
    using Parent = Ks::Object;
    static constexpr std::string_view name = "HierarchyShape";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<hierarchy::Circle> {
    using Parent = hierarchy::Shape;
    static constexpr std::string_view name = "HierarchyCircle";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<hierarchy::Disc> {
    using Parent = hierarchy::Circle;
    static constexpr std::string_view name = "HierarchyDisc";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<hierarchy::Square> {
    using Parent = hierarchy::Shape;
    static constexpr std::string_view name = "HierarchySquare";
};
template <>
struct KaVudadiVIvizavIR::InterfaceTraits<hierarchy::Tile> {
    using Parent = hierarchy::Shape;
    static constexpr std::string_view name = "HierarchyTile";
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(hierarchy::Shape)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(hierarchy::Shape)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(hierarchy::Circle)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(hierarchy::Circle)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(hierarchy::Disc)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(hierarchy::Disc)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(hierarchy::Square)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(hierarchy::Square)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(hierarchy::Tile)
KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(hierarchy::Tile)

namespace hierarchy {
namespace {

using KaVudadiVIvizavIR::testing::OwnedObject;

Ks::InterfaceId idOf(const char* name) { return Ks::UniqueString::find(name, true); }

Ks::InterfaceIdList idsOf(std::initializer_list<const char*> names)
{
    Ks::InterfaceIdList ids;
    for (const char* name : names)
        ids.push_back(idOf(name));
    return ids;
}

template <class T>
class ListOf : public T {
public:
    using T::staticInterfaceIds;
};

// One class of the hierarchy, one object of it, and what it must answer.
struct Member {
    const char* name;
    Ks::InterfaceIdList ancestry; // its whole interface-id list, in order
    Ks::InterfaceId parentId;
    std::function<const Ks::InterfaceIdList&()> staticInterfaceIds;
    Ks::InterfaceQueryFunction query;
    Ks::InterfaceId classType;
    Ks::InterfaceId interfaceId;
    OwnedObject<> object;
    const void* whole;
};

template <class T>
Member member(const char* name, std::initializer_list<const char*> ancestry, const char* parentName)
{
    T* object = new T;
    return Member{name,
                  idsOf(ancestry),
                  idOf(parentName),
                  []() -> const Ks::InterfaceIdList& { return ListOf<T>::staticInterfaceIds(); },
                  &T::queryInterfaceOrGetInterfaces,
                  T::classType(),
                  T::interfaceId(),
                  OwnedObject<>(object),
                  static_cast<const void*>(object)};
}

class Hierarchy : public ::testing::Test {
protected:
    Hierarchy()
    {
        members.push_back(member<Shape>("HierarchyShape", {"HierarchyShape", "Object"}, "Object"));
        members.push_back(member<Circle>(
            "HierarchyCircle", {"HierarchyCircle", "HierarchyShape", "Object"}, "HierarchyShape"));
        members.push_back(member<Disc>(
            "HierarchyDisc", {"HierarchyDisc", "HierarchyCircle", "HierarchyShape", "Object"},
            "HierarchyCircle"));
        members.push_back(member<Square>(
            "HierarchySquare", {"HierarchySquare", "HierarchyShape", "Object"}, "HierarchyShape"));
        members.push_back(member<Tile>(
            "HierarchyTile", {"HierarchyTile", "HierarchyShape", "Object"}, "HierarchyShape"));
    }

    static Ks::InterfaceIdList everyIdentifier()
    {
        return idsOf({"Object", "HierarchyShape", "HierarchyCircle", "HierarchyDisc",
                      "HierarchySquare", "HierarchyTile", "Manipulator", "NoClassHasThis"});
    }

    std::vector<Member> members;
};

bool contains(const Ks::InterfaceIdList& ids, Ks::InterfaceId id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_F(Hierarchy, EveryClassAnswersExactlyForItsAncestryWithTheWholeObject)
{
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        const Ks::Object* object = m.object.get();
        for (Ks::InterfaceId id : everyIdentifier()) {
            SCOPED_TRACE(id->text());
            const void* expected = contains(m.ancestry, id) ? m.whole : nullptr;
            EXPECT_EQ(object->queryInterface(id), expected);
            EXPECT_EQ(object->isSameOrDerivedFrom(id), expected);
            EXPECT_EQ(m.query(const_cast<void*>(m.whole), id, nullptr, false), expected);
            // The object argument is returned unchanged, whatever it is.
            EXPECT_EQ(m.query(nullptr, id, nullptr, false), nullptr);
        }
        EXPECT_EQ(object->queryInterface(nullptr), nullptr);
        EXPECT_EQ(object->isSameOrDerivedFrom(nullptr), nullptr);
    }
}

TEST_F(Hierarchy, IdentifierIsTheInternedNameEveryWayItIsAsked)
{
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.interfaceId, idOf(m.name));
        EXPECT_EQ(m.classType, m.interfaceId);
        EXPECT_EQ(m.object->getInterfaceId(), m.interfaceId);
    }
}

TEST_F(Hierarchy, ListIsOwnIdentifierThenTheParentsWholeListInOrder)
{
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        const Ks::InterfaceIdList& ids = m.staticInterfaceIds();
        EXPECT_EQ(ids, m.ancestry);
        EXPECT_EQ(&m.staticInterfaceIds(), &ids);
    }
}

TEST_F(Hierarchy, GetInterfacesAppendsTheParentsListOrOnlyTheParent)
{
    const Ks::InterfaceId marker = idOf("AlreadyInTheList");
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        Ks::InterfaceIdList all{marker};
        m.object->getInterfaces(all, true);
        Ks::InterfaceIdList expectedAll{marker};
        expectedAll.insert(expectedAll.end(), m.ancestry.begin() + 1, m.ancestry.end());
        EXPECT_EQ(all, expectedAll);

        Ks::InterfaceIdList parentOnly{marker};
        m.object->getInterfaces(parentOnly, false);
        EXPECT_EQ(parentOnly, (Ks::InterfaceIdList{marker, m.parentId}));

        // With an identifier, the list is neither read nor written.
        Ks::InterfaceIdList untouched{marker};
        EXPECT_EQ(m.query(const_cast<void*>(m.whole), m.interfaceId, &untouched, true), m.whole);
        EXPECT_EQ(untouched, (Ks::InterfaceIdList{marker}));
        EXPECT_EQ(m.query(const_cast<void*>(m.whole), nullptr, nullptr, true), nullptr);
    }
}

// Each class's registration names it with its own query, also for a class
// whose parent is not its direct base, and takes exactly its entry away again.
TEST_F(Hierarchy, TypedRegistrationPairsEachNameWithItsOwnClassesQuery)
{
    const std::size_t before = Ks::InterfaceRegister::entries().size();
    {
        std::optional<KaVudadiVIvizavIR::InterfaceRegistration<Shape>> shape(std::in_place);
        const KaVudadiVIvizavIR::InterfaceRegistration<Circle> circle;
        const KaVudadiVIvizavIR::InterfaceRegistration<Disc> disc;
        const KaVudadiVIvizavIR::InterfaceRegistration<Square> square;
        const KaVudadiVIvizavIR::InterfaceRegistration<Tile> tile;

        const std::vector<Ks::InterfaceRegister::Entry> entries = Ks::InterfaceRegister::entries();
        ASSERT_EQ(entries.size(), before + members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE(members[i].name);
            EXPECT_EQ(entries[before + i].name, members[i].name);
            EXPECT_EQ(entries[before + i].query, members[i].query);
        }
        shape.reset();
        EXPECT_EQ(Ks::InterfaceRegister::lookup("HierarchyShape"), nullptr);
        EXPECT_EQ(Ks::InterfaceRegister::lookup("HierarchyCircle"),
                  &Circle::queryInterfaceOrGetInterfaces);
    }
    EXPECT_EQ(Ks::InterfaceRegister::entries().size(), before);
    EXPECT_EQ(Ks::InterfaceRegister::lookup("HierarchyTile"), nullptr);
}

} // namespace
} // namespace hierarchy
