// Host objects the module builds on: the protocol answers of the host classes
// that are protocol parents, a manipulator's visibility notice, and the
// lifetimes the host guarantees (a command destroys its manipulators before its
// inputs; a copied manipulator does not take over the original's deferred
// callbacks).
#include "Ks/AddIn.h"
#include "Ks/Journal.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputSet.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns identifiers into their names, in the same order, so that a failed comparison prints
// readable names instead of pointers. Each identifier is dereferenced, so the list must not hold a
// null.
std::vector<std::string> textsOf(const Ks::InterfaceIdList& ids)
{
    std::vector<std::string> texts;
    for (Ks::InterfaceId id : ids)
        texts.push_back(id->text());
    return texts;
}

// One row of the protocol table. It holds pointers to the class's static functions, so a class can
// be checked without creating an object of it, which also lets the add-in interfaces take part.
struct HostClass {
    const char* name;
    const Ks::InterfaceIdList& (*staticInterfaceIds)();
    Ks::InterfaceQueryFunction query;
    std::vector<std::string> expected; // the class's own name, then its ancestry
};

// Takes the functions from H by name. If H only inherited staticInterfaceIds, the pointer would
// lead to its parent's list, and the comparison with `expected` would show the missing first name.
template <class H>
HostClass hostClass(const char* name, std::initializer_list<std::string> expected)
{
    return HostClass{name, &H::staticInterfaceIds, &H::queryInterfaceOrGetInterfaces, expected};
}

TEST(HostProtocol, ParentsAnswerWithTheirOwnIdentifierThenTheirAncestry)
{
    const HostClass classes[] = {
        hostClass<Ks::Object>("Object", {"Object"}),
        hostClass<Ku::Manipulator>("Manipulator", {"Manipulator", "Object"}),
        hostClass<Ku::LinearManipulator>("LinearManipulator",
                                         {"LinearManipulator", "Manipulator", "Object"}),
        hostClass<Ku::CommandInputBase>("CommandInputBase", {"CommandInputBase", "Object"}),
        hostClass<Ku::RealValueCommandInput>(
            "RealValueCommandInput", {"RealValueCommandInput", "CommandInputBase", "Object"}),
        hostClass<Ku::CommandInputValueChangeEvent>(
            "CommandInputValueChangeEvent",
            {"CommandInputValueChangeEvent", "CommandInputEvent", "Object"}),
        hostClass<Ku::LinearManipulatorPlacementData>(
            "LinearManipulatorPlacementData",
            {"LinearManipulatorPlacementData", "ManipulatorPlacementData", "Object"}),
        hostClass<Ks::IAddIn>("IAddIn", {"IAddIn"}),
        hostClass<Ks::IExtensionUIAddIn>("IExtensionUIAddIn",
                                         {"IExtensionUIAddIn", "IUIAddIn", "IAddIn"}),
    };
    // This must be a real identifier: with a null one the queries below would ask for a list of
    // parents instead of looking up an interface.
    const Ks::InterfaceId stranger = Ks::UniqueString::find("NoClassHasThisInterface", true);

    for (const HostClass& host : classes) {
        SCOPED_TRACE(host.name);
        const Ks::InterfaceIdList& ids = host.staticInterfaceIds();
        EXPECT_EQ(textsOf(ids), host.expected);
        // A second call must return the very same list object, not an equal one built anew.
        EXPECT_EQ(&host.staticInterfaceIds(), &ids);

        // An int stands in for the object. The query is expected to hand back the address it was
        // given for the class and each ancestor, without looking into what lies there.
        int probe = 0;
        for (Ks::InterfaceId id : ids)
            EXPECT_EQ(host.query(&probe, id, nullptr, false), &probe) << id->text();
        EXPECT_EQ(host.query(&probe, stranger, nullptr, false), nullptr);

        // A null identifier with a list asks for the ancestry, and true asks for all of it. The
        // list starts with one entry to show that the query appends and does not overwrite.
        Ks::InterfaceIdList all{stranger};
        EXPECT_EQ(host.query(&probe, nullptr, &all, true), nullptr);
        Ks::InterfaceIdList inherited{stranger};
        // The class's own identifier is left out of the expectation. For LinearManipulator the
        // result is the stranger, Manipulator, Object; for a root such as Object begin() + 1 is
        // already the end, so only the stranger remains.
        inherited.insert(inherited.end(), ids.begin() + 1, ids.end());
        EXPECT_EQ(all, inherited);
        // With false only the direct parent is reported: IExtensionUIAddIn gives IUIAddIn but not
        // IAddIn.
        Ks::InterfaceIdList parentOnly;
        host.query(&probe, nullptr, &parentOnly, false);
        if (ids.size() > 1)
            EXPECT_EQ(parentOnly, Ks::InterfaceIdList{ids[1]});
        else
            EXPECT_TRUE(parentOnly.empty()) << "a root has no parent to report";

        // Neither an identifier nor a list to fill: nothing to answer.
        EXPECT_EQ(host.query(&probe, nullptr, nullptr, true), nullptr);
        EXPECT_EQ(host.query(&probe, nullptr, nullptr, false), nullptr);
    }
}

