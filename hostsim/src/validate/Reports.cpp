#include "validate/Reports.h"

#include "child/Endings.h"
#include "util/Numbers.h"
#include "util/Threads.h"
#include "validate/Causes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace HostSim {

namespace {

// What happened to the checking process, said of the check it happened in.
std::string describe(const ChildEnding& ending, bool during)
{
    std::string text = describeEnding(ending, "the checking process");
    if (ending.kind == ChildEnding::Exited || ending.kind == ChildEnding::CutOff)
        text += during ? " during this check" : " before this check reported";
    // These are the endings where a half-written report is worth a mention; the others are
    // described without it.
    if (ending.partial &&
        (ending.kind == ChildEnding::Exited || ending.kind == ChildEnding::Signalled))
        text += " (a report was cut off)";
    return text;
}

// What to do about a check the checking process ended in.
std::string whatToDoAfter(const ChildEnding& ending)
{
    switch (ending.kind) {
    case ChildEnding::TimedOut:
        return "find what waits: gdb -p on the checking process while it hangs shows where (or "
               "give more --timeout if it is only slow)";
    case ChildEnding::Garbage:
        return "write nothing to descriptors the module did not open itself";
    case ChildEnding::CutOff:
        return "close or replace no descriptor the module did not open itself";
    case ChildEnding::HostSimFailed:
        return "nothing in the module: run it again on a machine where the call named can work";
    case ChildEnding::Signalled:
        return "run it under a debugger to see where it crashed: gdb -ex 'set follow-fork-mode "
               "child' -ex run --args host-sim validate MODULE";
    case ChildEnding::Exited:
        break;
    }
    return "call no exit(), _exit() or abort() in the module: ending the process is the host's";
}

} // namespace

// Parses one payload into the rounds; false when it does not parse.
bool CheckReports::apply(const std::string& payload)
{
    std::vector<RoundResult>& rounds = m_rounds;
    const auto space = [&](std::size_t from) { return payload.find(' ', from); };
    // A payload is a one-letter tag, a round counted from 1 and a second number, parted by single
    // spaces: "K 1 2" gives a round's kind, "B 1 3" begins check 3, "R 1 3 pass" reports it. A
    // report may go on with a detail.
    if (payload.size() < 2 || payload[1] != ' ')
        return false;
    const char tag = payload[0];
    // In "R 2 5 fail" the spaces found are at 3 and 5, giving "2" and "5". When no space follows,
    // npos makes substr take the rest of the payload.
    const std::size_t roundEnd = space(2);
    const std::string roundText = payload.substr(2, roundEnd - 2);
    const std::size_t secondEnd = roundEnd == std::string::npos ? roundEnd : space(roundEnd + 1);
    const std::string second = roundEnd == std::string::npos
                                   ? std::string()
                                   : payload.substr(roundEnd + 1, secondEnd - roundEnd - 1);
    if (!isNumber(roundText) || !isNumber(second))
        return false;
    const double roundNumber = parseNumber(roundText);
    const double value = parseNumber(second);
    // The round's range is tested before its cast to int. Comparing with the cast value refuses
    // fractions such as 1.5.
    if (roundNumber < 1 || roundNumber > static_cast<double>(rounds.size()) ||
        roundNumber != static_cast<int>(roundNumber) || value < 0 ||
        value != static_cast<unsigned>(value))
        return false;
    RoundResult& round = rounds[static_cast<std::size_t>(roundNumber) - 1];
    if (tag == 'K') {
        const auto kind = static_cast<unsigned>(value);
        // Exactly one kind is accepted; a combination such as 3, add-in and companion together, is
        // refused.
        if (kind != AddInKind && kind != CompanionKind && kind != UnknownKind)
            return false;
        round.kind = kind;
        return true;
    }
    // From here on the second number is an index into checks(), which is why the kind report
    // returned earlier.
    if (value >= static_cast<double>(checks().size()))
        return false;
    Row& row = round.rows[static_cast<std::size_t>(value)];
    if (tag == 'B') {
        // A second begin, or one with trailing text, does not parse, so a row is looked at no more
        // than once.
        if (row.begun || secondEnd != std::string::npos)
            return false;
        row.begun = true;
        if (looksAt(static_cast<std::size_t>(value))) {
            row.look = look();
            // However it ends, the checking process goes on.
            ::kill(m_child, SIGCONT);
        }
        return true;
    }
    // A check reports once, after it began.
    if (tag != 'R' || secondEnd == std::string::npos || !row.begun || row.reported)
        return false;
    // The status word runs to the next space or to the end of the payload; in the latter case the
    // detail is empty.
    const std::size_t statusEnd = space(secondEnd + 1);
    const std::string status = payload.substr(secondEnd + 1, statusEnd - secondEnd - 1);
    if (status != "pass" && status != "fail" && status != "skip")
        return false;
    row.verdict = status == "pass"   ? Verdict::Pass
                  : status == "fail" ? Verdict::Fail
                                     : Verdict::Skip;
    row.detail = statusEnd == std::string::npos ? std::string() : payload.substr(statusEnd + 1);
    row.fix.clear();
    if (row.verdict == Verdict::Fail) {
        // The fix is ours and holds no separator; the detail may.
        const std::size_t separator = row.detail.rfind(unitSeparator);
        // The row is not yet marked as reported, so blame() can still overwrite the verdict and
        // detail set above.
        if (separator == std::string::npos)
            return false;
        row.fix = row.detail.substr(separator + 1);
        row.detail.resize(separator);
    }
    row.reported = true;
    return true;
}

