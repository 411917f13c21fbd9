// The simulated host's driver: it loads add-in modules by path the way the
// host's add-in manager does, plays the host's side of a command (inputs,
// manipulators, drags, typed values, deferred callbacks) and reports each step
// as one line: what the user did, what came of it, and what the host journal
// recorded. Addresses appear as short names (input#1, manipulator#1) so that
// the output is the same on every run.
//
// The session owns everything it made. It tears down in the host's order:
// manipulators before inputs, the command before the modules, the companion
// module before the module it builds on. UI thread only.
#pragma once

#include "LoadedLibrary.h"
#include "ModuleApi.h"

#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ks {
class IAddIn;
}
namespace Ku {
class CommandBase;
class CommandInputBase;
class CommandInputEventSite;
class InteractiveCommandBase;
class LinearManipulator;
class Manipulator;
class ManipulatorPlacementData;
class RealValueCommandInput;
class TextCommandInput;
struct Info;
} // namespace Ku
namespace Ks::Units {
class ComplexUnit;
}

namespace HostSim {

struct Step;

// A step that cannot run in the session's state (a name not made yet, a
// command out of order). The message says what to do instead.
class StepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An `expect` whose check does not hold.
class ExpectFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Short, stable names for addresses. An object may be known under several
// addresses (each base part the journal reports it by).
class Names {
public:
    // Gives the next "<prefix>#N" (or `prefix` alone with `numbered` false) to
    // every address in `addresses`; returns the name.
    std::string add(const std::string& prefix, std::initializer_list<const void*> addresses,
                    bool numbered = true);
    void forget(const void* address) noexcept { m_names.erase(address); }
    // The name of `address`; an address never named becomes "object#N".
    std::string of(const void* address);
    bool knows(const void* address) const { return m_names.count(address) != 0; }
    // Replaces every 0x... address in `text` by its name.
    std::string replaceAddresses(const std::string& text);

private:
    std::unordered_map<const void*, std::string> m_names;
    std::unordered_map<std::string, int> m_counters;
};

class Session {
public:
    struct Options {
        std::string modulePath;
        std::string companionPath;
        bool narrate = true;    // one line per step on `out`
        bool traceJson = false; // journal events as JSON Lines on `out` instead
        bool drawSliders = false;
    };

    Session(Options options, std::ostream& out);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one step. Throws StepError when it cannot run, ExpectFailure when
    // an expect does not hold, and lets a module's own exception through.
    void run(const Step& step);

    // Ends the command and unloads the modules, quietly; what the session's
    // destructor does too.
    void finish() noexcept;

    // One slider line per manipulator bound to an input with both limits.
    std::vector<std::string> sliders() const;

private:
    struct InputRecord;
    struct ManipulatorRecord;

    // Runs `body` as one step: clears the journal, runs it, then reports.
    template <class Body>
    void act(const Step& step, const std::string& description, Body body);
    void report(const Step& step, const std::string& description, const std::string& outcome);
    void writeTrace(const Step& step, const std::string& description,
                    const std::vector<Ks::JournalEvent>& events);
    void narrate(const std::string& description, const std::string& outcome);

    // The steps.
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
    void holdOrRelease(const Step& step, bool hold);
    void endCommand(const Step& step);
    void say(const Step& step);
    void expect(const Step& step);

    // Helpers.
    const ModuleApi& api() const;
    void requireCommand(const char* what) const;
    InputRecord& input(const std::string& name) const;
    ManipulatorRecord& manipulator(const std::string& name) const;
    ManipulatorRecord& track(ModuleApi::Manipulator* manipulator, bool ownedByCommand);
    std::string describeInput(const InputRecord& record) const;
    std::string describeMoves(const std::vector<double>& before) const;
    std::vector<double> distances() const;
    std::string renderEvent(const Ks::JournalEvent& event);
    void destroyCommand() noexcept;
    void unloadCompanion() noexcept;
    void unloadModule() noexcept;

    Options m_options;
    std::ostream& m_out;
    int m_stepNumber = 0;

    std::unique_ptr<LoadedLibrary> m_module;
    std::unique_ptr<LoadedLibrary> m_companion;
    std::string m_moduleMapsPath;
    std::string m_companionMapsPath;
    std::optional<ModuleApi> m_api;
    Ks::IAddIn* m_addIn = nullptr;
    std::vector<Ks::InterfaceRegister::Entry> m_entriesBeforeModule;

    std::unique_ptr<Ku::CommandBase> m_command;
    Ku::InteractiveCommandBase* m_interactive = nullptr;
    std::vector<std::unique_ptr<InputRecord>> m_inputs;
    std::vector<std::unique_ptr<ManipulatorRecord>> m_manipulators;
    std::vector<std::unique_ptr<Ku::ManipulatorPlacementData>> m_placements;

    Names m_names;
    std::vector<std::string> m_lastEvents;
};

} // namespace HostSim
