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
//
// A fact is read as a typed value (FactValue: a count, a measure, yes or no,
// a name, a text) without being written as text: comparing two values of one
// fact (sameValue) says whether their texts are the same, so a reader that
// only wants to know what changed (the recorder, diff's observation frames)
// formats nothing but what changed (writeValue). Only a text (a companion's
// description) is built as a string to be read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

class Session;
struct InputRecord;
struct ManipulatorRecord;

// One fact's value as read, before it is written as text. Counts and
// measures are kept apart because they are written differently (a count as a
// whole number, a measure as the shortest text that reads back the same); a
// script compares both as numbers.
struct FactValue {
    enum class Kind : std::uint8_t {
        Absent,  // the fact does not apply (FactRow::read gives nullopt)
        Count,   // `count`, written as a whole number ("3", "-1")
        Measure, // `measure`, written by formatNumber ("0.5", "100")
        YesNo,   // `yes`, written "yes" or "no"
        Name,    // `name`: an object's name ("input#1") or "none"; it lives as
                 // long as the object (`kept` copies it into `text`)
        Text,    // `text` (a companion's description, its addresses named)
    };
    Kind kind = Kind::Absent;
    bool yes = false;
    std::int64_t count = 0;
    double measure = 0.0;
    const std::string* name = nullptr; // null for a kept name: `text` holds it
    std::string text;

    // A copy that may outlive the objects the session has now.
    FactValue kept() const;
};

// A count or a measure as a fact's value.
inline FactValue countValue(std::int64_t n) noexcept
{
    FactValue value;
    value.kind = FactValue::Kind::Count;
    value.count = n;
    return value;
}
inline FactValue measureValue(double n) noexcept
{
    FactValue value;
    value.kind = FactValue::Kind::Measure;
    value.measure = n;
    return value;
}

// True when `a` and `b` are written the same (`writeValue`). For a measure
// that is the same bits, or two NaNs of one sign: 0 and -0 compare equal as
// doubles but are written "0" and "-0", and a NaN is never equal to itself.
bool sameValue(const FactValue& a, const FactValue& b) noexcept;
// sameValue for the kinds a step reads most, told without a call.
inline bool sameValueInline(const FactValue& a, const FactValue& b) noexcept
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == FactValue::Kind::Count)
        return a.count == b.count;
    if (a.kind == FactValue::Kind::YesNo)
        return a.yes == b.yes;
    // The same bits are the same text, and other bits another text unless
    // both are NaNs (sameValue tells their signs).
    if (a.kind == FactValue::Kind::Measure) {
        if (std::bit_cast<std::uint64_t>(a.measure) == std::bit_cast<std::uint64_t>(b.measure))
            return true;
        if (a.measure == a.measure)
            return false;
    }
    return sameValue(a, b);
}
// Appends `value` as a script writes it ("100", "yes", "input#1"); nothing
// for Absent.
void writeValue(const FactValue& value, std::string& out);
std::string valueText(const FactValue& value);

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
    // The fact read through the session, typed, into `into`; Absent when it
    // does not apply (a companion that does not describe itself, creators
    // with no registry loaded). Only the members of the kind it gives are
    // written, so that a reader of every fact after every step reuses one
    // value (and the room of its text) for them all.
    void (*read)(const Session& session, const FactSubject& subject, FactValue& into);
    // True for a count only worth writing once it was not 0 (a subscription,
    // the threads a module left): until then a 0 is as if never seen.
    bool zeroUnseen = false;
};

// Every row, in the order a step's facts are written.
const std::vector<FactRow>& factRows();
// The row named `name` ("distance"); throws std::logic_error for no row.
const FactRow& factRow(std::string_view name);

// Appends the fact's key to `out`: the row's name and its subject's words.
void writeFactKey(const FactRow& row, const FactSubject& subject, std::string& out);
// The fact's value for `subject`, typed (FactRow::read).
FactValue readValue(const Session& session, const FactRow& row, const FactSubject& subject);
// The fact's value for `subject`, as a script writes it; nullopt when it does
// not apply.
std::optional<std::string> readFact(const Session& session, const FactRow& row,
                                    const FactSubject& subject);
// True when `written` (a script's value) says what `read` (a value read) says.
bool factHolds(const FactRow& row, const std::string& read, const std::string& written);
// The same for a typed value as read: factHolds(row, its text, written), with
// "?" for a value that does not apply, without writing it.
bool valueHolds(const FactRow& row, const FactValue& read, std::string_view written);

// A number that changes whenever the dynamic loader maps or unmaps an object
// of this process. Whether a module is mapped (the `mapped` facts) is read
// from the process's memory map, which is costly; while this number stays
// the same, no module was mapped or unmapped by loading or unloading, so a
// reader that checks every step reads the map only when it changed.
std::uint64_t loaderGeneration() noexcept;

} // namespace HostSim
