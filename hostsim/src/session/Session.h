// The simulated host's driver: it loads add-in modules by path the way the
// host's add-in manager does and plays the host's side of a command (inputs,
// manipulators, drags, typed values, deferred callbacks). Each step is
// reported to the presenter as data: what was done, what came of it, and what
// the host journal recorded, with addresses replaced by short names
// (input#1, manipulator#1) so that the output is the same on every run.
//
// The session owns everything it made. It tears down in the host's order:
// manipulators before inputs, the command before the modules, the companion
// module before the module it builds on. UI thread only.
#pragma once

#include "language/Step.h"
#include "module/LoadedLibrary.h"
#include "module/ModuleApi.h"
#include "report/Presenter.h"
#include "session/Names.h"
#include "util/Text.h"
#include "util/Threads.h"

#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ks {
class IAddIn;
class RefCounted;
} // namespace Ks
namespace Ku {
class CommandBase;
class CommandInputBase;
class CommandInputEventSite;
class InteractiveCommandBase;
class LinearManipulator;
class ManipulatorPlacementData;
class RealValueCommandInput;
class TextCommandInput;
struct Info;
} // namespace Ku
namespace Ks::Units {
class ComplexUnit;
}

namespace HostSim {

struct Command;

// An input the session made, under its short name.
struct InputRecord {
    enum class Kind { Radius, Real, Text };
    std::string name;
    Kind kind = Kind::Real;
    Ku::CommandInputBase* base = nullptr;
    Ku::RealValueCommandInput* real = nullptr; // null for a text input
    Ku::TextCommandInput* text = nullptr;      // null for a real input
    ModuleApi::Input* radius = nullptr;        // the module's input, or null
    std::unique_ptr<Ku::Info> info;
    std::unique_ptr<Ks::Units::ComplexUnit> unit;

    ~InputRecord();
    std::string unitSymbol() const;
};

// A soft-select radius manipulator the session made or was given.
struct ManipulatorRecord {
    std::string name;
    ModuleApi::Manipulator* module = nullptr;
    Ku::LinearManipulator* linear = nullptr;
    Ku::CommandInputEventSite* site = nullptr;
    bool ownedByCommand = false;
    std::size_t order = 0;        // its place among the session's manipulators
    double settledDistance = 0.0; // its distance when the last step ended
};

class Session {
public:
    struct Options {
        std::string modulePath;
        // Where `load companion as=NAME` finds NAME without a path;
        // "companion" is the name of a companion loaded without as=.
        std::map<std::string, std::string> companionPaths;
    };

    // `presenter` must outlive the session.
    Session(Options options, Presenter& presenter);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one parsed step through its row of the command table, once the
    // session has what the row needs. Throws
    // StepError when it cannot run, ExpectFailure when an expect does not
    // hold, and lets a module's own exception through.
    void run(const Step& step);

    // What the session was made with.
    const Options& options() const { return m_options; }

    // Ends the command and unloads the modules, quietly; what the session's
    // destructor does too.
    void finish() noexcept;

