#include "record/Recorder.h"

#include "language/Step.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <algorithm>
#include <ostream>

namespace HostSim {

namespace {

// Longer lines are left out of a recording: a journal of thousands of events
// pins more than anyone reads, and a script line has a length limit.
constexpr std::size_t longestRecordedLine = 1 << 16;

} // namespace

std::string recordedLines(const Observation& observation, const std::string& line)
{
    std::string out = line + "\n";
    std::string journal;
    for (const std::string& event : observation.journal)
        journal += (journal.empty() ? "" : "; ") + event;
    journal = "expect journal is " + (journal.empty() ? std::string("nothing") : journal);
    const bool writable =
        std::all_of(observation.journal.begin(), observation.journal.end(), writableEvent);
    if (!writable)
        out += "# the journal of this step holds text a script cannot write; not pinned\n";
    else if (std::any_of(observation.journal.begin(), observation.journal.end(), holdsAddress))
        out += "# the journal of this step holds an address (0x...), which changes from run to "
               "run; not pinned\n";
    else if (journal.size() > longestRecordedLine)
        out += "# the journal of this step is too long to pin\n";
    else
        out += journal + "\n";
    for (const Fact& fact : observation.facts)
        out += "expect " + fact.line() + "\n";
    if (observation.unwritable)
        out += "# a companion's description holds text a script cannot write; not pinned\n";
    if (observation.addressed)
        out += "# a companion's description holds an address (0x...), which changes from run to "
               "run; not pinned\n";
    return out;
}

Recorder::Recorder(Session& session, std::ostream& out) : m_observer(session), m_out(out)
{
    m_out << "# Recorded by host-sim: each step as it was typed, then what it did.\n"
             "# Replay it with `host-sim run FILE`, against another build with\n"
             "# `host-sim --module PATH run FILE`.\n";
    m_out.flush();
}

void Recorder::write(const Observation& observation, const std::string& line)
{
    m_out << recordedLines(observation, line);
    m_out.flush();
}

void Recorder::played(const Step& step, const Played& played)
{
    // `help` changes nothing; its text is host-sim's, not the module's.
    if (step.word(0) == "help")
        return;
    // A cut stays a cut: recorded as refused, it would pass.
    if (step.word(0) == "cut") {
        m_out << trimmed(step.text()) << '\n';
        m_out.flush();
        return;
    }
    const std::string text = trimmed(step.text());
    const bool held = played.status == ExitStatus::Success;
    if (step.nested() != nullptr &&
        (played.status == ExitStatus::Success || played.status == ExitStatus::Failed)) {
        // `expect error X`: X is the step that ran. Refused as wanted, the
        // line stays; when X ran after all, X is what happened.
        const Step& command = *step.nested();
        write(m_observer.observe(command, held, held ? "refused" : std::string()),
              held ? text : trimmed(command.text()));
    } else if (!step.isExpectation()) {
        write(m_observer.observe(step, !held, held ? std::string() : played.message),
              held ? text : "expect error " + text);
    } else if (held) {
        m_out << text << '\n';
    } else {
        m_out << "# did not hold: " << text << '\n';
    }
    m_out.flush();
}

} // namespace HostSim