TEST(HostProtocol, EventAndInputKindsAreToldApartByQuery)
{
    Ku::CommandInputSet set;
    Ku::RealValueCommandInput* real =
        Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
    Ku::TextCommandInput* text = Ku::TextCommandInput::make(&set, nullptr);

    const Ku::CommandInputValueChangeEvent change(real);
    const Ku::CommandInputEvent plain(real);
    const Ks::InterfaceId changeId = Ku::CommandInputValueChangeEvent::interfaceId();
    EXPECT_EQ(change.queryInterface(changeId), &change);
    EXPECT_EQ(plain.queryInterface(changeId), nullptr);
    // Asked through the root type, the event must still name its most derived class, so the answer
    // has to come from a virtual call.
    const Ks::Object& changeAsObject = change;
    EXPECT_EQ(changeAsObject.getInterfaceId(), changeId);
    EXPECT_EQ(plain.getInterfaceId(), Ku::CommandInputEvent::interfaceId());

    const Ks::InterfaceId realId = Ku::RealValueCommandInput::interfaceId();
    const Ku::CommandInputBase* asBase = real;
    // The question goes through the base pointer, but the answer must be the address of the
    // RealValueCommandInput itself, hence the comparison as an untyped pointer.
    EXPECT_EQ(asBase->queryInterface(realId), static_cast<const void*>(real));
    EXPECT_EQ(text->queryInterface(realId), nullptr);
    EXPECT_EQ(asBase->getInterfaceId(), realId);
}

// ---- lifetimes ----------------------------------------------------------

// A manipulator and an input that log their destruction.
class LoggingManipulator : public Ku::LinearManipulator {
public:
    LoggingManipulator(Ku::InteractiveCommandBase* command, std::vector<std::string>& log)
        : Ku::LinearManipulator(command, 0, 350), m_log(log)
    {}
    // Hands the original to the base's copy constructor, whose behaviour the copy test below
    // examines. The copy writes to the same log as the original.
    LoggingManipulator(const LoggingManipulator& other)
        : Ku::LinearManipulator(other), m_log(other.m_log)
    {}
    ~LoggingManipulator() override { m_log.push_back("manipulator"); }

protected:
    // Logs the state read at the moment of the notice, so a notice sent before the state was
    // updated would log the wrong word.
    void onVisibilityChanged() override { m_log.push_back(isVisible() ? "shown" : "hidden"); }

private:
    std::vector<std::string>& m_log;
};

// Shares one log with the manipulators it creates, so that the order of destruction across both
// types can be read from a single list.
class LoggingInput : public Ku::RealValueCommandInput {
public:
    LoggingInput(Ku::CommandInputSet* set, std::vector<std::string>& log)
        : Ku::RealValueCommandInput(set, 2, nullptr, nullptr, true), m_log(log)
    {}
    ~LoggingInput() override { m_log.push_back("input"); }

protected:
    void createManipulators(std::vector<Ku::Manipulator*>& list) override
    {
        // The cast gives null unless the input's set belongs to an interactive command, so this
        // input is meant for the set of such a command.
        auto* command = dynamic_cast<Ku::InteractiveCommandBase*>(commandInputSet()->command());
        // Each call adds one new manipulator and keeps no pointer to it; the command that receives
        // the list destroys it.
        list.push_back(new LoggingManipulator(command, m_log));
    }

private:
    std::vector<std::string>& m_log;
};

TEST(HostManipulator, VisibilityNoticeComesOnlyWhenVisibilityChanges)
{
    std::vector<std::string> log;
    Ku::InteractiveCommandBase command;
    LoggingManipulator manipulator(&command, log);
    // The expected log depends on starting out shown; from a hidden start the first call below
    // would already be a change.
    ASSERT_TRUE(manipulator.isVisible());

    manipulator.visible(true, false);
    EXPECT_TRUE(log.empty()) << "showing a shown handle changes nothing";
    manipulator.visible(false, true);
    manipulator.visible(false, false);
    EXPECT_FALSE(manipulator.isVisible());
    manipulator.visible(true, false);
    EXPECT_TRUE(manipulator.isVisible());
    // Two of the four calls change something: the second hides and the fourth shows. The log is
    // read while the manipulator still lives, since its destructor would add a third entry.
    EXPECT_EQ(log, (std::vector<std::string>{"hidden", "shown"}))
        << "one notice per change, each seeing the state it announces";
}

