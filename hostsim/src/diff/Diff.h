// `host-sim diff`: plays the same steps against two builds of a module (or of
// a companion module, beside one build of the module), each in a child
// process of its own, both at once, and compares what every step did in each
// (Observer.h: the journal, the state it changed, whether it was refused) as
// both report it (Frames.h).
// The steps are a script's commands (its plain expectations are not played;
// `expect error X` plays X), or the default session.
#pragma once

#include "language/Step.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace HostSim {

class Observer;
class Session;

// Writes what step `step` did into `out` as an observation frame: the
// session's journal of the step and the facts `observer` saw change, events
// and values as read, nothing formatted. Call it right after the step.
void writeStepObservation(std::string& out, std::uint32_t step, bool failed,
                          const std::string& error, Session& session, Observer& observer);

struct DiffOptions {
    std::string modules[2]; // A and B
    // What `load companion [as=NAME]` loads, by name, in A and in B.
    std::map<std::string, std::string> companionPaths[2];
    // The companion whose two builds are compared (A's and B's companionPaths
    // differ in it), or empty when the two builds are of the module.
    std::string comparedCompanion;
    // The steps: a script's, or the default session's.
    std::vector<Step> steps;
    double timeoutSeconds = 10.0; // a step running longer counts as hung
    bool json = false;
};

// Prints the first step and every later step whose observation differs, or
// that both behave the same, to `out` (one JSON object with `json`). Throws
// std::runtime_error when no child can be started.
int diffModules(const DiffOptions& options, std::ostream& out);

} // namespace HostSim
