/*
 * Reads each fact of a session through a table whose rows pair a word and a kind of subject with a
 * small reader function. A reader takes its value from the subject's records or asks the session,
 * then stores it typed in a value the caller supplies; text is made afterwards, for a key or when
 * a fact is read as a string. Readers follow the subject's pointers unchecked, so the caller must
 * fill in those that the row's `about` calls for. The loader's generation number stands apart from
 * the table and tells when the `mapped` facts need reading again.
 */
#include "session/Facts.h"

#include "session/Session.h"
#include "util/Numbers.h"

#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <link.h>

#include <charconv>
#include <stdexcept>

namespace HostSim {

namespace {

using Subject = FactSubject;
using Kind = FactValue::Kind;

// This setter and the three below write the kind and its one member, leaving the rest stale: a
// value that held a count of 3 and now says yes still has 3 in `count`. Look at `kind` before any
// other member.
void yesNo(FactValue& into, bool yes)
{
    into.kind = Kind::YesNo;
    into.yes = yes;
}

// Stores the address, not the characters, so the string must outlive the value; a temporary passed
// here would leave a dangling pointer.
void named(FactValue& into, const std::string& name)
{
    into.kind = Kind::Name;
    into.name = &name;
}

void count(FactValue& into, std::int64_t n)
{
    into.kind = Kind::Count;
    into.count = n;
}

void measure(FactValue& into, double n)
{
    into.kind = Kind::Measure;
    into.measure = n;
}

// Container sizes are unsigned while a count is signed, because facts such as an axis may be
// negative. The template takes whatever size type the caller has.
template <typename Size>
std::int64_t counted(Size size)
{
    return static_cast<std::int64_t>(size);
}

// Requires a subject with a manipulator whose `linear` is set; neither pointer is tested.
const Ku::LinearManipulator& linear(const Subject& subject) { return *subject.manipulator->linear; }

void value(const Session&, const Subject& subject, FactValue& into)
{
    measure(into, subject.input->real->value());
}

void valid(const Session&, const Subject& subject, FactValue& into)
{
    yesNo(into, subject.input->real->valid());
}

void distance(const Session&, const Subject& subject, FactValue& into)
{
    measure(into, linear(subject).distance());
}

void axis(const Session&, const Subject& subject, FactValue& into)
{
    count(into, linear(subject).axis());
}

void length(const Session&, const Subject& subject, FactValue& into)
{
    count(into, linear(subject).length());
}

void bound(const Session& session, const Subject& subject, FactValue& into)
{
    // Static because the value keeps a pointer to it after this function has returned.
    static const std::string none = "none";
    const InputRecord* input = session.boundInput(*subject.manipulator);
    named(into, input != nullptr ? input->name : none);
}

void queued(const Session&, const Subject& subject, FactValue& into)
{
    count(into, counted(linear(subject).deferredCallbacks().size()));
}

void companions(const Session&, const Subject& subject, FactValue& into)
{
    count(into, counted(linear(subject).companions().size()));
}

void description(const Session& session, const Subject& subject, FactValue& into)
{
    // Scripts number companions from 1 and the session from 0, so companion 2 is asked for as 1. A
    // place of 0 must not get here: the subtraction is unsigned and would wrap to the largest
    // index.
    if (auto text = session.companionDescription(*subject.manipulator, subject.companion - 1)) {
        into.kind = Kind::Text;
        into.text = std::move(*text);
    } else {
        into.kind = Kind::Absent;
    }
}

void subscribed(const Session& session, const Subject& subject, FactValue& into)
{
    count(into, counted(session.subscriptionCount(*subject.manipulator, *subject.input)));
}

void manipulators(const Session& session, const Subject&, FactValue& into)
{
    count(into, counted(session.manipulatorCount()));
}

void mapped(const Session& session, const Subject& subject, FactValue& into)
{
    yesNo(into, session.isModuleMapped(subject.module));
}

// Absent keeps "no registry" apart from a registry with 0 creators.
void creators(const Session& session, const Subject&, FactValue& into)
{
    // Only while a module with a registry is loaded is there a count to check.
    if (!session.hasSoftSelect())
        into.kind = Kind::Absent;
    else
        count(into, counted(session.creatorCount()));
}

void threads(const Session& session, const Subject&, FactValue& into)
{
    count(into, counted(session.threadsBesidesOwn()));
}

using About = FactRow::About;
using Value = FactRow::Value;

} // namespace

// Built on the first call and unchanged afterwards, so references to its rows stay valid while the
// program runs. Moving a row changes the order in which facts are written.
const std::vector<FactRow>& factRows()
{
    static const std::vector<FactRow> rows = {
        {"value", About::Input, Value::Number, &value},
        {"valid", About::Input, Value::YesNo, &valid},
        {"distance", About::Manipulator, Value::Number, &distance},
        {"axis", About::Manipulator, Value::Number, &axis},
        {"length", About::Manipulator, Value::Number, &length},
        {"bound", About::Manipulator, Value::Name, &bound},
        {"queued", About::Manipulator, Value::Number, &queued},
        {"companions", About::Manipulator, Value::Number, &companions},
        {"description", About::Companion, Value::Text, &description},
        {"subscribed", About::Subscription, Value::Number, &subscribed, true},
        {"manipulators", About::Session, Value::Number, &manipulators},
        {"mapped", About::Module, Value::YesNo, &mapped},
        {"creators", About::Session, Value::Number, &creators},
        // Written only once a module left a thread running.
        {"threads", About::Session, Value::Number, &threads, true},
    };
    return rows;
}

// Scans in table order and returns a reference into the table, so a caller can look a row up once
// and hold on to it.
const FactRow& factRow(std::string_view name)
{
    for (const FactRow& row : factRows())
        if (name == row.name)
            return row;
    throw std::logic_error("no fact named '" + std::string(name) + "'");
}

// Appends without clearing `out`, so a caller can build a whole line in one buffer. For companion
// 2 of manipulator#1 it adds "description", the manipulator's name and "2", with single spaces
// between; the number is written from 1, as the subject holds it.
void writeFactKey(const FactRow& row, const FactSubject& subject, std::string& out)
{
    out += row.name;
    switch (row.about) {
    case About::Input:
        out += ' ';
        out += subject.input->name;
        break;
    case About::Manipulator:
        out += ' ';
        out += subject.manipulator->name;
        break;
    case About::Companion: {
        out += ' ';
        out += subject.manipulator->name;
        out += ' ';
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, subject.companion);
        out.append(digits, written.ptr);
        break;
    }
    case About::Subscription:
        out += ' ';
        out += subject.manipulator->name;
        out += ' ';
        out += subject.input->name;
        break;
    case About::Module:
        out += ' ';
        out += subject.module;
        break;
    case About::Session:
        break;
    }
}

