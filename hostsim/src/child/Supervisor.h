// Runs a session where a module cannot take host-sim down: in a child process
// (ChildProcess.h) that this process watches. A module that crashes, hangs or
// ends the process during a step is reported with the step and the signal,
// the time-out or the exit status, and host-sim goes on to exit with its own
// status for it.
//
// The child marks where each step begins and ends: a script's steps, which the
// parent read itself, by number in the progress block (ChildProcess.h), the
// prompt's, which nobody knows ahead, in frames of the child channel that name
// them. Only the time a step runs, and the child's exit after the session's
// end, count against the time-out, so a prompt that waits for the user never
// times out. The parent decides: it counts the steps that ended, takes the
// session's status only from a framed end after them, and takes any exit the
// child makes before that as the module ending the process.
#pragma once

#include "child/ChildProcess.h"
#include "util/ExitStatus.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace HostSim {

// The child's end of the channel: marks where each step begins and ends.
class StepChannel {
public:
    // `steps`: the script's, which the channel numbers when the child has a
    // progress block.
    explicit StepChannel(ChildChannel& channel, std::size_t steps = 0) noexcept;
    // True for a script's steps, which are marked by number.
    bool numbered() const noexcept { return m_progress != nullptr; }
    // Step `index` of the script (numbered).
    void begin(std::size_t index) noexcept;
    // A step the parent does not know: `where` is "file:line"; `text` the line
    // as typed.
    void begin(const std::string& where, const std::string& text) noexcept;
    // The session's end, which follows every step.
    void beginSessionEnd() noexcept;
    void end() noexcept;
    // What the running step left behind that may end the module later (a
    // creator of an unloaded library, say); a crash after it points back here.
    void warn(const std::string& text) noexcept;
    // The status the session ended with, sent before the child exits.
    void finish(int status) noexcept;
    // A report of the caller's own (the view's frames), after a step's end;
    // the parent hands it to SuperviseOptions::report.
    void report(const std::string& text) noexcept;

private:
    ChildChannel& m_channel;
    ChildProgress* m_progress;
    std::size_t m_sessionEnd; // the session end's number, after the script's steps
};

// A script's steps, as the parent knows them.
struct ScriptSteps {
    std::size_t count = 0;
    // Step `index`'s "file:line" and its text as typed, control characters
    // shown; asked only to say where a session stopped.
    std::function<void(std::size_t index, std::string& where, std::string& text)> name;
};

// What the parent saw of the steps when a report came.
struct StepsSeen {
    std::size_t ended = 0; // steps that ended
    bool running = false;  // a step runs
    // The step begun last: "file:line", and its text as the child sent it.
    const std::string& where;
    const std::string& text;
};

struct SuperviseOptions {
    double stepTimeoutSeconds = 10.0; // a step running longer counts as hung
    // A script's steps, which the session runs and marks by number before
    // the session's end; none for the prompt, whose length nobody knows.
    std::optional<ScriptSteps> script;
    bool readsStandardInput = false; // the prompt: a terminal or a pipe
    // Descriptors host-sim was started with that the session writes to; the
    // child closes the others it inherited.
    std::vector<int> keepDescriptors;
    // Called when the session ends before it reported its status (a signal, a
    // crash, a time-out, the module ending the process): `during` says where
    // ("during step FILE:LINE (TEXT)", "after step ...", "before the first
    // step"), `how` how it ended.
    std::function<void(const std::string& during, const std::string& how)> cut = nullptr;
    // The caller's reports (StepChannel::report), in the parent, as they
    // come; false when one is no report the caller can take, which stops the
    // session as garbage. Without it, a report is garbage.
    std::function<bool(const std::string& report, const StepsSeen& seen)> report = nullptr;
    // A descriptor the child reads as its standard input (the view's lines).
    int standardInput = -1;
    // false: the keyboard's and the ending signals stay with this process
    // (the view's server, which ends its sessions itself).
    bool passSignals = true;
    // Not empty: the child goes on in this program (its path, then its
    // arguments) with the channel, and the session runs there, through
    // continueSupervisedSession; `session` is not called. The program starts
    // with one thread whatever threads this process runs.
    std::vector<std::string> program;
};

// Runs `session` in a child process and returns its status. When the child
// dies during a step, hangs in one, or ends before it reported its status,
// writes one line to `err` ("host-sim: the module crashed during step ...")
// and returns ExitStatus::ModuleEnded; the child interrupted from the keyboard
// or writing to a pipe nobody reads gives 128 plus the signal, as a shell
// would. SIGTERM and SIGHUP sent to host-sim are passed to the child, and
// host-sim then ends with 128 plus the signal. Throws std::runtime_error when
// no child can be started.
int superviseSession(const std::function<int(StepChannel&)>& session,
                     const SuperviseOptions& options, std::ostream& err);

// In the program a supervised session went on in (SuperviseOptions::program):
// runs `session` on the channel it was handed, as superviseSession runs it in
// its child (its errors reported, its status sent last), and returns its
// status. Throws std::invalid_argument when it was handed no channel.
int continueSupervisedSession(const std::function<int(StepChannel&)>& session);

} // namespace HostSim