// A handle that notes, at each onChanged(), its distance and whether it is
// changing, and throws from onChanged() when told to.
class GestureProbe : public Ku::LinearManipulator {
public:
    explicit GestureProbe(Ku::InteractiveCommandBase* command)
        : Ku::LinearManipulator(command, 0, 350)
    {}
    std::vector<std::string> seen;
    std::vector<bool> listedWhenChanged;
    bool throwOnChange = false;

protected:
    void onChanged() override
    {
        seen.push_back(std::to_string(static_cast<int>(distance())) +
                       (changing() ? " changing" : " still"));
        const auto& listed = Ku::Manipulator::changingManipulators();
        listedWhenChanged.push_back(std::find(listed.begin(), listed.end(), this) != listed.end());
        if (throwOnChange)
            throw std::runtime_error("onChanged failed");
    }
};

// A drag of a free handle is a whole gesture (press, move, release); a drag of
// a held handle is one move of the gesture in progress, which goes on until
// the user lets go, also when the move fails.
TEST(HostManipulator, DragIsAWholeGestureUnlessTheHandleIsHeld)
{
    struct Case {
        const char* name;
        bool heldFirst;
        bool throwing;
        bool changingAfter;
    };
    const Case cases[] = {
        {"free handle", false, false, false},
        {"held handle", true, false, true},
        {"free handle, failing move", false, true, false},
        {"held handle, failing move", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ku::InteractiveCommandBase command;
        GestureProbe handle(&command);
        if (c.heldFirst)
            handle.beginChange();
        handle.throwOnChange = c.throwing;
        if (c.throwing)
            EXPECT_THROW(handle.dragTo(20.0), std::runtime_error);
        else
            handle.dragTo(20.0);
        handle.throwOnChange = false;
        handle.dragTo(30.0);
        EXPECT_EQ(handle.seen, (std::vector<std::string>{"20 changing", "30 changing"}));
        EXPECT_EQ(handle.changing(), c.changingAfter);
        handle.endChange();
        EXPECT_FALSE(handle.changing());
    }
}

// The host lists the handles the user is changing, in the order the changes
// began, each once, from the press to the release or the handle's
// destruction; a copy starts unpressed, and a drag's move sees its handle
// listed.
TEST(HostManipulator, ListsTheHandlesBeingChangedUntilLetGoOrDestroyed)
{
    using List = std::vector<Ku::Manipulator*>;
    const List& changing = Ku::Manipulator::changingManipulators();
    Ku::InteractiveCommandBase command;
    GestureProbe first(&command);
    auto second = std::make_unique<GestureProbe>(&command);
    ASSERT_EQ(changing, List{});

    second->beginChange();
    first.beginChange();
    first.beginChange();
    EXPECT_EQ(changing, (List{second.get(), &first}));
    const GestureProbe copy(first);
    EXPECT_FALSE(copy.changing());
    EXPECT_EQ(changing, (List{second.get(), &first}));

    second.reset();
    EXPECT_EQ(changing, List{&first});
    first.endChange();
    first.endChange();
    EXPECT_EQ(changing, List{});

    first.dragTo(5.0);
    EXPECT_EQ(first.listedWhenChanged, std::vector<bool>{true});
    EXPECT_EQ(changing, List{});
}

TEST(HostLifetimes, CommandDestroysItsManipulatorsBeforeItsInputs)
{
    std::vector<std::string> log;
    auto command = std::make_unique<Ku::InteractiveCommandBase>();
    auto* input = new LoggingInput(&command->commandInputs(), log);
    input->postCreation(); // the set owns it from here
    // Each request reports the one manipulator it created, and the second request adds to the
    // first one's result instead of replacing it, so two are there to be destroyed.
    ASSERT_EQ(command->requestManipulators(), 1u);
    ASSERT_EQ(command->requestManipulators(), 1u);
    ASSERT_EQ(command->manipulators().size(), 2u);

    // Destroyed here and not at the end of the scope, so that the log can be checked afterwards.
    command.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"manipulator", "manipulator", "input"}));
}

