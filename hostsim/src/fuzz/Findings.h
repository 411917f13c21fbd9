// The parent's verdict on a fuzzing session: each build's session as its
// child played it, and what the parent makes of it, a finding or none. The
// child only reports; the verdict is made here, from the steps it told, how
// it ended and what the parent read in /proc.
#pragma once

#include "child/ChildProcess.h"
#include "fuzz/Protocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace HostSim {

// One session as one child played it.
struct PlayedSession {
    std::vector<FuzzStep> steps; // those begun, in order
    bool ended = false;          // its 'E' came
    SessionEnd end;
    std::string broken; // host-sim could not play it ('B')
    // What the parent read in /proc once the session had unloaded everything.
    std::size_t threadsLeft = 0;
    std::size_t processesLeft = 0;
    std::vector<std::string> stillMapped; // module names
    std::optional<ChildEnding> ending;    // the child's, when it ended during the session
};

struct Finding {
    std::string tag;             // what makes two findings the same: "crash SIGSEGV", "law drag"
    std::string what;            // the line that names it
    std::vector<FuzzStep> steps; // A's, up to and with the step it shows in
    std::size_t at = 0;          // that step; steps.size() for the session's end
    std::vector<std::string> expects;
    std::vector<std::string> loaded; // for what an unload leaves: unloaded at the end
    bool difference = false;
    bool hang = false;
};

// The verdict on one session: `sides` holds build A's and, with a second
// build, B's. What A did wrong comes first, then where B differs from A,
// then what only B did wrong (its tag and line marked as B's). Throws
// std::runtime_error when host-sim could not play a side's session.
std::optional<Finding> judgeAll(const std::vector<PlayedSession>& sides);

} // namespace HostSim
