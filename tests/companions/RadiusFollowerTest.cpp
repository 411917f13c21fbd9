// RadiusFollower, the helper for a companion that follows its handle's input:
// what it passes on, and which change it says it was. The table holds every
// cause the companion guide names, each seen by a follower and by the example
// companion of the same handle, in a command with two radius inputs.
#include "KaVudadiVIvizavIR/RadiusFollower.h"

#include "HostObjects.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/ScCompanionBase.h"
#include "ModuleLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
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

// The command passes the value of one input on to another, as a command that
// ties two inputs together does: a drag written into `from` reaches `to`.
class PassOn final : public Ku::CommandInputEventSite {
public:
    PassOn(Ku::RealValueCommandInput* from, Ku::RealValueCommandInput* to) : m_from(from), m_to(to)
    {
        Ku::CommandInputEventSource::get()->subscribe(this, m_from);
    }

private:
    void onCommandInputEvent(Ku::CommandInputEvent* event) override
    {
        if (event->queryInterface(Ku::CommandInputValueChangeEvent::interfaceId()) != nullptr &&
            m_from->valid())
            m_to->value(m_from->value(), false);
    }

    Ku::RealValueCommandInput* m_from;
    Ku::RealValueCommandInput* m_to;
};

// A command with two radius inputs and the handle each made: `handle` (H in
// the companion guide), bound to `followed` (X, maximum 100), which its
// follower and its example companion follow, and `second`, bound to `other`.
// Both stand at 10, and neither the follower nor the companion has heard
// anything yet.
struct World {
    Ku::InteractiveCommandBase command;
    SoftSelectRadiusCommandInput* followed = radiusIn(command.commandInputs());
    SoftSelectRadiusCommandInput* other = radiusIn(command.commandInputs());
    SoftSelectRadiusManipulator* handle = nullptr;
    SoftSelectRadiusManipulator* second = nullptr;
    // Destroyed before the command, while the inputs they follow live.
    std::vector<OwnedObject<SoftSelectRadiusManipulator>> made;
    std::unique_ptr<Ku::LinearManipulatorPlacementData> placement;
    std::unique_ptr<PassOn> passOn;
    std::unique_ptr<RecordingFollower> follower;

    World()
    {
        followed->maximumValue(100.0);
        if (command.requestManipulators() != 2)
            throw std::logic_error("two radius inputs made other than two handles");
        handle = dynamic_cast<SoftSelectRadiusManipulator*>(command.manipulators().at(0));
        second = dynamic_cast<SoftSelectRadiusManipulator*>(command.manipulators().at(1));
        followed->value(10.0, false);
        other->value(10.0, false);
        command.runDeferredCallbacks(); // the companions are made here
        follower = std::make_unique<RecordingFollower>(handle);
    }

    SoftSelectRadiusManipulator* keep(SoftSelectRadiusManipulator* manipulator)
    {
        made.emplace_back(manipulator);
        return manipulator;
    }
    SoftSelectRadiusManipulator* boundToFollowed(SoftSelectRadiusManipulator* manipulator)
    {
        keep(manipulator)->commandInput(followed);
        return manipulator;
    }
    void type(const char* text) { static_cast<void>(followed->valueFromText(text)); }
};

// The example companion's description of `manipulator`'s one companion.
std::string described(const SoftSelectRadiusManipulator& manipulator)
{
    const Ku::CompanionList& list = manipulator.companions();
    if (list.size() != 1)
        return std::to_string(list.size()) + " companions";
    const auto* companion = dynamic_cast<const Ku::ScCompanionBase*>(list[0].get(false));
    return companion != nullptr ? companion->description() : "not a companion";
}

// How the example companion adds what it heard to its description.
std::string describedAs(const Heard& heard)
{
    static const char* const labels[] = {"last drag ", "last drag of another handle ",
                                         "last typed "};
    char number[32];
    std::snprintf(number, sizeof number, "%g", heard.value);
    return std::string(labels[static_cast<int>(heard.change)]) + number;
}

struct Cause {
    const char* what;
    void (*setUp)(World&); // what happens before, heard or not
    void (*act)(World&);   // the change asked about
    std::optional<Heard> heard;
};

void nothing(World&) {}

