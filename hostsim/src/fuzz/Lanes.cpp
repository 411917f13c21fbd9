/*
 * Keeps one child process per lane busy, or two when builds are compared, for the length of one
 * epoch. The lanes are driven by callbacks: side A asks the campaign for a plan and plays it, side
 * B then replays the same lines if there is one, and the results go to the campaign before the
 * next plan is asked for. The campaign's restart flag is shared by the lanes, so one that needs
 * fresh children makes the others finish too. Once the children have ended, a last pass hands in
 * the sessions they were cut off in.
 */
#include "fuzz/Lanes.h"

#include "child/ChildProcess.h"
#include "fuzz/FuzzChild.h"
#include "fuzz/ScriptLines.h"
#include "fuzz/SessionChild.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace HostSim {

namespace {

// One lane: a child of build A and, with a second build, one of B, each
// playing session after session until the campaign is over or a session
// wants a fresh child.
struct Lane {
    SessionChild sides[2];
    int count = 1;
    std::uint64_t number = 0;
    bool stopping = false;
};

// Called whenever a lane is idle: it either sends the next plan or tells the lane's children to
// quit. Among the other lanes only a child in the middle of a session counts as lost, since an
// idle one may have exited because it was told to.
void startNext(Campaign& campaign, Lane& lane, const std::vector<std::unique_ptr<Lane>>& lanes)
{
    // A child of another lane that ended in its session ends this epoch.
    if (lanes.size() > 1)
        for (const auto& other : lanes)
            for (int side = 0; side < other->count; ++side)
                if (other->sides[side].inFlight && childExited(other->sides[side].pid))
                    campaign.m_restart = true;
    if (lane.stopping || campaign.m_restart || !campaign.budgetLeft()) {
        for (int side = 0; side < lane.count; ++side)
            lane.sides[side].quit();
        return;
    }
    const Plan plan = campaign.nextPlan(lane.number);
    if (!lane.sides[0].send(plan))
        lane.sides[0].quit();
}

} // namespace

void playEpoch(const FuzzOptions& options, Campaign& campaign)
{
    const int count = options.againstModule || options.againstCompanionName ? 2 : 1;
    std::vector<std::unique_ptr<Lane>> lanes;
    // Both entries are built even when one side is used. The functions in runs hold references
    // into this vector, so it must neither grow nor go away before runInChildren() returns.
    std::vector<FuzzChildOptions> childOptions = {sideOptions(options, 0), sideOptions(options, 1)};
    std::vector<ChildRun> runs;
    for (unsigned job = 0; job < std::max(1U, options.jobs); ++job) {
        // Each lane lives on the heap because its callbacks keep a reference to it while the
        // vector of lanes still grows.
        lanes.push_back(std::make_unique<Lane>());
        Lane& lane = *lanes.back();
        lane.count = count;
        for (int side = 0; side < count; ++side)
            describeModules(childOptions[static_cast<std::size_t>(side)], lane.sides[side]);
        lane.sides[0].onReady = [&campaign, &lane, &lanes](SessionChild&) {
            startNext(campaign, lane, lanes);
        };
        lane.sides[0].onSession = [&campaign, &lane, &lanes](SessionChild& a) {
            if (lane.count == 2) {
                // Side B gets the lines side A played, not the plan, so that both builds run the
                // same steps even when A drew them at random.
                std::vector<std::string> lines;
                for (const FuzzStep& step : a.played.steps)
                    lines.push_back(step.line);
                if (!lane.sides[1].send(fixedPlan(lines))) {
                    lane.stopping = true;
                    lane.sides[0].quit();
                }
                return;
            }
            std::vector<PlayedSession> sides;
            sides.push_back(std::move(a.played));
            // A false answer asks for fresh children. This lane quits in the startNext() below;
            // the others see the flag when their present session is over.
            if (!campaign.done(lane.number, std::move(sides)))
                campaign.m_restart = true;
            startNext(campaign, lane, lanes);
        };
        lane.sides[1].onSession = [&campaign, &lane, &lanes](SessionChild& b) {
            std::vector<PlayedSession> sides;
            sides.push_back(std::move(lane.sides[0].played));
            sides.push_back(std::move(b.played));
            if (!campaign.done(lane.number, std::move(sides)))
                campaign.m_restart = true;
            startNext(campaign, lane, lanes);
        };
    }
    for (auto& lane : lanes)
        for (int side = 0; side < count; ++side) {
            SessionChild& listener = lane->sides[side];
            const FuzzChildOptions& mine = childOptions[static_cast<std::size_t>(side)];
            const int plans = listener.plans.read.get();
            runs.push_back(
                {[&mine, plans](ChildChannel& channel) { return playPlans(mine, plans, channel); },
                 childSetup(options, listener), &listener});
        }
    // The flag may still be set from the epoch before, and the first ready child would then quit
    // at once.
    campaign.m_restart = false;
    const std::vector<ChildEnding> endings = runInChildren(runs);
    // The endings are read in the order the runs were added, lane by lane and side by side, so the
    // index advances for every child, including those that ended between sessions.
    std::size_t at = 0;
    for (auto& lane : lanes) {
        std::vector<PlayedSession> sides;
        bool cut = false;
        for (int side = 0; side < count; ++side) {
            SessionChild& child = lane->sides[side];
            PlayedSession played = std::move(child.played);
            // The process's ending is used only when the child was in a session and reported no
            // failure of its own; a reported one is kept as it is.
            if (child.inFlight && played.broken.empty()) {
                played.ending = endings[at];
                cut = true;
            }
            if (!played.broken.empty())
                cut = true;
            ++at;
            sides.push_back(std::move(played));
        }
        // A child that ended during a session: A's when A was in it, else B's
        // after A's whole session.
        if (cut) {
            if (!sides[0].ended && count == 2)
                sides.pop_back();
            campaign.done(lane->number, std::move(sides));
        }
    }
}

} // namespace HostSim
