// Runs a session where a module cannot take host-sim down: in a child process
// (ChildProcess.h) that this process watches. A module that crashes, hangs or
// ends the process during a step is reported with the step and the signal,
// the time-out or the exit status, and host-sim goes on to exit with its own
// status for it.
//
// The child marks where each step begins and ends in frames of the child
// channel; only the time a step runs, and the child's exit after the
// session's end, count against the time-out, so a prompt that waits for the
// user never times out. The parent decides: it counts the steps that ended,
// takes the session's status only from a framed end after them, and takes
// any exit the child makes before that as the module ending the process.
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
    explicit StepChannel(ChildChannel& channel) noexcept : m_channel(channel) {}
    // `where` is "file:line"; `text` the line as typed.
    void begin(const std::string& where, const std::string& text) noexcept;
    void end() noexcept;
    // What the running step left behind that may end the module later (a
    // creator of an unloaded library, say); a crash after it points back here.
    void warn(const std::string& text) noexcept;
    // The status the session ended with, sent before the child exits.
    void finish(int status) noexcept;

private:
    ChildChannel& m_channel;
};

struct SuperviseOptions {
    double stepTimeoutSeconds = 10.0; // a step running longer counts as hung
    // The steps a session that runs them all marks (a script's and the end
    // of the session); none for the prompt, whose length nobody knows.
    std::optional<std::size_t> steps;
    bool readsStandardInput = false; // the prompt: a terminal or a pipe
    // Descriptors host-sim was started with that the session writes to; the
    // child closes the others it inherited.
    std::vector<int> keepDescriptors;
    // Called when the session ends before it reported its status (a signal, a
    // crash, a time-out, the module ending the process): `during` says where
    // ("during step FILE:LINE (TEXT)", "after step ...", "before the first
    // step"), `how` how it ended.
    std::function<void(const std::string& during, const std::string& how)> cut = nullptr;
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

} // namespace HostSim