// Starts from a fresh value on each call, so no stale members show; a loop over many facts can
// call `row.read` with one reused value instead.
FactValue readValue(const Session& session, const FactRow& row, const FactSubject& subject)
{
    FactValue value;
    row.read(session, subject, value);
    return value;
}

std::optional<std::string> readFact(const Session& session, const FactRow& row,
                                    const FactSubject& subject)
{
    FactValue value = readValue(session, row, subject);
    // Tested first because an absent value would be written as an empty string, which could not be
    // told from an empty description.
    if (value.kind == Kind::Absent)
        return std::nullopt;
    if (value.kind == Kind::Text)
        return std::move(value.text);
    return valueText(value);
}

std::uint64_t loaderGeneration() noexcept
{
    // The loader counts the objects it ever added and removed, and every
    // object's entry carries both counts, so a walk that stops at the first
    // reads them. Both only grow: their sum changes whenever either does.
    std::uint64_t generation = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) {
            // The C library passes the size of the structure it filled in, and the counters are
            // read only if that size reaches past the end of `dlpi_subs`; otherwise the result
            // stays 0. With 12 objects added and 2 removed the number is 14, and one more unload
            // makes it 15.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<std::uint64_t*>(data) = info->dlpi_adds + info->dlpi_subs;
            // A nonzero return ends the walk after the first object.
            return 1;
        },
        &generation);
    return generation;
}

} // namespace HostSim