// Waits, up to the time-out, for the checking process to stop itself; false
// when it ended or went on instead.
bool CheckReports::waitForTheStop() const
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(m_timeoutSeconds);
    for (;;) {
        // Stops only: its exit stays for the child runner to reap. A tracing
        // stop (the module made the process traced) is let go on the way.
        if (takeStop(m_child))
            return true;
        if (!processRuns(m_child) || std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(1000);
    }
}

Look CheckReports::look() const
{
    Look seen;
    seen.stopped = waitForTheStop();
    try {
        seen.threads = threadsOfProcess("/proc/" + std::to_string(m_child));
    } catch (const std::runtime_error&) {
        // Gone: not seen, below.
    }
    seen.processes = processesLeftBy(m_child).size();
    seen.mapped = mapsFile(m_child, m_module);
    // A process that ended while it was looked at was not seen.
    seen.stopped = seen.stopped && processRuns(m_child);
    return seen;
}

bool CheckReports::take(const std::string& payload) { return apply(payload); }

void CheckReports::verify()
{
    for (RoundResult& round : m_rounds) {
        // The first check's look is taken before the module loads, so it is the baseline for the
        // whole round.
        const std::optional<Look>& before = round.rows[0].look;
        for (std::size_t i = 0; i < checks().size(); ++i) {
            Row& row = round.rows[i];
            const Check& check = checks()[i];
            // A reported failure keeps its own message. A skip is examined like a pass, since it
            // too is only the checking process's word.
            if (check.verify == nullptr || !row.reported || row.verdict == Verdict::Fail)
                continue;
            // Built before the verdict is overwritten below, so it names the original claim. The
            // qualified name is needed because the local `row` hides the function.
            const std::string claimed = std::string("; the checking process reported ") +
                                        HostSim::row(row.verdict).jsonWord;
            // Both looks are needed: without a baseline or a true stop there is nothing to
            // compare, and the claim is turned down.
            const bool seen = before && row.look && before->stopped && row.look->stopped;
            // Reports the checking process did not make stop nowhere.
            const std::string found =
                seen ? check.verify(*before, *row.look)
                     : "the checking process did not stop for the validator to look at it in /proc";
            if (!found.empty()) {
                row.verdict = Verdict::Fail;
                row.detail = found + claimed;
                row.fix = seen ? whatToDo(check.id)
                               : "write nothing to descriptors the module did not open itself";
            }
        }
    }
}

bool listed(const Check& check, const RoundResult& round)
{
    // Kinds are bits: a check for AnyKnownKind (3) is not listed while the round is UnknownKind
    // (4), but one for EveryKind (7) is.
    return (check.kinds & round.kind) != 0;
}

namespace {

// The threads the validator saw running as the round's unload began that were
// not there before the module loaded, by id and name; empty when it did not
// look or saw none. Said of a check from the unload on.
std::string runningAsTheUnloadBegan(const RoundResult& round, std::size_t check)
{
    std::size_t unload = checks().size();
    for (std::size_t i = 0; i < checks().size(); ++i)
        if (unloadsTheModule(checks()[i]))
            unload = i;
    if (check < unload || unload == checks().size())
        return {};
    const std::optional<Look>& before = round.rows[0].look;
    const std::optional<Look>& atUnload = round.rows[unload].look;
    if (!before || !atUnload || !before->stopped || !atUnload->stopped)
        return {};
    return describeNewThreads(before->threads, atUnload->threads);
}

} // namespace

bool blame(const ChildEnding& ending, std::vector<RoundResult>& rounds)
{
    bool blamed = false;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        RoundResult& round = rounds[r];
        // A round that never began lists what the one before it listed.
        if (r > 0 && round.kind == UnknownKind && !round.rows[0].begun)
            round.kind = rounds[r - 1].kind;
        for (std::size_t i = 0; i < checks().size(); ++i) {
            Row& row = round.rows[i];
            if (!listed(checks()[i], round) || row.reported)
                continue;
            if (!blamed) {
                blamed = true;
                row.verdict = verdictOf(ending);
                row.detail = describe(ending, row.begun);
                row.fix = whatToDoAfter(ending);
                // A thread the module left running goes on in the unloaded
                // library: what hangs or crashes from the unload on is its
                // doing as likely as not, and the thread is named either way.
                const std::string threads = runningAsTheUnloadBegan(round, i);
                if (!threads.empty() && (ending.kind == ChildEnding::TimedOut ||
                                         ending.kind == ChildEnding::Signalled)) {
                    row.detail +=
                        "; threads the module started, running as the unload began: " + threads;
                    row.fix = threadsLeftRunningFix();
                }
            } else {
                row.verdict = Verdict::NotRun;
                row.detail = "the checking process ended";
            }
        }
    }
    return blamed;
}

std::string afterTheLastReport(const ChildEnding& ending)
{
    // Status 0 alone is not enough: a report cut off halfway also makes the ending worth telling.
    if (ending.kind == ChildEnding::Exited && ending.status == 0 && !ending.partial)
        return {};
    return describe(ending, false);
}

Verdict verdictOf(const ChildEnding& ending)
{
    switch (ending.kind) {
    case ChildEnding::TimedOut:
        return Verdict::TimedOut;
    case ChildEnding::Garbage:
    case ChildEnding::CutOff:
        return Verdict::Fail;
    case ChildEnding::HostSimFailed:
        return Verdict::NotRun;
    case ChildEnding::Exited:
    case ChildEnding::Signalled:
        break;
    }
    return Verdict::Crashed;
}

} // namespace HostSim
