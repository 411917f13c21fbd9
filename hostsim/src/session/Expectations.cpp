/*
 * Checks a script's claims against the session and throws ExpectFailure with what was looked at,
 * what was wanted and what was seen when a claim does not hold. A check takes its operands from
 * the step by position, finds the records they name, reads the session's state, often as a fact
 * through the helpers at the top, and then returns silently or calls `fail`. The numeric checks on
 * inputs and manipulators, and `journal`, first try a comparison that builds no failure texts.
 * `error` works the other way round: it runs a nested step and is content when that step throws.
 */
#include "session/Expectations.h"

#include "language/Commands.h"
#include "language/Step.h"
#include "report/Presenter.h"
#include "session/CommandTable.h"
#include "session/Facts.h"
#include "session/Session.h"
#include "util/Numbers.h"
#include "util/Threads.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace HostSim {

namespace {

// `checked` names what was looked at, as the replay report shows it.
[[noreturn]] void fail(const std::string& message, const std::string& checked,
                       const std::string& expected, const std::string& actual)
{
    throw ExpectFailure(message, checked, expected, actual);
}

// Any other word counts as no, "Yes" and "on" included; nothing is rejected here.
bool isYes(const std::string& word) { return word == "yes" || word == "true"; }

// Positions count the words of the whole line: in `expect value R 5`, word 1 is `value`, word 2
// the input and word 3 the number.
double number(const Step& step, std::size_t index) { return parseNumber(step.word(index)); }

// The subject keeps the record's address and no copy, so the record must outlive it.
FactSubject about(const InputRecord& input)
{
    FactSubject subject;
    subject.input = &input;
    return subject;
}

FactSubject about(const ManipulatorRecord& manipulator)
{
    FactSubject subject;
    subject.manipulator = &manipulator;
    return subject;
}

// The fact `name` of `subject` as the session shows it now; "?" for one that
// does not apply (a companion that does not describe itself).
std::string observed(const Session& session, const char* name, const FactSubject& subject)
{
    return readFact(session, factRow(name), subject).value_or("?");
}

// Looks up the input for the checks that need a number behind it. A text input has no `real`, and
// asking for its value is a mistake in the script, so it ends in StepError and not in a failed
// expectation.
InputRecord& realInput(Session& session, const Step& step)
{
    InputRecord& record = session.input(step.word(2));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input");
    return record;
}

// Every companion's description, "?" for one that does not describe itself.
std::vector<std::string> descriptions(const Session& session, const ManipulatorRecord& record)
{
    FactSubject subject = about(record);
    const auto count =
        static_cast<std::size_t>(parseNumber(observed(session, "companions", subject)));
    std::vector<std::string> seen;
    // Companions are numbered from 1, so the bound is inclusive. With a count of 0 the loop does
    // not run and the list stays empty, which `companion` reports as "it has none".
    for (subject.companion = 1; subject.companion <= count; ++subject.companion)
        seen.push_back(observed(session, "description", subject));
    return seen;
}

// The fact concerns a pair, so the subject carries both the manipulator and the input.
std::size_t subscriptions(const Session& session, const ManipulatorRecord& record,
                          const InputRecord& input)
{
    FactSubject subject = about(record);
    subject.input = &input;
    return static_cast<std::size_t>(parseNumber(observed(session, "subscribed", subject)));
}

// Calls `event` with each event of an `expect journal` list, in order: the
// list's events are separated by `;`, and blanks within one are squeezed to
// one; an empty item and `nothing` stand for no event.
template <class Event>
void eachListedEvent(std::string_view list, Event&& event)
{
    std::string normal;
    // A blank is only remembered here and written when the next visible character arrives. Blanks
    // at either end of an item therefore vanish: "  a   b ; nothing;; c" yields "a b" and then
    // "c".
    bool gap = false;
    const auto endItem = [&] {
        if (!normal.empty() && normal != "nothing")
            event(normal);
        normal.clear();
        gap = false;
    };
    for (const char c : list) {
        // std::isspace is undefined for negative values, which a plain char may hold, hence the
        // unsigned byte. The range test in the condition below spares ordinary printable
        // characters the call.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';') {
            endItem();
        } else if ((byte <= ' ' || byte >= 0x7f) && std::isspace(byte)) {
            gap = true;
        } else {
            if (gap && !normal.empty())
                normal += ' ';
            gap = false;
            normal += c;
        }
    }
    // The last item has no `;` after it, so it has to be closed here or it would be lost.
    endItem();
}

