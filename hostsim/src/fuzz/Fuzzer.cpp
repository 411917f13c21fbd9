/*
 * Runs a campaign in two phases: epochs of sessions are played until the campaign has no budget
 * left, then the raw findings are shrunk and written one after another. The Campaign object
 * carries everything between the phases: the raw findings, the paths written, the summary and the
 * text of a failure of host-sim's own. A signal only sets a flag, which the play and shrink loops
 * look at between sessions, so what was found before an interrupt still reaches the output folder.
 */
#include "fuzz/Fuzzer.h"

#include "fuzz/Campaign.h"
#include "fuzz/FindingFile.h"
#include "fuzz/Interrupt.h"
#include "fuzz/Lanes.h"
#include "fuzz/ScriptLines.h"
#include "fuzz/SessionChild.h"
#include "fuzz/Shrinker.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace HostSim {

namespace {

// Stores the signal number and nothing else, since a handler may do little more than write a
// sig_atomic_t.
void noteInterrupt(int signal) { fuzzInterrupted = signal; }

} // namespace

int fuzzModules(const FuzzOptions& options, std::ostream& out, std::ostream& err)
{
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInterrupt {};
    struct sigaction oldTerminate {};
    ::sigaction(SIGINT, &action, &oldInterrupt);
    ::sigaction(SIGTERM, &action, &oldTerminate);
    fuzzInterrupted = 0;

    Campaign campaign(options);
    while (campaign.budgetLeft())
        playEpoch(options, campaign);
    if (!campaign.m_broken.empty()) {
        err << "host-sim: host-sim itself failed: " << shown(campaign.m_broken) << "\n";
    }
    if (options.progress)
        std::cerr << "\n";

    // Shrink and write each finding once; the same finding twice is one.
    std::set<std::string> tags;
    for (const Campaign::Raw& raw : campaign.m_raw) {
        // The first raw finding with a tag is the one kept; repeats are dropped here, before the
        // costly shrinking starts.
        if (!tags.insert(raw.finding.tag).second)
            continue;
        Shrinker shrinker(raw.finding, [&options](const std::vector<std::string>& lines) {
            return judgeAll(playFresh(options, fixedPlan(lines)));
        });
        // The index of the failing step is zero-based, so 4 counts as 5 steps; the minimum covers
        // an index at or past the end.
        const std::size_t original = std::min(raw.finding.steps.size(), raw.finding.at + 1);
        Finding result = raw.finding;
        std::size_t trials = 0;
        if (shrinker.reproduces()) {
            shrinker.shrink();
            result = shrinker.best();
            trials = shrinker.trials();
        } else {
            result.what += fuzzInterrupted ? " (not shrunk: interrupted)"
                                           : " (seen only after earlier sessions in the same "
                                             "process; not shrunk)";
        }
        const std::string path = findingPath(options, result);
        const ErrorLog log = keepErrorLog(options, result, path);
        writeFinding(options, result, path, log, original, trials, raw.session);
        campaign.m_written.push_back(path);
        err << "host-sim fuzz: " << shown(result.what) << "\n    written to " << path << "\n";
        if (!log.report.empty())
            err << "    the sanitizer's report: " << log.path << "\n";
    }
    campaign.progress(true);
    out << campaign.m_summary << "\n";
    ::sigaction(SIGINT, &oldInterrupt, nullptr);
    ::sigaction(SIGTERM, &oldTerminate, nullptr);
    // A failure of host-sim outranks findings, and findings outrank an interrupt: an interrupted
    // campaign that wrote a finding returns 1, one that wrote none returns 130 for SIGINT (128 +
    // 2).
    if (!campaign.m_broken.empty())
        return code(ExitStatus::HostSimFailed);
    if (!campaign.m_written.empty())
        return 1;
    // Stopped from outside before it found anything: as a shell reports it.
    return fuzzInterrupted > 1 ? 128 + fuzzInterrupted : 0;
}

} // namespace HostSim
