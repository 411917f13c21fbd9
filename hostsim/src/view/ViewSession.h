// The session side of the browser view. The page's steps arrive as script
// lines on standard input, one a line; each runs through the command table
// with its step channel and recorder exactly as at the `-i` prompt, and after
// each one a frame goes to the view's server: one JSON object a line on
// `frames` with the step, how it ended, the presenter's trace of it, what the
// recorder wrote for it and a snapshot of the session's facts.
//
// This runs in the supervised child, so a module that crashes takes only the
// session down; the server, in another process, says so and offers a fresh
// one.
#pragma once

#include <iosfwd>
#include <sstream>
#include <vector>

namespace HostSim {

class Recorder;
class Session;
class StepChannel;
class Step;

struct ViewSessionOptions {
    StepChannel* channel = nullptr;         // tells the supervisor where each step runs
    Recorder* recorder = nullptr;           // records every step
    std::ostringstream* trace = nullptr;    // where the session's presenter writes its trace
    std::ostringstream* recorded = nullptr; // where the recorder writes
    std::ostream* recordFile = nullptr;     // --record's file, or null
    int frames = -1;                        // the descriptor frames are written to
};

// Plays `first` (the script files given on the command line), then the lines
// read from standard input until its end. Returns the worst status, as
// runInteractive does.
int runViewSession(Session& session, const std::vector<Step>& first,
                   const ViewSessionOptions& options);

// Writes `text` and a newline to `fd` in one piece; false when it could not.
bool writeFrame(int fd, const std::string& text) noexcept;

} // namespace HostSim
