// Writes a session as a script that replays it: every step as typed, then the
// expectations that pin what the step did (Observer.h), in the language `run`
// reads. A step that was refused is written as `expect error STEP`; an
// expectation typed at the prompt is kept when it held and left as a comment
// when it did not, so that playing the recording against the same module
// passes. Lines that do not parse, `help` and `quit` are not steps and are not
// written. Nothing in a recording changes from run to run: objects appear by
// their short names, never by address.
#pragma once

#include "record/Observer.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace HostSim {

class Session;
struct Played;
class Step;

class Recorder {
public:
    // Writes `heading` (Builds.h: recordingHeading()) to `out`, which must
    // outlive the recorder; without one, the heading names the session's
    // builds and a replay command that gives each of them.
    Recorder(Session& session, std::ostream& out, const std::string& heading = {});

    // `step` ran with `played`: writes it and what it did, and flushes, so
    // that a session cut short keeps what it recorded.
    void played(const Step& step, const Played& played);

private:
    // Writes `prefix` and `line` (the step as it is to be replayed), then the
    // step's journal and the facts it changed as expectations.
    void write(std::string_view prefix, std::string_view line);
    // Appends the journal's expectation, or the comment that says why it is
    // not pinned.
    void writeJournal();
    // Writes `prefix` and `line` alone.
    void writeLine(std::string_view prefix, std::string_view line);
    // Writes the lines made and flushes them, in one piece.
    void send();

    Session& m_session;
    Observer m_observer;
    std::ostream& m_out;
    std::string m_lines; // one step's lines, kept for the next
};

} // namespace HostSim
