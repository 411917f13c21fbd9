// The fuzzer's session child: a persistent process that plays one plan
// after another (Protocol.h) until the parent closes its pipe, each in a
// session of its own, and reports every step as it goes.
#pragma once

#include "session/Session.h"

namespace HostSim {

class ChildChannel;

struct FuzzChildOptions {
    Session::Options session;
    bool observe = false; // send each step's observation (for a comparison of builds)
    // The companion whose two builds are compared, if one is: its file is
    // never drawn as a step's path, since a step that named one build's file
    // would load that build on both sides.
    std::string comparedCompanion;
    // Where the child's standard error goes (what the module or its
    // sanitizer writes there); empty for nowhere.
    std::string errorLog;
};

// The child's body: reads plans from `plans` (the read end of the parent's
// pipe) and plays them; returns 0 when the pipe ends, 1 when a plan cannot
// be read.
int playPlans(const FuzzChildOptions& options, int plans, ChildChannel& channel);

// Writes one plan to `fd` with its length in front; false when the child
// has gone.
bool sendPlan(int fd, const std::string& plan);

} // namespace HostSim
