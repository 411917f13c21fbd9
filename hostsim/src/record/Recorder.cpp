#include "record/Recorder.h"

#include "language/Step.h"
#include "record/Builds.h"
#include "report/Presenter.h"
#include "session/Facts.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

namespace HostSim {

namespace {

// Longer lines are left out of a recording: a journal of thousands of events
// pins more than anyone reads, and a script line has a length limit.
constexpr std::size_t longestRecordedLine = 1 << 16;

} // namespace

Recorder::Recorder(Session& session, std::ostream& out, const std::string& heading)
    : m_session(session), m_observer(session), m_out(out)
{
    if (heading.empty()) {
        GivenBuilds every{session.options().modulePath, {}};
        for (const auto& [name, path] : session.options().companionPaths)
            every.companions.emplace_back(name, path);
        m_out << recordingHeading(sessionBuilds(session.options()), replayCommand(every));
    } else {
        m_out << heading;
    }
    m_out.flush();
}

void Recorder::writeJournal()
{
    const std::size_t start = m_lines.size();
    m_lines += "expect journal is ";
    const std::size_t first = m_lines.size();
    bool writable = true;
    bool addressed = false;
    const std::size_t events = m_session.lastEventCount();
    for (std::size_t i = 0; i < events; ++i) {
        if (i != 0)
            m_lines += "; ";
        const std::size_t begin = m_lines.size();
        if (m_session.writeLastEvent(i, m_lines))
            continue;
        const std::string_view text = std::string_view(m_lines).substr(begin);
        writable = writable && writableEvent(text);
        addressed = addressed || holdsAddress(text);
    }
    if (m_lines.size() == first)
        m_lines += "nothing";
    const std::size_t length = m_lines.size() - start;
    if (writable && !addressed && length <= longestRecordedLine) {
        m_lines += '\n';
        return;
    }
    m_lines.resize(start);
    if (!writable)
        m_lines += "# the journal of this step holds text a script cannot write; not pinned\n";
    else if (addressed)
        m_lines += "# the journal of this step holds an address (0x...), which changes from run to "
                   "run; not pinned\n";
    else
        m_lines += "# the journal of this step is too long to pin\n";
}

void Recorder::write(std::string_view prefix, std::string_view line)
{
    m_lines.assign(prefix);
    m_lines += line;
    m_lines += '\n';
    writeJournal();
    const Observer::LeftOut left = m_observer.changes(
        [&](const FactValue& value, std::string_view, std::string_view expectation) {
            m_lines += expectation;
            writeValue(value, m_lines);
            m_lines += '\n';
        });
    if (left.unwritable)
        m_lines += "# a companion's description holds text a script cannot write; not pinned\n";
    if (left.addressed)
        m_lines += "# a companion's description holds an address (0x...), which changes from run "
                   "to run; not pinned\n";
    send();
}

void Recorder::writeLine(std::string_view prefix, std::string_view line)
{
    m_lines.assign(prefix);
    m_lines += line;
    m_lines += '\n';
    send();
}

void Recorder::send()
{
    // Straight to the stream's buffer: the file's own buffer keeps the first
    // error (RecordingFile), and the lines of one step are one write, so a
    // session cut short never leaves half a line.
    std::streambuf& buffer = *m_out.rdbuf();
    buffer.sputn(m_lines.data(), static_cast<std::streamsize>(m_lines.size()));
    buffer.pubsync();
}

void Recorder::played(const Step& step, const Played& played)
{
    const std::string_view command = step.word(0);
    // `help` changes nothing; its text is host-sim's, not the module's.
    if (command == "help")
        return;
    // A cut stays a cut: recorded as refused, it would pass.
    if (command == "cut") {
        writeLine({}, trimmedView(step.text()));
        return;
    }
    const std::string_view text = trimmedView(step.text());
    const bool held = played.status == ExitStatus::Success;
    if (!step.isExpectation()) {
        write(held ? std::string_view() : "expect error ", text);
        return;
    }
    if (step.nested() != nullptr &&
        (played.status == ExitStatus::Success || played.status == ExitStatus::Failed)) {
        // `expect error X`: X is the step that ran. Refused as wanted, the
        // line stays; when X ran after all, X is what happened.
        write({}, held ? text : trimmedView(step.nested()->text()));
        return;
    }
    writeLine(held ? std::string_view() : "# did not hold: ", text);
}

} // namespace HostSim
