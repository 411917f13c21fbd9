// The prompt's key mode (`keys MANIPULATOR` at a terminal): left and right
// drag the handle by a step, Shift by ten steps, Escape goes back to the
// prompt. A step is a hundredth of the bound input's range, or 1 when the
// input has no range. Each key press is a `drag` step like a typed one:
// through the command table, shown by the presenter and recorded.
#pragma once

#include "util/ExitStatus.h"

#include <string>

namespace HostSim {

class Recorder;
class Session;
class StepChannel;

// Reads keys from the terminal on standard input until Escape (or Ctrl-C,
// Ctrl-D, the end of input). Returns the worst status of the drags made.
// Throws StepError for a manipulator that does not exist.
ExitStatus runKeyMode(Session& session, const std::string& manipulator, StepChannel* channel,
                      Recorder* recorder);

} // namespace HostSim