    // ---- what the facts (Facts.h) and the expectations read ----
    // The record named `name`; throws StepError with what exists instead.
    InputRecord& input(const std::string& name) const;
    ManipulatorRecord& manipulator(const std::string& name) const;
    // The same, or null when there is none by that name.
    InputRecord* findInput(const std::string& name) const;
    ManipulatorRecord* findManipulator(const std::string& name) const;
    // Every input and manipulator alive, in the order they were made.
    const std::vector<std::unique_ptr<InputRecord>>& inputs() const { return m_inputs; }
    const std::vector<std::unique_ptr<ManipulatorRecord>>& manipulators() const
    {
        return m_manipulators;
    }
    // The record of the input `manipulator` is bound to, or null.
    InputRecord* boundInput(const ManipulatorRecord& manipulator) const;
    std::size_t manipulatorCount() const { return m_manipulators.size(); }
    // How many inputs and manipulators the session ever made: while it
    // stays, inputs() and manipulators() hold the same records, or fewer
    // once a command's end cleared them.
    std::uint64_t objectsMade() const { return m_objectsMade; }
    // The events of the last step (also of one that failed part-way; none
    // for one refused before it began), under the names their objects had
    // then. Made from the journal on the first call after the step, so that
    // a step nobody shows or records names none of its events.
    const std::vector<ObservedEvent>& lastEvents() const;
    // How many events the last step has, and the text of the `i`th
    // (writeEventText) appended to `out`: what lastEvents() would show,
    // written from the journal's own record while nothing named the events
    // yet, so that a reader who wants only the texts makes no ObservedEvent.
    // Returns whether the text is plain words (plainWords). A step's events
    // are mostly the last step's about the same objects with other numbers,
    // so the text before an event's number is kept, told plain or not once,
    // for the next events of its kind about the same objects.
    std::size_t lastEventCount() const
    {
        return m_eventsPending ? m_journal.size() : m_lastEvents.size();
    }
    bool writeLastEvent(std::size_t i, std::string& out) const;
    // A handle the journal shows written in the last step, with the distance
    // it stood at before; valid until the next step runs.
    struct Move {
        ManipulatorRecord* record = nullptr;
        double before = 0.0;
    };
    // The last step's moves in the order the handles were made (none for a
    // step refused before it began); a handle written back to where it stood
    // is among them.
    const std::vector<Move>& lastMoves() const { return m_moves; }
    // The module's soft-select functions; throws StepError when not loaded.
    const ModuleApi& api() const;
    // The path /proc/self/maps shows for the module or the companion module;
    // throws StepError when it was never loaded.
    const std::string& mapsPath(const std::string& module) const;
    // Every module ever loaded, by its name: what /proc/self/maps shows for it.
    const std::map<std::string, std::string>& mapsPaths() const { return m_mapsPaths; }
    // Changes whenever mapsPaths() is written, so that a reader knows when
    // to read it again.
    std::uint64_t mapsPathsWritten() const { return m_mapsPathsWritten; }
    // The creators in the loaded module's companion registry (0 without one).
    std::size_t creatorCount() const;
    // What the last step left behind that may end the module later (a creator
    // of a library it unloaded); empty when nothing.
    const std::string& stepWarning() const { return m_stepWarning; }
    // The threads this process ran when the session began: host-sim's own.
    const std::vector<ThreadInfo>& ownThreads() const { return m_ownThreads; }
    // How many threads run besides those: the ones modules started and left.
    std::size_t threadsBesidesOwn() const;
    // The add-in that `addin` got; throws StepError before that.
    Ks::IAddIn* addIn() const;
    // True while a command runs, while the module is loaded; the companion
    // modules loaded now, by name, in the order they were loaded.
    bool commandRunning() const { return m_command != nullptr; }
    bool moduleLoaded() const { return m_module != nullptr; }
    std::vector<std::string> loadedCompanions() const;
    // True while the loaded module provides the soft-select classes.
    bool hasSoftSelect() const { return m_module && m_api; }
    // How often `manipulator` is subscribed to `input` in the host's events.
    std::size_t subscriptionCount(const ManipulatorRecord& manipulator,
                                  const InputRecord& input) const;
    // How companion `index` (from 0) of `manipulator` describes itself, its
    // addresses under the session's names; nullopt when there is none there
    // or it is not a companion of the host's kind.
    std::optional<std::string> companionDescription(const ManipulatorRecord& manipulator,
                                                    std::size_t index) const;
    // The name scripts give the module whose code companion `index` of
    // `manipulator` is (a companion module's name, or module); nullopt when
    // it is none of the loaded ones.
    std::optional<std::string> companionModule(const ManipulatorRecord& manipulator,
                                               std::size_t index) const;
    // Whether the library of `module` (module or a companion's name) is
    // mapped; throws StepError when it was never loaded.
    bool isModuleMapped(const std::string& module) const;
    // The host's interface registrations by name, oldest first.
    std::vector<std::string> registrationNames() const;
    // Whether the add-in answers to the interface named `name`; throws
    // StepError before `addin`.
    bool answers(const std::string& name) const;
    Names& names() { return m_names; }
    const Names& names() const { return m_names; }
    Presenter& presenter() { return m_presenter; }

    // Every manipulator as the sliders show it.
    std::vector<HandleView> handleViews() const;

private:
    // The table reaches the handlers; nothing else runs them.
    friend const std::vector<Command>& commands();

    // ---- the commands, each reached through its row in CommandTable.cpp and
    // defined in the file of its domain: ModuleSteps.cpp (load, unload,
    // registrations, addin, query), InputSteps.cpp (command, end, input,
    // limits, type, value, text), HandleSteps.cpp (manipulators, drag, bind,
    // copy, make, placement, feed, hold, release), CompanionSteps.cpp
    // (deferred) ----
    void load(const Step& step);
    void unload(const Step& step);
    void showRegistrations(const Step& step);
    void getAddIn(const Step& step);
    void beginCommand(const Step& step);
    void makeInput(const Step& step);
    void setLimits(const Step& step);
    void requestManipulators(const Step& step);
    void runDeferred(const Step& step);
    void drag(const Step& step);
    void typeText(const Step& step);
    void setValue(const Step& step);
    void setText(const Step& step);
    void bind(const Step& step);
    void copy(const Step& step);
    void makeForOwner(const Step& step);
    void makeFromPlacement(const Step& step);
    void feedPlacement(const Step& step);
    void hold(const Step& step);
    void release(const Step& step);
    void endCommand(const Step& step);
    void say(const Step& step);
    void query(const Step& step);

