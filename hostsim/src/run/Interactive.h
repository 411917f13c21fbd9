// The interactive prompt: the script commands typed one at a time, with line
// editing and history, `help`, and the handles drawn as sliders after each
// step. A command that fails prints its message and the prompt comes back.
// Reading from a pipe (no terminal), there is no prompt and no line editing:
// the lines run as a script would, except that a failure does not stop them.
#pragma once

namespace HostSim {

class Recorder;
class Session;
class StepChannel;

struct InteractiveOptions {
    // Standard output carries the trace: the banner and the prompt go to
    // standard error.
    bool outputIsTrace = false;
    StepChannel* channel = nullptr; // tells a supervisor where each step runs
    Recorder* recorder = nullptr;   // records every step typed with what it did
};

// Reads commands until `quit`, `exit` or the end of input. Returns the worst
// status of the lines read (ExitStatus.h): 0 all held, 1 an expect failed, 2
// a line did not parse or a step could not run, 4 out of memory.
int runInteractive(Session& session, const InteractiveOptions& options);

} // namespace HostSim
