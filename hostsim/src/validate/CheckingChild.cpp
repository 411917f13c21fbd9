#include "validate/CheckingChild.h"

#include "util/StrandedThreads.h"
#include "validate/Checks.h"

#include <algorithm>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace HostSim {

namespace {

class Reporter {
public:
    explicit Reporter(ChildChannel& channel) : m_channel(channel) {}

    void begin(int round, std::size_t check)
    {
        m_channel.send("B " + std::to_string(round) + " " + std::to_string(check));
        // Stopped, the process is what the validator reads in /proc; it
        // goes on when the validator has looked.
        if (looksAt(check))
            ::raise(SIGSTOP);
    }
    void kind(int round, unsigned kind)
    {
        m_channel.send("K " + std::to_string(round) + " " + std::to_string(kind));
    }
    void result(int round, std::size_t check, const Outcome& outcome)
    {
        const char* status = row(outcome.verdict).jsonWord;
        const std::string head =
            "R " + std::to_string(round) + " " + std::to_string(check) + " " + status + " ";
        const std::string tail =
            outcome.verdict == Verdict::Fail ? unitSeparator + outcome.fix : std::string();
        // A long detail is cut, never the fix.
        std::string detail = outcome.detail;
        const std::size_t room =
            maximumReportPayload - std::min(maximumReportPayload, head.size() + tail.size());
        if (detail.size() > room)
            detail.resize(room);
        const std::string payload = head + detail + tail;
        m_channel.send(payload);
    }

private:
    ChildChannel& m_channel;
};

void runRound(const std::string& path, int number, Dependency& dependency, Reporter& report)
{
    Round round(path, dependency);
    for (std::size_t index = 0; index < checks().size(); ++index) {
        const Check& check = checks()[index];
        if ((check.kinds & round.kind) == 0)
            continue;
        // Before the validator looks at the threads running as the unload
        // begins, they reach where they wait, as they would in a host.
        if (unloadsTheModule(check) && round.library && round.library->open()) {
            std::vector<long> before;
            for (const ThreadInfo& thread : round.threadsBefore)
                before.push_back(thread.id);
            letThreadsSettle(before, unloadSettleSeconds);
        }
        report.begin(number, index);
        report.result(number, index, runCheck(check, round));
        if (findsTheKind(check))
            report.kind(number, round.kind);
    }
}

} // namespace

void runCheckingChild(const std::string& path, int rounds, ChildChannel& channel)
{
    Reporter report(channel);
    Dependency dependency;
    for (int round = 1; round <= rounds; ++round)
        runRound(path, round, dependency, report);
    // Ends here, before `dependency` is unloaded: a creator the module left
    // in its registry would be called into an unloaded library, after the
    // last report, and that is the creators-removed check's to report.
    ::_exit(0);
}

} // namespace HostSim