    // Refuses a step whose row needs what the session lacks (Command::Need).
    void checkNeeds(const Command& row) const;
    // Runs `body` as one step: clears the journal, runs it, observes the
    // journal once, then reports. `describe` (what is done) is a text or a
    // function that makes it; `body` returns the outcome's text or a function
    // that makes it once the journal is observed. Either function runs only
    // for a presenter that shows text, so a quiet step builds none.
    template <class Describe, class Body>
    void act(const Step& step, Describe&& describe, Body body);
    void report(const Step& step, const std::string& description, const std::string& outcome);
    // Takes the step's events from the journal, names what they show by name
    // when the step `completed`, and notes the handles they moved.
    void observeJournal(bool completed);
    void holdOrRelease(const Step& step, bool hold);

    void nameCompanion(const Ks::RefCounted* companion);
    ManipulatorRecord& track(ModuleApi::Manipulator* manipulator, bool ownedByCommand);
    // Appends "input#1 = 5 mm" (or the text of a text input) to `out`.
    void describeInput(std::string& out, const InputRecord& record) const;
    // Appends "; " and the last step's moves as the outcome tells them to
    // `out`: "no handle moves" when there are handles and none moved,
    // nothing at all when there are none.
    void describeMoves(std::string& out) const;
    void destroyCommand() noexcept;
    struct CompanionModule {
        std::string name;
        std::unique_ptr<LoadedLibrary> library;
        std::size_t creatorsAdded = 0;
    };
    CompanionModule* findCompanion(const std::string& name);
    std::string companionNames() const;
    void unloadCompanion(CompanionModule& companion) noexcept;
    void unloadModule() noexcept;

    Options m_options;
    Presenter& m_presenter;
    std::vector<ThreadInfo> m_ownThreads;
    std::string m_stepWarning;
    int m_stepNumber = 0;

    std::unique_ptr<LoadedLibrary> m_module;
    std::vector<CompanionModule> m_companions; // in the order they were loaded
    // What /proc/self/maps shows for each module ever loaded, by its name.
    std::map<std::string, std::string> m_mapsPaths;
    std::uint64_t m_mapsPathsWritten = 0;
    std::optional<ModuleApi> m_api; // empty for a module without the soft-select classes
    std::string m_apiMissing;       // then: the first function it lacks
    Ks::IAddIn* m_addIn = nullptr;
    std::vector<Ks::InterfaceRegister::Entry> m_entriesBeforeModule;

    std::unique_ptr<Ku::CommandBase> m_command;
    Ku::InteractiveCommandBase* m_interactive = nullptr;
    // In the order they were made; found by name through m_names and these
    // indexes, keyed by the address each record was named by.
    std::vector<std::unique_ptr<InputRecord>> m_inputs;
    std::vector<std::unique_ptr<ManipulatorRecord>> m_manipulators;
    std::uint64_t m_objectsMade = 0;
    std::unordered_map<const void*, InputRecord*> m_inputAt;
    std::unordered_map<const void*, ManipulatorRecord*> m_manipulatorAt;
    std::vector<std::unique_ptr<Ku::ManipulatorPlacementData>> m_placements;

    Names m_names;
    mutable std::vector<ObservedEvent> m_lastEvents;
    mutable bool m_eventsPending = false; // m_lastEvents is still to be made from m_journal
    // The texts before the numbers of the events written last (writeLastEvent),
    // for the kind, objects and names they were written with.
    struct EventHead {
        std::string kind;
        const void* subject = nullptr;
        const void* peer = nullptr;
        std::uint64_t names = 0; // m_names.version() + 1 when kept; 0 for none
        std::string head;        // with the blank before the number, if there is one
        bool hasNumber = false;
        bool plain = false;
    };
    mutable std::array<EventHead, 4> m_eventHeads;
    mutable std::size_t m_nextEventHead = 0;
    std::vector<Move> m_moves;
    // The last step's events as the journal recorded them, taken from it
    // once the step ran.
    std::vector<Ks::JournalEvent> m_journal;
    // The journal's version once the last step took its events: while it
    // stays, the journal is empty.
    std::uint64_t m_takenVersion = 0; // no journal version is 0
};

} // namespace HostSim
