// The interface query protocol, asked of each of the module's classes: the
// add-in, the soft-select radius input (also through each of its host parts)
// and the soft-select radius manipulator. Every row of the table must answer
// for its own interface and its protocol parent's, and for nothing else, with
// the address of the whole object.
#include "HostObjects.h"
#include "KaVudadiVIvizavIR/AddIn.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace KaVudadiVIvizavIR {
namespace {

using testing::OwnedObject;

// Reach the protected static lists of the exported classes; never instantiated.
struct InputIds : SoftSelectRadiusCommandInput {
    using SoftSelectRadiusCommandInput::staticInterfaceIds;
};
struct ManipulatorIds : SoftSelectRadiusManipulator {
    using SoftSelectRadiusManipulator::staticInterfaceIds;
};

// The true argument has to yield an identifier even for a name that no class uses, because the
// tests call text() on the result for NoClassHasThisInterface.
Ks::InterfaceId idOf(const std::string& name) { return Ks::UniqueString::find(name, true); }

// Keeps the order of the names, which matters because several tests compare whole lists with ==,
// where the same identifiers in another order would fail.
Ks::InterfaceIdList idsOf(std::initializer_list<const char*> names)
{
    Ks::InterfaceIdList ids;
    for (const char* name : names)
        ids.push_back(idOf(name));
    return ids;
}

// Takes front by value, so the caller's list stays as it was and calls can be nested, as the
// append test does to build a three-part expectation.
Ks::InterfaceIdList concatenated(Ks::InterfaceIdList front, const Ks::InterfaceIdList& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// What the tests know about one class and one object of it.
struct ClassFacts {
    std::string name;             // the class's interface name
    // Expected answer to every successful query, even when the question is put through a base part
    // that may lie at another address inside the object.
    const void* whole;            // the address of the whole object
    // Searched with std::find, so only membership counts here; the order of the static lists is
    // checked by a separate test.
    Ks::InterfaceIdList ancestry; // every interface the object must answer for
    // Called directly with any pointer, without going through an object's virtual operations. The
    // first test checks it for null before use.
    Ks::InterfaceQueryFunction query;
    Ks::InterfaceId parentId;
    // Points at the list that the parent's staticInterfaceIds() refers to and does not own it, so
    // that list has to outlive the subjects.
    const Ks::InterfaceIdList* parentIds;
};

// One way of asking the object: the class's static query function and the
// four virtual operations, called through one of the object's parts.
struct Subject : ClassFacts {
    std::string label;
    std::function<Ks::InterfaceId()> getInterfaceId;
    std::function<void*(Ks::InterfaceId)> queryInterface;
    std::function<void*(Ks::InterfaceId)> isSameOrDerivedFrom;
    std::function<void(Ks::InterfaceIdList&, bool)> getInterfaces;
};

// Part is named explicitly at each call, so the object pointer is converted to that base before
// the lambdas capture it and the virtual calls start from that part. Only the raw pointer is
// captured, so the object must outlive the returned Subject.
template <class Part>
Subject askedThrough(const ClassFacts& facts, const Part* part, std::string label)
{
    // Subject is an aggregate with a base: the first initializer fills ClassFacts, the second the
    // label, and the four empty ones the functions assigned below. A new field in Subject must be
    // matched here in the same position.
    Subject subject{facts, std::move(label), {}, {}, {}, {}};
    subject.getInterfaceId = [part] { return part->getInterfaceId(); };
    subject.queryInterface = [part](Ks::InterfaceId id) { return part->queryInterface(id); };
    subject.isSameOrDerivedFrom = [part](Ks::InterfaceId id) {
        return part->isSameOrDerivedFrom(id);
    };
    subject.getInterfaces = [part](Ks::InterfaceIdList& list, bool all) {
        part->getInterfaces(list, all);
    };
    return subject;
}

// Builds one object of each class and lists every way of asking it in m_subjects, which the
// table-driven tests loop over. Googletest constructs a new fixture for each test, so the input
// and manipulator are never shared between tests.
class QueryProtocol : public ::testing::Test {
protected:
    QueryProtocol()
    {
        m_input = SoftSelectRadiusCommandInput::make(&m_command.commandInputs(), 2, &m_info,
                                                     nullptr, true, nullptr);
        m_manipulator.reset(SoftSelectRadiusManipulator::make(&m_command, 0, 350));
        m_addIn = GetIAddIn();

        // The concrete add-in class is not named here, so its query function is looked up by
        // interface name in the register, and the IAddIn pointer serves as the address of the
        // whole object.
        const ClassFacts addIn{
            "VudadiVIvizavIRAddIn",
            m_addIn,
            idsOf({"VudadiVIvizavIRAddIn", "IExtensionUIAddIn", "IUIAddIn", "IAddIn"}),
            Ks::InterfaceRegister::lookup("VudadiVIvizavIRAddIn"),
            Ks::IExtensionUIAddIn::interfaceId(),
            &Ks::IExtensionUIAddIn::staticInterfaceIds()};
        m_subjects.push_back(askedThrough<Ks::IAddIn>(addIn, m_addIn, "add-in"));

        // The facts are written once for the complete input and reused for all five subjects
        // below. A query through UsesManipulator, for example, is therefore expected to return
        // m_input's address and not the address of that part.
        const ClassFacts input{"SoftSelectRadiusCommandInput",
                               static_cast<const void*>(m_input),
                               idsOf({"SoftSelectRadiusCommandInput", "RealValueCommandInput",
                                      "CommandInputBase", "Object"}),
                               &SoftSelectRadiusCommandInput::queryInterfaceOrGetInterfaces,
                               Ku::RealValueCommandInput::interfaceId(),
                               &Ku::RealValueCommandInput::staticInterfaceIds()};
        m_subjects.push_back(askedThrough<SoftSelectRadiusCommandInput>(input, m_input, "input"));
        m_subjects.push_back(
            askedThrough<Ku::UsesManipulator>(input, m_input, "input through Ku::UsesManipulator"));
        m_subjects.push_back(
            askedThrough<Ku::IInputToJSON>(input, m_input, "input through Ku::IInputToJSON"));
        m_subjects.push_back(askedThrough<Ku::ICommandPresetsExpressionTargetInput>(
            input, m_input, "input through Ku::ICommandPresetsExpressionTargetInput"));
        m_subjects.push_back(askedThrough<Ks::Object>(input, m_input, "input through Ks::Object"));

        SoftSelectRadiusManipulator* manipulator = manipulatorObject();
        // The ancestry goes straight from the class to Manipulator, although the C++ class also
        // derives from LinearManipulator; a query for that one is expected to give null.
        const ClassFacts handle{"SoftSelectRadiusManipulator",
                                static_cast<const void*>(manipulator),
                                idsOf({"SoftSelectRadiusManipulator", "Manipulator", "Object"}),
                                &SoftSelectRadiusManipulator::queryInterfaceOrGetInterfaces,
                                Ku::Manipulator::interfaceId(),
                                &Ku::Manipulator::staticInterfaceIds()};
        m_subjects.push_back(
            askedThrough<SoftSelectRadiusManipulator>(handle, manipulator, "manipulator"));
        m_subjects.push_back(
            askedThrough<Ks::Object>(handle, manipulator, "manipulator through Ks::Object"));
    }

    // The static_cast holds because the constructor filled m_manipulator with the result of
    // SoftSelectRadiusManipulator::make; storing another kind of object there would break it.
    SoftSelectRadiusManipulator* manipulatorObject() const
    {
        return static_cast<SoftSelectRadiusManipulator*>(m_manipulator.get());
    }

    // Every identifier the tests ask about: the module's, the host's and one
    // that no class has.
    static Ks::InterfaceIdList everyIdentifier()
    {
        // Relatives such as TextCommandInput and LinearManipulator are included so that an answer
        // which is too generous gets caught. Of these 14 identifiers the input must answer for 4
        // and return null for the other 10.
        return idsOf({"VudadiVIvizavIRAddIn", "SoftSelectRadiusCommandInput",
                      "SoftSelectRadiusManipulator", "IExtensionUIAddIn", "IUIAddIn", "IAddIn",
                      "RealValueCommandInput", "TextCommandInput", "CommandInputBase", "Object",
                      "Manipulator", "LinearManipulator", "CommandInputEvent",
                      "NoClassHasThisInterface"});
    }

    // Declaration order matters, since members are destroyed in reverse: the manipulator goes
    // before the command it was made for, and the command with its input before the Info whose
    // address the input was given.
    Ku::Info m_info{"Radius", "Soft selection radius"};
    Ku::InteractiveCommandBase m_command;
    SoftSelectRadiusCommandInput* m_input = nullptr; // owned by the command's input set
    OwnedObject<> m_manipulator;
    // Not owned by the fixture: GetIAddIn() returns the same object on every call, so nothing here
    // may delete it.
    Ks::IAddIn* m_addIn = nullptr;
    std::vector<Subject> m_subjects;
};

TEST_F(QueryProtocol, AnswersExactlyForItsOwnAndItsParentsInterfacesWithTheWholeObject)
{
    for (const Subject& s : m_subjects) {
        SCOPED_TRACE(s.label);
        // Stops the test before the loop below calls a missing query function.
        ASSERT_NE(s.query, nullptr);
        for (Ks::InterfaceId id : everyIdentifier()) {
            const bool known =
                std::find(s.ancestry.begin(), s.ancestry.end(), id) != s.ancestry.end();
            const void* expected = known ? s.whole : nullptr;
            SCOPED_TRACE(id->text());
            EXPECT_EQ(s.queryInterface(id), expected);
            EXPECT_EQ(s.isSameOrDerivedFrom(id), expected);
            // The static function takes a non-const pointer, hence the cast. It is handed the
            // whole object's address, so a match must return exactly that address.
            EXPECT_EQ(s.query(const_cast<void*>(s.whole), id, nullptr, false), expected);
        }
        // A null identifier matches nothing, not even the class itself.
        EXPECT_EQ(s.queryInterface(nullptr), nullptr);
        EXPECT_EQ(s.isSameOrDerivedFrom(nullptr), nullptr);
    }
}

TEST_F(QueryProtocol, InterfaceIdListIsOwnIdentifierThenTheParentsWholeList)
{
    const Ks::InterfaceIdList& inputIds = InputIds::staticInterfaceIds();
    EXPECT_EQ(inputIds, idsOf({"SoftSelectRadiusCommandInput", "RealValueCommandInput",
                               "CommandInputBase", "Object"}));
    // The literal list above pins the names; this comparison ties the tail to the parent's own
    // list, so a change in only one of them shows up.
    EXPECT_EQ(inputIds, concatenated({SoftSelectRadiusCommandInput::interfaceId()},
                                     Ku::RealValueCommandInput::staticInterfaceIds()));
    // Comparing addresses shows that a second call returns the same list object and not a fresh
    // copy.
    EXPECT_EQ(&InputIds::staticInterfaceIds(), &inputIds);

    const Ks::InterfaceIdList& manipulatorIds = ManipulatorIds::staticInterfaceIds();
    EXPECT_EQ(manipulatorIds, idsOf({"SoftSelectRadiusManipulator", "Manipulator", "Object"}));
    EXPECT_EQ(manipulatorIds, concatenated({SoftSelectRadiusManipulator::interfaceId()},
                                           Ku::Manipulator::staticInterfaceIds()));
    EXPECT_EQ(&ManipulatorIds::staticInterfaceIds(), &manipulatorIds);
}

TEST_F(QueryProtocol, StaticQueryFunctionFollowsItsFourCases)
{
    const Ks::InterfaceId stranger = idOf("NoClassHasThisInterface");
    for (const Subject& s : m_subjects) {
        SCOPED_TRACE(s.label);
        const Ks::InterfaceId own = idOf(s.name);
        // An int stands in for the object, so a query that tried to use the pointer as a real
        // instance would be wrong; it may only hand the pointer back or return null.
        int probe = 0;

        // With an identifier the object comes back unchanged, whatever it is,
        // and the list is left alone.
        Ks::InterfaceIdList list{stranger};
        // When an identifier and a list are both passed, the identifier decides and the bool makes
        // no difference.
        EXPECT_EQ(s.query(&probe, own, &list, true), &probe);
        EXPECT_EQ(s.query(&probe, own, &list, false), &probe);
        EXPECT_EQ(s.query(&probe, s.parentId, &list, true), &probe);
        EXPECT_EQ(s.query(&probe, stranger, &list, true), nullptr);
        // With a null object a match also yields null, so the result alone cannot tell this case
        // from a mismatch.
        EXPECT_EQ(s.query(nullptr, own, nullptr, false), nullptr);
        EXPECT_EQ(list, Ks::InterfaceIdList{stranger});

        // Neither identifier nor list: nothing to answer.
        EXPECT_EQ(s.query(&probe, nullptr, nullptr, true), nullptr);
        EXPECT_EQ(s.query(&probe, nullptr, nullptr, false), nullptr);

        // A list alone: the parent's whole list, or only the parent, appended.
        EXPECT_EQ(s.query(&probe, nullptr, &list, true), nullptr);
        // For the input this is stranger, RealValueCommandInput, CommandInputBase, Object. The
        // class's own identifier is not added by the query function.
        EXPECT_EQ(list, concatenated({stranger}, *s.parentIds));
        // Reset, because the previous call appended to the list and the next check expects exactly
        // two entries.
        list = {stranger};
        EXPECT_EQ(s.query(nullptr, nullptr, &list, false), nullptr);
        EXPECT_EQ(list, (Ks::InterfaceIdList{stranger, s.parentId}));
    }
}

TEST_F(QueryProtocol, GetInterfacesAppendsToWhatTheListHoldsAndKeepsDuplicates)
{
    for (const Subject& s : m_subjects) {
        SCOPED_TRACE(s.label);
        const Ks::InterfaceId own = idOf(s.name);
        // Starts with identifiers that are already present, so a version that skipped duplicates
        // or cleared the list would fail.
        Ks::InterfaceIdList list{own, s.parentId};
        s.getInterfaces(list, true);
        EXPECT_EQ(list, concatenated({own, s.parentId}, *s.parentIds));
        s.getInterfaces(list, false);
        // For the input the list grows from 2 entries to 5 and then to 6, with
        // RealValueCommandInput in it three times.
        EXPECT_EQ(list, concatenated(concatenated({own, s.parentId}, *s.parentIds), {s.parentId}));
    }
}

TEST_F(QueryProtocol, ManipulatorPresentsItselfAsAPlainManipulatorNotALinearOne)
{
    const SoftSelectRadiusManipulator* manipulator = manipulatorObject();
    Ks::InterfaceIdList list;
    // Passing false asks for the direct parent alone, so the single entry shows which parent the
    // class declares to the protocol, whatever its C++ base is.
    manipulator->getInterfaces(list, false);
    EXPECT_EQ(list, Ks::InterfaceIdList{Ku::Manipulator::interfaceId()});
    EXPECT_EQ(manipulator->isSameOrDerivedFrom(Ku::LinearManipulator::interfaceId()), nullptr);
    EXPECT_EQ(manipulator->queryInterface(Ku::LinearManipulator::interfaceId()), nullptr);
}

TEST_F(QueryProtocol, ClassTypeInterfaceIdAndGetInterfaceIdAreTheInternedBareName)
{
    struct Identity {
        const char* name;
        Ks::InterfaceId classType;
        Ks::InterfaceId interfaceId;
        Ks::InterfaceId getInterfaceId;
    };
    // Collects the identifier by three routes for each class: two static functions and the virtual
    // operation on a live object.
    const Identity identities[] = {
        {"SoftSelectRadiusCommandInput", SoftSelectRadiusCommandInput::classType(),
         SoftSelectRadiusCommandInput::interfaceId(), m_input->getInterfaceId()},
        {"SoftSelectRadiusManipulator", SoftSelectRadiusManipulator::classType(),
         SoftSelectRadiusManipulator::interfaceId(), manipulatorObject()->getInterfaceId()},
    };
    for (const Identity& identity : identities) {
        SCOPED_TRACE(identity.name);
        const Ks::InterfaceId interned = Ks::UniqueString::find(identity.name, true);
        EXPECT_EQ(identity.classType, interned);
        EXPECT_EQ(identity.interfaceId, interned);
        EXPECT_EQ(identity.getInterfaceId, interned);
        // The checks above show only that the identifiers agree with one another; this one
        // confirms the spelling, without any namespace prefix.
        EXPECT_EQ(interned->text(), identity.name);
    }
    // Kept out of the table because only the virtual operation is reachable through IAddIn.
    EXPECT_EQ(m_addIn->getInterfaceId(), Ks::UniqueString::find("VudadiVIvizavIRAddIn", true));
}

} // namespace
} // namespace KaVudadiVIvizavIR
