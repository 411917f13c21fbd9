#include "fuzz/SessionChild.h"

#include "util/ProcFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

namespace HostSim {

namespace {

// A child's report longer than this is garbage.
constexpr std::size_t longestReport = 16u << 20;

// Every session child this process started: host-sim is the subreaper of
// them all, so another lane's child is no process this one left.
std::set<pid_t>& sessionChildren()
{
    static std::set<pid_t> children;
    return children;
}

} // namespace

PlanPipe::PlanPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the fuzzer's child");
    read.reset(ends[0]);
    write.reset(ends[1]);
}

void SessionChild::started(pid_t child)
{
    pid = child;
    sessionChildren().insert(child);
}

bool SessionChild::send(const Plan& plan)
{
    played = PlayedSession{};
    inFlight = true;
    if (!plans.write || !sendPlan(plans.write.get(), writePlan(plan))) {
        inFlight = false;
        return false;
    }
    return true;
}

bool SessionChild::take(const std::string& payload)
{
    if (payload.empty())
        return false;
    switch (payload[0]) {
    case 'R':
        if (ready)
            return false;
        ready = true;
        baselineThreads = threadsOf(pid);
        if (onReady)
            onReady(*this);
        return true;
    case 'T': {
        if (!inFlight)
            return false;
        PayloadReader in(payload);
        const std::uint32_t index = in.u32();
        FuzzStep step;
        step.line = in.str();
        if (in.bad || !in.done() || index != 0 || !played.steps.empty())
            return false;
        played.steps.push_back(std::move(step));
        return true;
    }
    case 'O': {
        std::uint32_t index = 0;
        FuzzStep report;
        if (!inFlight || !readStepReport(payload, index, report) ||
            index + 1 != played.steps.size() || played.steps[index].ended)
            return false;
        report.line = std::move(played.steps[index].line);
        std::string next = std::move(report.next);
        played.steps[index] = std::move(report);
        if (!next.empty()) {
            FuzzStep step;
            step.line = std::move(next);
            played.steps.push_back(std::move(step));
        }
        return true;
    }
    case 'E': {
        if (!inFlight || !readSessionEnd(payload, played.end))
            return false;
        played.ended = true;
        inFlight = false;
        // Everything is unloaded now: what still runs or is mapped was left.
        const std::size_t threads = threadsOf(pid);
        played.threadsLeft = threads > baselineThreads ? threads - baselineThreads : 0;
        played.processesLeft = processesLeftBy(pid, sessionChildren()).size();
        const std::vector<bool> mapped = mapsHoldEach("/proc/" + std::to_string(pid), modulePaths);
        for (std::size_t i = 0; i < modulePaths.size(); ++i)
            if (mapped[i])
                played.stillMapped.push_back(moduleNames[i]);
        if (onSession)
            onSession(*this);
        return true;
    }
    case 'B': {
        PayloadReader in(payload);
        played.broken = in.str();
        inFlight = false;
        return !in.bad;
    }
    default:
        return false;
    }
}

FuzzChildOptions sideOptions(const FuzzOptions& options, int side)
{
    FuzzChildOptions child;
    child.session = options.session;
    child.observe = options.againstModule || options.againstCompanionName;
    child.comparedCompanion = options.againstCompanionName.value_or(std::string());
    if (side == 1) {
        if (options.againstModule)
            child.session.modulePath = *options.againstModule;
        else if (options.againstCompanionName)
            child.session.companionPaths[*options.againstCompanionName] =
                options.againstCompanionPath;
    }
    return child;
}

void describeModules(const FuzzChildOptions& child, SessionChild& listener)
{
    auto resolved = [](const std::string& path) {
        std::error_code error;
        const auto canonical = std::filesystem::canonical(path, error);
        return error ? std::string() : canonical.string();
    };
    listener.moduleNames.push_back("module");
    listener.modulePaths.push_back(resolved(child.session.modulePath));
    for (const auto& [name, path] : child.session.companionPaths) {
        listener.moduleNames.push_back(name);
        listener.modulePaths.push_back(resolved(path));
    }
}

ChildSetup childSetup(const FuzzOptions& options, const SessionChild& listener)
{
    ChildSetup setup;
    setup.output = ChildSetup::Output::Discard;
    setup.maximumPayload = longestReport;
    setup.timeoutSeconds = options.timeoutSeconds;
    setup.keep = {listener.plans.read.get()};
    return setup;
}

std::vector<PlayedSession> playFresh(const FuzzOptions& options, const Plan& plan,
                                     const std::string& errorLog)
{
    const int sides = options.againstModule || options.againstCompanionName ? 2 : 1;
    std::vector<std::unique_ptr<SessionChild>> listeners;
    std::vector<FuzzChildOptions> childOptions;
    std::vector<ChildRun> runs;
    for (int side = 0; side < sides; ++side) {
        listeners.push_back(std::make_unique<SessionChild>());
        childOptions.push_back(sideOptions(options, side));
        if (!errorLog.empty())
            childOptions.back().errorLog = errorLog + (side == 0 ? "" : ".b");
        describeModules(childOptions.back(), *listeners.back());
    }
    for (int side = 0; side < sides; ++side) {
        SessionChild& listener = *listeners[static_cast<std::size_t>(side)];
        listener.onReady = [&plan](SessionChild& child) {
            if (!child.send(plan))
                child.quit();
        };
        listener.onSession = [](SessionChild& child) { child.quit(); };
        const FuzzChildOptions& mine = childOptions[static_cast<std::size_t>(side)];
        const int plans = listener.plans.read.get();
        runs.push_back(
            {[&mine, plans](ChildChannel& channel) { return playPlans(mine, plans, channel); },
             childSetup(options, listener), &listener});
    }
    const std::vector<ChildEnding> endings = runInChildren(runs);
    std::vector<PlayedSession> out;
    for (int side = 0; side < sides; ++side) {
        SessionChild& listener = *listeners[static_cast<std::size_t>(side)];
        PlayedSession played = std::move(listener.played);
        const ChildEnding& ending = endings[static_cast<std::size_t>(side)];
        if (!played.ended && played.broken.empty())
            played.ending = ending;
        out.push_back(std::move(played));
    }
    return out;
}

} // namespace HostSim
