// The one table of what a session shows: every fact that `expect` checks, a
// recording pins and `diff` compares is one row here, with what it is about,
// how it is read through the session, and how it is written in a script and
// read back. A new fact is one new row; `expect`, the recorder and `diff` all
// pick it up, and none of them reaches past the session to the host.
//
// A fact's key is its expectation without the value ("distance
// manipulator#1", "subscribed manipulator#1 input#1", "description
// manipulator#1 2", "mapped module", "creators"); its value is what follows
// in the expectation ("100", "yes", "input#1", a description's text).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

class Session;
struct InputRecord;
struct ManipulatorRecord;

// What one fact is about; which members count depends on the row's About.
struct FactSubject {
    const InputRecord* input = nullptr;             // Input, Subscription (the input)
    const ManipulatorRecord* manipulator = nullptr; // Manipulator, Companion, Subscription
    std::size_t companion = 0;                      // Companion: its place, from 1
    std::string module;                             // Module: "module" or a companion's name
};

struct FactRow {
    enum class About {
        Input,        // a real input the session made: value, valid
        Manipulator,  // a manipulator: distance, axis, length, bound, queued, companions
        Companion,    // one companion of a manipulator: description
        Subscription, // a manipulator and an input: subscribed
        Session,      // the session as a whole: manipulators, creators
        Module,       // a module ever loaded: mapped
    };
    // How a value is written and compared: a number (the same to nine
    // significant digits), yes or no (`true` reads as yes), a name or text
    // (exactly).
    enum class Value { Number, YesNo, Name, Text };

    const char* name; // the word after `expect`
    About about;
    Value value;
    // The fact as a script writes it, read through the session; nullopt when
    // it does not apply (a companion that does not describe itself, creators
    // with no registry loaded).
    std::optional<std::string> (*read)(const Session& session, const FactSubject& subject);
    // The value a fact has before it was ever seen, or null: a subscription
    // count is only worth writing once it was not 0.
    const char* unseen = nullptr;
};

// Every row, in the order a step's facts are written.
const std::vector<FactRow>& factRows();
// The row named `name` ("distance"); throws std::logic_error for no row.
const FactRow& factRow(std::string_view name);

// The fact's key: the row's name and its subject's words.
std::string factKey(const FactRow& row, const FactSubject& subject);
// The fact's value for `subject`, as a script writes it (FactRow::read).
std::optional<std::string> readFact(const Session& session, const FactRow& row,
                                    const FactSubject& subject);
// True when `written` (a script's value) says what `read` (a value read) says.
bool factHolds(const FactRow& row, const std::string& read, const std::string& written);

// Calls `seen` for every fact of the session as it stands, one call a fact
// that applies: each real input's value and valid, in the order the inputs
// were made; then each manipulator's distance, axis, length, bound, queued,
// companions, each companion's description and its subscription to each
// input, in the order the manipulators were made; then the number of
// manipulators, every module's mapped, the creators and the threads. The
// cost is one read a fact: the session's objects times the facts about each.
using FactVisitor =
    std::function<void(const FactRow& row, const FactSubject& subject, const std::string& value)>;
void eachFact(const Session& session, const FactVisitor& seen);

} // namespace HostSim