// One row for each line of the companion guide's table of causes, in its
// order and with its words (TheCompanionGuideShowsTheseCauses checks it).
const Cause causes[] = {
    // A drag of this handle.
    {"H dragged as a whole gesture, past the maximum", nothing,
     [](World& w) { linear(w.handle)->dragTo(150.0); },
     Heard{100.0, RadiusChange::dragOfThisHandle}},
    {"H dragged while the user holds it (a move of the held gesture)",
     [](World& w) { w.handle->beginChange(); }, [](World& w) { linear(w.handle)->dragTo(20.0); },
     Heard{20.0, RadiusChange::dragOfThisHandle}},
    // A drag of another handle bound to or subscribed to the same input.
    {"another handle the command lists, bound to X, dragged",
     [](World& w) { w.second->commandInput(w.followed); },
     [](World& w) { linear(w.second)->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    {"a copy of H dragged", [](World& w) { w.keep(new SoftSelectRadiusManipulator(*w.handle)); },
     [](World& w) { linear(w.made.back().get())->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    {"a handle made with `make(command, ...)`, bound to X, dragged",
     [](World& w) { w.boundToFollowed(SoftSelectRadiusManipulator::make(&w.command, 0, 350)); },
     [](World& w) { linear(w.made.back().get())->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    {"a handle made with `make(owner, ...)`, bound to X, dragged",
     [](World& w) { w.boundToFollowed(SoftSelectRadiusManipulator::make(w.second, 0, 350)); },
     [](World& w) { linear(w.made.back().get())->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    {"a handle of no command, bound to X, dragged",
     [](World& w) {
         w.boundToFollowed(
             SoftSelectRadiusManipulator::make(static_cast<Ku::Manipulator*>(nullptr), 0, 350));
     },
     [](World& w) { linear(w.made.back().get())->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    {"a handle subscribed to X (from placement data) dragged, its drag passed on to X by the "
     "command",
     [](World& w) {
         w.placement =
             std::make_unique<Ku::LinearManipulatorPlacementData>(w.second, 0.0, 350.0, w.followed);
         w.keep(SoftSelectRadiusManipulator::make(w.placement.get()))->commandInput(w.other);
         w.passOn = std::make_unique<PassOn>(w.other, w.followed);
     },
     [](World& w) { linear(w.made.back().get())->dragTo(30.0); },
     Heard{30.0, RadiusChange::dragOfAnotherHandle}},
    // Typed.
    {"typed, no handle held", nothing, [](World& w) { w.type("42"); },
     Heard{42.0, RadiusChange::typed}},
    {"set by the command", nothing, [](World& w) { w.followed->value(42.0, false); },
     Heard{42.0, RadiusChange::typed}},
    {"typed while the user holds H (H stays)", [](World& w) { w.handle->beginChange(); },
     [](World& w) { w.type("30"); }, Heard{30.0, RadiusChange::typed}},
    {"typed while the user holds another handle bound to X",
     [](World& w) {
         w.second->commandInput(w.followed);
         w.second->beginChange();
     },
     [](World& w) { w.type("30"); }, Heard{30.0, RadiusChange::typed}},
    {"typed while the user holds a handle of the other input",
     [](World& w) { w.second->beginChange(); }, [](World& w) { w.type("30"); },
     Heard{30.0, RadiusChange::typed}},
    {"typed again, the number X holds", nothing, [](World& w) { w.type("10"); },
     Heard{10.0, RadiusChange::typed}},
    // Nothing.
    {"text that is no number", nothing, [](World& w) { w.type("abc"); }, std::nullopt},
    {"a value beyond the maximum", nothing, [](World& w) { w.type("500"); }, std::nullopt},
    {"a handle of the other input dragged", nothing,
     [](World& w) { linear(w.second)->dragTo(30.0); }, std::nullopt},
    {"the user lets go of H after dragging it",
     [](World& w) {
         w.handle->beginChange();
         linear(w.handle)->dragTo(20.0);
     },
     [](World& w) { w.handle->endChange(); }, std::nullopt},
    // What the helper cannot tell apart.
    {"typed while the user holds H, the number H stands at",
     [](World& w) { w.handle->beginChange(); }, [](World& w) { w.type("10"); },
     Heard{10.0, RadiusChange::dragOfThisHandle}},
};

TEST(RadiusFollower, NamesEveryCauseTheCompanionGuideLists)
{
    ModuleLibrary companionModule(KAVUDADI_COMPANION_MODULE_PATH);
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.what);
        World world;
        cause.setUp(world);
        world.follower->heard.clear();
        const std::string before = described(*world.handle);
        if (cause.heard) {
            ASSERT_EQ(before.find("; last"), std::string::npos) << before;
        }

        cause.act(world);

        const std::vector<Heard> expected =
            cause.heard ? std::vector<Heard>{*cause.heard} : std::vector<Heard>{};
        EXPECT_EQ(world.follower->heard, expected);
        EXPECT_EQ(described(*world.handle),
                  cause.heard ? before + "; " + describedAs(*cause.heard) : before);
    }
}

// The guide's table ("what happens", "heard") as the rows of its lines: the
// cause named in backquotes in the second column, none for "nothing".
std::vector<std::pair<std::string, std::optional<RadiusChange>>> guideTable(const char* path)
{
    std::ifstream guide(path);
    if (!guide)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<std::pair<std::string, std::optional<RadiusChange>>> rows;
    std::string line;
    while (std::getline(guide, line) && line != "| what happens | heard |") {
    }
    std::getline(guide, line); // |---|---|
    while (std::getline(guide, line) && line.rfind("| ", 0) == 0) {
        const std::size_t split = line.find(" | ");
        if (split == std::string::npos)
            throw std::runtime_error("a row with one column: " + line);
        const std::string heard = line.substr(split + 3);
        std::optional<RadiusChange> change;
        if (heard.find("`dragOfThisHandle`") != std::string::npos)
            change = RadiusChange::dragOfThisHandle;
        else if (heard.find("`dragOfAnotherHandle`") != std::string::npos)
            change = RadiusChange::dragOfAnotherHandle;
        else if (heard.find("`typed`") != std::string::npos)
            change = RadiusChange::typed;
        else if (heard.rfind("nothing", 0) != 0)
            throw std::runtime_error("a row that names no cause: " + line);
        rows.emplace_back(line.substr(2, split - 2), change);
    }
    return rows;
}

// What the guide promises is what the table above plays: the same rows in the
// same order, each heard as the same cause.
TEST(RadiusFollower, TheCompanionGuideShowsTheseCauses)
{
    std::vector<std::pair<std::string, std::optional<RadiusChange>>> played;
    for (const Cause& cause : causes)
        played.emplace_back(cause.what, cause.heard
                                            ? std::optional<RadiusChange>(cause.heard->change)
                                            : std::nullopt);
    EXPECT_EQ(guideTable(KAVUDADI_COMPANION_GUIDE), played);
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
