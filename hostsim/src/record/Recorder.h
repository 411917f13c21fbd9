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

namespace HostSim {

class Session;
struct Played;
struct Step;

class Recorder {
public:
    // Writes a heading to `out`, which must outlive the recorder.
    Recorder(Session& session, std::ostream& out);

    // `step` ran with `played`: writes it and what it did, and flushes, so
    // that a session cut short keeps what it recorded.
    void played(const Step& step, const Played& played);

private:
    void write(const Observation& observation, const std::string& line);

    Observer m_observer;
    std::ostream& m_out;
};

// The recording's lines for one step: `line` (the step as it is to be
// replayed), then the journal and the facts as expectations.
std::string recordedLines(const Observation& observation, const std::string& line);

} // namespace HostSim