// True when `event` is one item of a list as it stands: no `;`, no blank but
// single spaces between words, not empty and not `nothing`, so that reading
// the list gives it back unchanged.
bool listsAsItIs(std::string_view event)
{
    if (event.empty() || event.front() == ' ' || event.back() == ' ' || event == "nothing")
        return false;
    // Zero matches no blank, so the first character is not taken for the second of a pair.
    char previous = 0;
    for (const char c : event) {
        const auto byte = static_cast<unsigned char>(c);
        // A doubled space would be squeezed to one, and a tab would come back as a space, so
        // either makes the text differ from its reading.
        if (c == ';' || (c == ' ' && previous == ' ') ||
            (c != ' ' && (byte <= ' ' || byte >= 0x7f) && std::isspace(byte)))
            return false;
        previous = c;
    }
    return true;
}

// True when the list names exactly `events`, in order. A list written as the
// events' own texts joined by "; " (as a recording writes it) is compared in
// one piece, once every event is known to read back as itself; any other
// list is read item by item.
bool journalIs(const std::vector<ObservedEvent>& events, std::string_view list)
{
    if (events.empty() && list == "nothing")
        return true;
    // The buffer keeps its capacity between calls on a thread, so repeated checks need few
    // allocations; it must be cleared because the events are appended to it.
    thread_local std::string joined;
    joined.clear();
    bool asItIs = true;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i != 0)
            joined += "; ";
        // Marks where this event's text starts, so that the test below sees the event alone,
        // without the "; " written before it.
        const std::size_t begin = joined.size();
        writeEventText(events[i], joined);
        asItIs = asItIs && listsAsItIs(std::string_view(joined).substr(begin));
    }
    // Equal text is not enough by itself: a single event whose text is "a; b" equals the list "a;
    // b", yet that list names two events. `asItIs` is false there, and the item by item reading
    // decides.
    if (asItIs && !events.empty() && joined == list)
        return true;
    std::size_t next = 0;
    bool same = true;
    std::string text;
    eachListedEvent(list, [&](const std::string& wanted) {
        if (same && next < events.size()) {
            text.clear();
            writeEventText(events[next], text);
            same = text == wanted;
        }
        // Counts on past the last event, so a list that is too long is caught at the end: "a; b;
        // c" against the events a and b leaves 3, not 2. A list that is too short leaves `next`
        // below the size.
        ++next;
    });
    return same && next == events.size();
}