TEST(HostLifetimes, CopiedManipulatorStartsWithoutTheOriginalsCallbacks)
{
    std::vector<std::string> log;
    Ku::InteractiveCommandBase command;
    auto original = std::make_unique<LoggingManipulator>(&command, log);
    int ranForOriginal = 0;
    original->deferredCallbacks().push_back([&] { ++ranForOriginal; });
    // Gives the original a recognisable state, to tell apart what a copy takes over (distance and
    // command) from what it leaves behind (callbacks and companions).
    original->distance(12.5);

    auto copy = std::make_unique<LoggingManipulator>(*original);
    EXPECT_TRUE(copy->deferredCallbacks().empty());
    EXPECT_TRUE(copy->companions().empty());
    EXPECT_EQ(copy->distance(), 12.5);
    EXPECT_EQ(copy->command(), &command);
    EXPECT_EQ(copy->runDeferredCallbacks(), 0u);
    EXPECT_EQ(ranForOriginal, 0);

    EXPECT_EQ(original->deferredCallbacks().size(), 1u) << "copying must not drain the original";
    EXPECT_EQ(original->runDeferredCallbacks(), 1u);
    EXPECT_EQ(ranForOriginal, 1);
}

TEST(HostLifetimes, DeferredCallbacksRunInOrderAndAFailureLeavesTheRestQueued)
{
    std::vector<std::string> log;
    Ku::InteractiveCommandBase command;
    LoggingManipulator manipulator(&command, log);
    std::vector<int> ran;
    // A reference to the live queue, so the first callback can add to it while it is being run and
    // the test can see what remains.
    auto& queue = manipulator.deferredCallbacks();
    queue.push_back([&] {
        ran.push_back(1);
        queue.push_back([&] { ran.push_back(4); }); // queued while running: runs too
    });
    queue.push_back([&] {
        ran.push_back(2);
        throw std::runtime_error("callback failed");
    });
    queue.push_back([&] { ran.push_back(3); });

    // The queue goes from 1, 2, 3 to 2, 3, 4 once the first callback has run. The second one
    // throws and is already gone from the queue, so 3 and 4 remain, and the next run does not
    // repeat the failure.
    EXPECT_THROW(manipulator.runDeferredCallbacks(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(manipulator.runDeferredCallbacks(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// What the user types: blanks around a number and a leading plus are allowed,
// anything else leaves the value as it was and makes the input invalid.
TEST(HostRealInput, TypedTextSetsTheValueOnlyWhenItIsANumber)
{
    struct Case {
        const char* typed;
        bool number;
        double value; // the value afterwards (it starts at 7)
    };
    // A plus may not be followed by another sign, and a blank may not split the number. The words
    // inf and nan are refused although common parsers accept them, and 1e999 lies beyond the
    // largest double, about 1.8e308.
    const Case cases[] = {
        {"42", true, 42},  {"42 ", true, 42},      {" 42", true, 42},   {"\t42\t", true, 42},
        {"+42", true, 42}, {"-1.5  ", true, -1.5}, {"4 2", false, 7},   {"42abc", false, 7},
        {"", false, 7},    {"  ", false, 7},       {"+", false, 7},     {"+-1", false, 7},
        {"inf", false, 7}, {"nan", false, 7},      {"1e999", false, 7},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh input, so that an invalid state from one text cannot carry over
        // into the next.
        Ku::CommandInputSet set;
        Ku::RealValueCommandInput* real =
            Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
        // No text in the table stands for 7, so finding 7 afterwards proves that the value was
        // left alone.
        real->value(7, false);
        EXPECT_EQ(real->valueFromText(c.typed), c.number) << '"' << c.typed << '"';
        EXPECT_EQ(real->value(), c.value) << '"' << c.typed << '"';
        EXPECT_EQ(real->valid(), c.number) << '"' << c.typed << '"';
    }
}

// A number typed after text that was not one makes the input valid again,
// also when it is the value the input already holds.
TEST(HostRealInput, ANumberTypedAfterBadTextMakesTheInputValidAgain)
{
    Ku::CommandInputSet set;
    Ku::RealValueCommandInput* real =
        Ku::RealValueCommandInput::make(&set, 2, nullptr, nullptr, true);
    real->value(7, false);
    EXPECT_FALSE(real->valueFromText("abc"));
    EXPECT_FALSE(real->valid());
    // Typing the value already held must not be skipped as no change, or the input would stay
    // invalid.
    EXPECT_TRUE(real->valueFromText("7"));
    EXPECT_TRUE(real->valid());
    EXPECT_EQ(real->value(), 7);
}

// A scoped journal is on inside its scope, and at its end the journal is as
// it was before, on or off; what was recorded inside stays readable.
TEST(HostJournal, ScopedJournalRestoresTheEarlierStateAtItsEnd)
{
    // The journal is shared by the whole program, so its state is noted here and put back at the
    // end for the tests that follow.
    const bool before = Ks::Journal::enabled();
    for (const bool earlier : {false, true}) {
        Ks::Journal::enable(earlier);
        {
            const Ks::ScopedJournal outer;
            EXPECT_TRUE(Ks::Journal::enabled());
            {
                const Ks::ScopedJournal inner;
                Ks::Journal::record("marker", nullptr);
            }
            EXPECT_TRUE(Ks::Journal::enabled()) << "the inner scope ended the outer one's journal";
        }
        EXPECT_EQ(Ks::Journal::enabled(), earlier);
        const std::vector<Ks::JournalEvent> events = Ks::Journal::events();
        // Exactly one event in both rounds: a marker surviving from the first round would make it
        // two in the second.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, "marker");
    }
    Ks::Journal::clear();
    Ks::Journal::enable(before);
}

// A reader keeps a copy of the journal and its version: the version moves on
// with every event recorded and every clear, never with a read, and a copy
// into a used vector holds exactly the journal's events, none left over.
TEST(HostJournal, ACopyAndItsVersionShowWhetherTheJournalChangedSince)
{
    const Ks::ScopedJournal journal;
    int subject = 0;
    Ks::Journal::record("value", &subject, nullptr, {}, 1.5);
    Ks::Journal::record("text", &subject, nullptr, "a text longer than a short string's room");
    // Five stale entries against two recorded events: the copy has to shrink the vector as well as
    // overwrite what it keeps.
    std::vector<Ks::JournalEvent> copy(5, Ks::JournalEvent{"stale", nullptr, nullptr, "x", 9});
    const std::uint64_t copied = Ks::Journal::copyEvents(copy);
    EXPECT_EQ(copied, Ks::Journal::version());
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].kind, "value");
    EXPECT_EQ(copy[0].number, 1.5);
    EXPECT_EQ(copy[1].text, "a text longer than a short string's room");
    EXPECT_EQ(copy[1].subject, &subject);

    // The results do not matter here; both ways of reading are run only to see that the version
    // stays put.
    Ks::Journal::events();
    Ks::Journal::copyEvents(copy);
    EXPECT_EQ(Ks::Journal::version(), copied) << "reading changed the version";
    Ks::Journal::record("distance", &subject);
    EXPECT_NE(Ks::Journal::version(), copied);
    const std::uint64_t recorded = Ks::Journal::version();
    Ks::Journal::clear();
    EXPECT_NE(Ks::Journal::version(), recorded) << "a clear left the version";
    EXPECT_EQ(Ks::Journal::copyEvents(copy), Ks::Journal::version());
    EXPECT_TRUE(copy.empty());
}

// A reader that takes the journal's events gets exactly them, none of what it
// held before, and leaves an empty journal with a new version that records
// afresh.
TEST(HostJournal, TakingTheEventsEmptiesTheJournalAndHandsOverOnlyThem)
{
    const Ks::ScopedJournal journal;
    int subject = 0;
    Ks::Journal::record("value", &subject, nullptr, {}, 2.5);
    Ks::Journal::record("text", &subject, nullptr, "a text longer than a short string's room");
    // The stale entries must neither stay in the vector nor end up in the journal, as they would
    // if the two were merely swapped; the check for an empty journal below covers the latter.
    std::vector<Ks::JournalEvent> taken(3, Ks::JournalEvent{"stale", nullptr, nullptr, "x", 9});
    const std::uint64_t before = Ks::Journal::version();
    const std::uint64_t after = Ks::Journal::takeEvents(taken);
    // The returned version is the one after the emptying, so a reader can compare it later to
    // learn whether anything new was recorded.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, Ks::Journal::version());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].kind, "value");
    EXPECT_EQ(taken[0].number, 2.5);
    EXPECT_EQ(taken[1].text, "a text longer than a short string's room");
    EXPECT_EQ(taken[1].subject, &subject);
    EXPECT_TRUE(Ks::Journal::events().empty());

    Ks::Journal::record("distance", &subject);
    // The vector still holds the two events of the first take, which must give way to the single
    // new one.
    Ks::Journal::takeEvents(taken);
    ASSERT_EQ(taken.size(), 1u) << "the first take's events came back";
    EXPECT_EQ(taken[0].kind, "distance");
    // Taking from an empty journal must still empty the reader's vector, not leave the previous
    // event in it.
    Ks::Journal::takeEvents(taken);
    EXPECT_TRUE(taken.empty());
}

} // namespace
