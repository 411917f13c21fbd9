// What one step did, as facts a script can check: the step's journal and the
// state the step changed, each written as the expectation that pins it
// ("distance manipulator#1 100", "bound manipulator#1 input#1"). A recording
// writes these after every step, and `diff` compares them between two builds
// of a module, so that both speak of the same things in the same words.
//
// A step's facts are the values, validity, distances, bindings, queued
// callbacks, companions (count and descriptions), construction parameters and
// subscriptions of every object the step named, made or touched (the objects
// its journal shows), that differ from what was last observed of them; after a
// load or unload, whether the library is mapped; and the number of
// manipulators when it changed. A new object's facts are all written. Only the
// objects a step touched are looked at, so observing costs what the step did,
// not what the session made.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace HostSim {

class Session;
struct Step;

// One fact: `expect KEY VALUE` pins it ("distance manipulator#1" "100"). A
// step's keys are unique.
struct Fact {
    std::string key;
    std::string value;

    std::string line() const { return key + " " + value; }
    bool operator==(const Fact& other) const = default;
};

struct Observation {
    // The command as typed (for `expect error X`, X).
    std::string command;
    // Where it is ("file:line").
    std::string source;
    // True when the command was refused or threw; `error` says how.
    bool failed = false;
    std::string error;
    // The step's journal, one event a string as `expect journal` writes it.
    std::vector<std::string> journal;
    // The facts, in the order objects were made.
    std::vector<Fact> facts;
    // True when a companion's description was left out of the facts because
    // the script language cannot write it back exactly (a leading `#`, a
    // control character); a recording says so.
    bool unwritable = false;
    // True when a companion's description was left out because it holds an
    // address host-sim has no name for (holdsAddress): pinned, it would fail
    // on replay.
    bool addressed = false;

    bool operator==(const Observation& other) const
    {
        return failed == other.failed && error == other.error && journal == other.journal &&
               facts == other.facts;
    }
};

class Observer {
public:
    explicit Observer(Session& session) : m_session(session) {}

    // What `command` (a command step, never an expectation) did; call it right
    // after the step ran or failed.
    Observation observe(const Step& command, bool failed, const std::string& error);

private:
    // Adds `fact` when it differs from the last fact seen under `key` for the
    // object named `name`.
    void note(Observation& observation, const std::string& name, const std::string& key, Fact fact);

    Session& m_session;
    // By object name, the last fact seen under each key ("distance").
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> m_seen;
    std::size_t m_inputsSeen = 0;
    std::size_t m_manipulatorsSeen = 0;
};

// True when `text` survives being written in a script: parsing
// `expect description manipulator#1 1 TEXT` gives TEXT back exactly.
bool writableInScript(const std::string& text);
// True when `event` survives being one event of `expect journal is`: it is
// writable, holds no `;` and no run of blanks.
bool writableEvent(const std::string& event);
// True when `text` holds an address-like token: `0x` (or `0X`) and a hex
// digit, not inside a word ("table at 0x7f3a...", "flags 0x1"). What is left
// of a module's text after the session named the addresses it knows is an
// address that changes from run to run, so a recording never pins it.
bool holdsAddress(const std::string& text);

} // namespace HostSim
