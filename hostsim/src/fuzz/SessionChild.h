// The fuzzer's children as the parent sees them: one persistent child of a
// build, fed plans through a pipe and read through the child runner's
// channel (child/ChildProcess.h), and the fresh children a finding is
// checked and shrunk in.
#pragma once

#include "child/ChildProcess.h"
#include "fuzz/Findings.h"
#include "fuzz/FuzzChild.h"
#include "fuzz/Fuzzer.h"
#include "fuzz/Protocol.h"
#include "util/UniqueFd.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace HostSim {

// The pipe the parent writes plans to; the child reads the read end, which
// the child runner keeps open in it.
struct PlanPipe {
    PlanPipe(); // throws std::runtime_error when no pipe can be made
    UniqueFd read;
    UniqueFd write;
};

// One child's stream of reports, as the parent reads them. Lives as long as
// the run of the child runner that reads for it.
class SessionChild : public ChildListener {
public:
    // Called when the child is ready and after each session it ended.
    std::function<void(SessionChild&)> onReady;
    std::function<void(SessionChild&)> onSession;

    PlanPipe plans;
    pid_t pid = 0;
    bool ready = false;
    bool inFlight = false;
    std::size_t baselineThreads = 0;
    std::vector<std::string> modulePaths; // resolved, by module name: "module", companions
    std::vector<std::string> moduleNames;
    PlayedSession played;

    void started(pid_t child) override;
    bool timing() const override { return inFlight; }

    // Starts a session of `plan`; false when the child has gone.
    bool send(const Plan& plan);
    // No more plans: the child ends after its session.
    void quit() { plans.write.reset(); }

    bool take(const std::string& payload) override;
};

// What the child of one side plays with: side 0 is build A, side 1 the
// second build (of the module, or of the compared companion).
FuzzChildOptions sideOptions(const FuzzOptions& options, int side);

// Tells the listener which libraries to look for in the child's mappings
// once a session has unloaded everything.
void describeModules(const FuzzChildOptions& child, SessionChild& listener);

// How the child runner starts a session child that reads `listener`'s plans.
ChildSetup childSetup(const FuzzOptions& options, const SessionChild& listener);

// Plays one plan against A (and B) in fresh children and returns each side's
// session: how a finding is checked and shrunk. With `errorLog`, the
// children's standard error goes there (B's to `errorLog`.b).
std::vector<PlayedSession> playFresh(const FuzzOptions& options, const Plan& plan,
                                     const std::string& errorLog = {});

} // namespace HostSim
