// Runs parsed steps against a session: each step through the session's
// command table, told to the supervisor through its step channel and to the
// recorder, and reported on standard error when it fails; a script's steps in
// order, with the replay report at its end.
#pragma once

#include "language/Step.h"

#include <cstddef>
#include <vector>

namespace HostSim {

class Recorder;
class Session;
class StepChannel;

// Runs one step and says how it ended; reports nothing itself.
Played playStep(Session& session, const Step& step);

// Runs one step and reports on standard error how it failed, if it did
// ("file:line: expect failed: ...", "file:line: error: ..."). With a channel,
// the supervisor hears where the step begins and ends (by `index`, its place
// in the script, when the channel numbers a script's steps); with a recorder,
// the step is recorded with what it did.
Played runStep(Session& session, const Step& step, StepChannel* channel = nullptr,
               Recorder* recorder = nullptr, std::size_t index = 0);

// Runs the steps in order. A failed expect is reported and the script goes
// on; any other failure is reported and stops it. When an expectation failed,
// the steps whose expectations did not hold are listed at the end, expected
// and actual side by side. Returns the exit status (ExitStatus.h): 0 all
// held, 1 an expect failed, 2 a step could not run, 4 out of memory.
int runSteps(Session& session, const std::vector<Step>& steps, StepChannel* channel = nullptr,
             Recorder* recorder = nullptr);

} // namespace HostSim