// The names are fetched anew at each call, and the match is exact and sensitive to case.
bool isRegistered(const Session& session, const std::string& name)
{
    const std::vector<std::string> names = session.registrationNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

namespace Expect {

void value(Session& session, const Step& step)
{
    static const FactRow& row = factRow("value");
    const InputRecord& record = realInput(session, step);
    if (valueHolds(row, readValue(session, row, about(record)), step.word(3)))
        return;
    // The quick comparison did not hold, so the value is read again as text and compared in that
    // form. The step fails only if this second comparison refuses it too.
    const std::string actual = observed(session, "value", about(record));
    if (!factHolds(factRow("value"), actual, step.word(3)))
        fail("value of " + record.name + " is " + actual + ", expected " +
                 formatNumber(number(step, 3)),
             "value " + record.name, formatNumber(number(step, 3)), actual);
}

void valid(Session& session, const Step& step)
{
    const InputRecord& record = realInput(session, step);
    const bool wanted = isYes(step.word(3));
    // Whatever is not "yes" counts as invalid, the "?" of a fact that does not apply included.
    const bool isValid = observed(session, "valid", about(record)) == "yes";
    if (isValid != wanted)
        fail(record.name + " is " + (isValid ? "valid" : "invalid") + ", expected " +
                 (wanted ? "valid" : "invalid"),
             "valid " + record.name, wanted ? "yes" : "no", isValid ? "yes" : "no");
}

void measure(Session& session, const Step& step)
{
    // The fact each row names, found once a row: a step compares pointers.
    static const std::vector<std::pair<const Command*, const FactRow*>> facts = [] {
        // Rows are matched by address, so the step's command must point into the very table walked
        // here; a copy of a row would not be found.
        std::vector<std::pair<const Command*, const FactRow*>> out;
        for (const Command& row : commandTable().find("expect")->rows->rows())
            for (const FactRow& fact : factRows())
                if (std::string_view(row.name) == fact.name)
                    out.emplace_back(&row, &fact);
        return out;
    }();
    const Command* const row = step.command();
    const auto found = std::find_if(facts.begin(), facts.end(),
                                    [row](const auto& entry) { return entry.first == row; });
    // Reached when this check runs for a row whose name no fact bears. That is a mistake in the
    // tables and not in the script, hence a logic_error and neither a StepError nor a failed
    // expectation.
    if (found == facts.end())
        throw std::logic_error(std::string("no fact named '") + row->name + "'");
    const FactRow& fact = *found->second;
    // A check that holds writes nothing; only a failure builds its texts.
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    if (valueHolds(fact, readValue(session, fact, about(record)), step.word(3)))
        return;
    const std::string actual = observed(session, fact.name, about(record));
    if (!factHolds(fact, actual, step.word(3)))
        fail(step.word(1) + " of " + record.name + " is " + actual + ", expected " +
                 formatNumber(number(step, 3)),
             step.word(1) + " " + record.name, formatNumber(number(step, 3)), actual);
}

void companion(Session& session, const Step& step)
{
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    const std::string wanted = step.restFrom(3);
    const std::vector<std::string> seen = descriptions(session, record);
    // One companion whose text contains the wanted words is enough. With no companions none_of is
    // true, so the check fails even for an empty text, which any description would contain.
    if (std::none_of(seen.begin(), seen.end(),
                     [&](const std::string& s) { return s.find(wanted) != std::string::npos; }))
        fail("no companion of " + record.name + " describes itself with \"" + wanted + "\" (" +
                 (seen.empty() ? std::string("it has none") : join(seen, "; ")) + ")",
             "companion " + record.name, wanted, seen.empty() ? "none" : join(seen, "; "));
}

void description(Session& session, const Step& step)
{
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    const double index = number(step, 3);
    const std::string count = observed(session, "companions", about(record));
    // The range is tested while the index is still a double, since converting a negative one to
    // size_t is undefined. With two companions 1 and 2 pass, while 0 and 3 fail as an expectation
    // that does not hold.
    if (index < 1 || index > parseNumber(count))
        fail(record.name + " has " + count + " companion(s), so no companion " + step.word(3),
             "description " + record.name + " " + step.word(3), step.restFrom(4), "(none)");
    FactSubject subject = about(record);
    subject.companion = static_cast<std::size_t>(index);
    const std::string seen = observed(session, "description", subject);
    const std::string wanted = step.restFrom(4);
    if (!factHolds(factRow("description"), seen, wanted))
        fail("companion " + step.word(3) + " of " + record.name + " describes itself as \"" + seen +
                 "\", expected \"" + wanted + "\"",
             "description " + record.name + " " + step.word(3), wanted, seen);
}

void creators(Session& session, const Step& step)
{
    // The count belongs to no manipulator or input, so the subject is empty and the expected
    // number is already word 2.
    const std::string count = observed(session, "creators", {});
    if (!factHolds(factRow("creators"), count, step.word(2)))
        fail("the registry holds " + count + " creator(s), expected " + step.word(2), "creators",
             step.word(2), count);
}

// Threads besides the ones host-sim ran when the session began: what the
// modules started and left running, each named in a failure.
void threads(Session& session, const Step& step)
{
    const std::string count = observed(session, "threads", {});
    // The names in the message come from a second look at the process, taken after the count, so a
    // thread that starts or ends in between can make the two differ. A count of 0 leaves nothing
    // to name.
    if (!factHolds(factRow("threads"), count, step.word(2)))
        fail("the process runs " + count + " thread(s) besides host-sim's own, expected " +
                 step.word(2) +
                 (count == "0"
                      ? std::string()
                      : ": " + describeNewThreads(session.ownThreads(), threadsOfThisProcess())),
             "threads", step.word(2), count);
}

void answers(Session& session, const Step& step)
{
    const bool answers = session.answers(step.word(2));
    if (answers != isYes(step.word(3)))
        fail("the add-in " + std::string(answers ? "answers" : "does not answer") + " to " +
                 step.word(2),
             "answers " + step.word(2), step.word(3), answers ? "yes" : "no");
}

void subscribed(Session& session, const Step& step)
{
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    const InputRecord& input = session.input(step.word(3));
    const std::size_t count = subscriptions(session, record, input);
    // The number is optional. `expect subscribed M R` holds for one subscription or more, while
    // `expect subscribed M R 2` wants 2 and fails for 3.
    const bool counted = step.wordCount() > 4;
    if (counted ? !sameNumber(static_cast<double>(count), number(step, 4)) : count == 0)
        fail(record.name + " has " + std::to_string(count) + " subscription(s) to " + input.name +
                 ", expected " + (counted ? std::string(step.word(4)) : "at least one"),
             "subscribed " + record.name + " " + input.name,
             counted ? std::string(step.word(4)) : "at least 1", std::to_string(count));
}

void unsubscribed(Session& session, const Step& step)
{
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    const InputRecord& input = session.input(step.word(3));
    const std::size_t count = subscriptions(session, record, input);
    // Asks the same as `subscribed` with the number 0, and a failure is reported under that name,
    // with "0" as the expected value.
    if (count != 0)
        fail(record.name + " is subscribed to " + input.name + " (" + std::to_string(count) +
                 "x), expected no subscription",
             "subscribed " + record.name + " " + input.name, "0", std::to_string(count));
}

void bound(Session& session, const Step& step)
{
    const ManipulatorRecord& record = session.manipulator(step.word(2));
    const std::string actual = observed(session, "bound", about(record));
    // A handle binds only to a radius input: naming another is naming none.
    const InputRecord* named = step.word(3) == "none" ? nullptr : &session.input(step.word(3));
    // An input without a radius turns into "none", so naming one holds when the handle is bound to
    // nothing. A failure still shows the word as the script wrote it.
    const std::string wanted = named != nullptr && named->radius != nullptr ? named->name : "none";
    if (!factHolds(factRow("bound"), actual, wanted))
        fail(record.name + " is bound to " + actual + ", expected " + step.word(3),
             "bound " + record.name, step.word(3), actual);
}

void manipulators(Session& session, const Step& step)
{
    const std::string count = observed(session, "manipulators", {});
    if (!factHolds(factRow("manipulators"), count, step.word(2)))
        fail(count + " manipulators exist, expected " + step.word(2), "manipulators", step.word(2),
             count);
}

void registrations(Session& session, const Step& step)
{
    // Counts the same list of names that `registered` and `unregistered` search.
    const std::size_t count = session.registrationNames().size();
    if (!sameNumber(static_cast<double>(count), number(step, 2)))
        fail(std::to_string(count) + " registrations, expected " + step.word(2), "registrations",
             step.word(2), std::to_string(count));
}

void registered(Session& session, const Step& step)
{
    if (!isRegistered(session, step.word(2)))
        fail(step.word(2) + " is not registered", "registered " + step.word(2), "yes", "no");
}

void unregistered(Session& session, const Step& step)
{
    // The mirror of `registered`: the report uses the same "registered NAME" label with yes and no
    // exchanged.
    if (isRegistered(session, step.word(2)))
        fail(step.word(2) + " is registered", "registered " + step.word(2), "no", "yes");
}

void mapped(Session& session, const Step& step)
{
    // The path serves only the failure message; the fact is asked for by the script's own word.
    const std::string& path = session.mapsPath(step.word(2));
    FactSubject subject;
    subject.module = step.word(2);
    const bool mapped = observed(session, "mapped", subject) == "yes";
    if (mapped != isYes(step.word(3)))
        fail(path + (mapped ? " is mapped" : " is not mapped"), "mapped " + step.word(2),
             step.word(3), mapped ? "yes" : "no");
}

void journal(Session& session, const Step& step)
{
    const std::string_view list = step.restFrom(3);
    // A list that holds is told without a string per event; the texts below
    // are built only when it does not.
    if (step.word(2) == "is" && journalIs(session.lastEvents(), list))
        return;
    const std::string& mode = step.word(2);
    std::vector<std::string> wanted;
    eachListedEvent(list, [&](const std::string& event) { wanted.push_back(event); });
    std::vector<std::string> events;
    events.reserve(session.lastEvents().size());
    for (const ObservedEvent& event : session.lastEvents())
        events.push_back(eventText(event));
    // The texts of a failure, written only for one.
    const auto seen = [&] { return events.empty() ? std::string("nothing") : join(events, "; "); };
    const auto expected = [&] {
        return wanted.empty() ? std::string("nothing") : join(wanted, "; ");
    };
    const auto checked = [&] { return "journal " + mode; };
    if (mode == "is") {
        // Compares the whole lists, so order, number and repeats all count.
        if (wanted != events)
            fail("the host saw " + seen() + "; expected exactly " + expected(), checked(),
                 expected(), seen());
    } else if (mode == "has") {
        // Looks for the wanted events in their order, with others allowed in between. For the
        // events a, b, c the list "a; c" is found, while "c; a" stops at `next` 1 and a is named
        // as missing. Each event seen serves one wanted item, so "a; a" needs two of them, and an
        // empty list holds.
        std::size_t next = 0;
        for (const std::string& event : events)
            if (next < wanted.size() && event == wanted[next])
                ++next;
        if (next < wanted.size())
            fail("the host saw " + seen() + "; missing, in this order: " + wanted[next], checked(),
                 expected(), seen());
    } else {
        // Any mode but `is` and `has` comes here. Order plays no part: the first listed event that
        // was seen at all fails the step.
        for (const std::string& event : wanted)
            if (std::find(events.begin(), events.end(), event) != events.end())
                fail("the host saw " + event + ", expected not to", checked(),
                     "none of " + expected(), seen());
    }
}

void error(Session& session, const Step& step)
{
    try {
        session.run(*step.nested());
    } catch (const ExpectFailure&) {
        // A nested expectation that does not hold is a failed test and not a refused command, so
        // it passes through. This handler has to stand before the general ones, which would
        // otherwise take it for the wanted refusal.
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory is host-sim's failure, not the refusal wanted.
        throw;
    } catch (const std::exception& error) {
        session.presenter().refusedAsExpected(shown(error.what()));
        return;
    } catch (...) {
        session.presenter().refusedAsExpected("an exception that is not a std::exception");
        return;
    }
    // Reached only when the nested step returned normally, since every handler above returns or
    // throws on.
    fail("expected `" + step.restFrom(2) + "` to fail, but it ran", "error", "refused", "ran");
}

} // namespace Expect

} // namespace HostSim
