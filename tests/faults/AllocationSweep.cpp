/*
 * Runs an operation again and again, failing its first allocation, then its second and so on, and
 * reports what went wrong in each round. The entry function hands the caller's steps to a runner,
 * which plays one round per allocation number, either in this process or in a forked child that
 * sends its outcome back through a pipe. A round turns live-allocation counts, the host journal
 * and the checks' findings into one outcome, and the report answers its questions from the list of
 * outcomes. The journal is shared state: it is switched on for the sweep, cleared between phases
 * and set back at the end.
 */
#include "AllocationSweep.h"

#include "CountingAllocator.h"
#include "Ks/Journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>

namespace KaVudadiVIvizavIR::testing {

// Stores only the pointer, so the text must outlive the round; a string literal does. Once the
// array is full, further problems are dropped, but the caller still gets false.
bool SweepRound::expect(bool holds, const char* broken) noexcept
{
    if (holds)
        return true;
    if (m_count < m_problems.size())
        m_problems[m_count++] = broken;
    return false;
}

bool SweepReport::succeeded() const
{
    // Looking at the last round is enough, because the sweep stops at the first one that succeeds.
    return !rounds.empty() && rounds.back().result == RoundResult::succeeded;
}

std::size_t SweepReport::failuresInjected() const
{
    std::size_t n = 0;
    // Rounds whose failure was absorbed by the journal or swallowed by the attempt are not counted
    // here.
    for (const SweepRoundOutcome& round : rounds)
        n += round.result == RoundResult::failureReachedCaller ? 1 : 0;
    return n;
}

std::size_t SweepReport::problemCount() const
{
    std::size_t n = 0;
    for (const SweepRoundOutcome& round : rounds)
        n += round.problems.size();
    return n;
}

bool SweepReport::mentions(std::string_view text) const
{
    for (const SweepRoundOutcome& round : rounds)
        for (const std::string& problem : round.problems)
            if (problem.find(text) != std::string::npos)
                return true;
    return false;
}

std::string SweepReport::describe() const
{
    std::ostringstream out;
    out << rounds.size() << " rounds, " << failuresInjected() << " failures reached the caller, "
        << (succeeded() ? "then succeeded" : "never succeeded") << "\n";
    for (const SweepRoundOutcome& round : rounds)
        for (const std::string& problem : round.problems)
            out << "  failing allocation " << round.failingAllocation << ": " << problem << "\n";
    return out.str();
}

namespace {

JournalSummary summariseJournal()
{
    JournalSummary summary;
    summary.dropped = Ks::Journal::droppedEvents();
    for (const Ks::JournalEvent& event : Ks::Journal::events()) {
        summary.postCreations += event.kind == "postCreation" ? 1 : 0;
        summary.subscribes += event.kind == "subscribe" ? 1 : 0;
        summary.unsubscribes += event.kind == "unsubscribe" ? 1 : 0;
        summary.companionAppends += event.kind == "companion-append" ? 1 : 0;
    }
    return summary;
}

// Leaves room in the journal, so that recording during a round allocates
// nothing beyond the events' own texts.
void reserveJournal()
{
    for (int i = 0; i < 4096; ++i)
        Ks::Journal::record("reserve", nullptr);
    Ks::Journal::clear();
}

// Null means that the result is no problem in itself: the failure reached the caller, the round
// succeeded, or the journal absorbed the failure.
const char* resultProblem(RoundResult result)
{
    switch (result) {
    case RoundResult::failureSwallowed:
        return "std::bad_alloc did not reach the caller: the attempt returned normally";
    case RoundResult::unexpectedBadAlloc:
        return "threw std::bad_alloc with nothing armed to fail";
    case RoundResult::otherException:
        return "threw something other than std::bad_alloc";
    case RoundResult::crashed:
        return "the round crashed";
    default:
        return nullptr;
    }
}

} // namespace

class SweepRunner {
public:
    SweepRunner(const SweepSteps& steps, const SweepOptions& options)
        : m_steps(steps), m_options(options)
    {}

    SweepRoundOutcome runRound(unsigned long failing)
    {
        SweepRound round(failing);
        Ks::Journal::clear();
        const long atStart = liveAllocations();
        bool checksThrew = false;
        try {
            m_steps.prepare(round);
        } catch (...) {
            checksThrew = true;
        }
        // Drops what prepare() recorded, so that the summary covers the attempt alone and those
        // events are not part of the count taken next.
        Ks::Journal::clear();
        const long before = liveAllocations();

        RoundResult result = RoundResult::succeeded;
        bool fired = false;
        {
            // The inner scope ends the armed failure before the checks run, so fired() has to be
            // read inside it.
            ScopedAllocationFailure failure(failing);
            try {
                m_steps.attempt();
            } catch (const std::bad_alloc&) {
                result = RoundResult::unexpectedBadAlloc;
            } catch (...) {
                result = RoundResult::otherException;
            }
            fired = failure.fired();
        }
        // The summary must be taken before the journal is cleared, and the journal cleared before
        // counting, or the events' own texts would look like allocations the attempt left behind.
        round.m_journal = summariseJournal();
        Ks::Journal::clear();
        const long afterAttempt = liveAllocations();

        // Only now is it known whether the armed allocation was reached. A std::bad_alloc without
        // it stays unexpected, and a normal return with it is blamed on the journal if an event
        // was dropped, otherwise on the attempt. Any other exception keeps its result either way.
        if (fired && result == RoundResult::unexpectedBadAlloc)
            result = RoundResult::failureReachedCaller;
        else if (fired && result == RoundResult::succeeded)
            result = round.m_journal.dropped != 0 ? RoundResult::absorbedByJournal
                                                  : RoundResult::failureSwallowed;

        try {
            if (result == RoundResult::failureReachedCaller)
                m_steps.afterFailure(round);
            else if (result == RoundResult::succeeded || result == RoundResult::absorbedByJournal)
                m_steps.afterSuccess(round);
        } catch (...) {
            checksThrew = true;
        }
        // Runs whatever the result was, even when neither check above was called.
        try {
            m_steps.cleanUp();
        } catch (...) {
            checksThrew = true;
        }
        Ks::Journal::clear();
        const long afterCleanUp = liveAllocations();

        // The outcome's strings allocate, so it is built only after the last count. With 100 live
        // before the attempt and 103 after it, attemptLiveChange is 3.
        SweepRoundOutcome outcome;
        outcome.failingAllocation = failing;
        outcome.result = result;
        outcome.attemptLiveChange = afterAttempt - before;
        outcome.roundLiveChange = afterCleanUp - atStart;
        if (const char* problem = resultProblem(result))
            outcome.problems.emplace_back(problem);
        // Applies only to failed attempts, since a successful one may hold its result until
        // clean-up.
        if (result == RoundResult::failureReachedCaller && !m_options.attemptMayKeepAllocations &&
            outcome.attemptLiveChange != 0)
            outcome.problems.push_back("the failed attempt left " +
                                       std::to_string(outcome.attemptLiveChange) +
                                       " allocations live");
        if (m_options.roundMustBalance && outcome.roundLiveChange != 0)
            outcome.problems.push_back("the round left " + std::to_string(outcome.roundLiveChange) +
                                       " allocations live after clean-up");
        if (checksThrew)
            outcome.problems.emplace_back("a preparation, check or clean-up step threw");
        for (std::size_t i = 0; i < round.problemCount(); ++i)
            outcome.problems.emplace_back(round.problem(i));
        return outcome;
    }

    // Runs the round in a child process and reads its outcome back.
    SweepRoundOutcome runRoundInChild(unsigned long failing)
    {
        SweepRoundOutcome outcome;
        outcome.failingAllocation = failing;
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            outcome.problems.emplace_back("cannot make a pipe for the round");
            return outcome;
        }
        // Writes out buffered output first, so that the child does not inherit a copy it could
        // print again.
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            const SweepRoundOutcome inChild = runRound(failing);
            // The text is the result's number and the two live changes, one per line, followed by
            // one line per problem.
            std::string text = std::to_string(static_cast<int>(inChild.result)) + "\n" +
                               std::to_string(inChild.attemptLiveChange) + "\n" +
                               std::to_string(inChild.roundLiveChange) + "\n";
            for (const std::string& problem : inChild.problems)
                text += problem + "\n";
            const char* data = text.data();
            std::size_t left = text.size();
            // write() may take only part of the text, so the loop goes on from where it stopped.
            while (left > 0) {
                const ssize_t written = write(pipeEnds[1], data, left);
                if (written <= 0)
                    break;
                data += written;
                left -= static_cast<std::size_t>(written);
            }
            // No exit handlers: the child's copy of the test runner must not report.
            _exit(0);
        }
        // While the parent held this end open, the read loop below would never see the end of the
        // data.
        close(pipeEnds[1]);
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        // Waiting comes after reading: a child blocked on a full pipe could not exit. A failed
        // fork gives -1 and ends up here as a crash too.
        const bool exitedCleanly = child > 0 && waitpid(child, &status, 0) == child &&
                                   WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::istringstream lines(text);
        int result = 0;
        if (!exitedCleanly ||
            !(lines >> result >> outcome.attemptLiveChange >> outcome.roundLiveChange)) {
            outcome.result = RoundResult::crashed;
            outcome.problems.emplace_back(resultProblem(RoundResult::crashed));
            return outcome;
        }
        outcome.result = static_cast<RoundResult>(result);
        std::string line;
        // Extraction stops before the newline after the third number; without this call the first
        // problem read would be an empty line.
        std::getline(lines, line);
        while (std::getline(lines, line))
            outcome.problems.push_back(line);
        return outcome;
    }

    SweepReport run()
    {
        SweepReport report;
        const bool wasEnabled = Ks::Journal::enabled();
        Ks::Journal::enable(true);
        reserveJournal();
        if (m_options.rehearse) {
            // Number 0 stands for no armed failure. Problems recorded in this round are discarded.
            SweepRound rehearsal(0);
            m_steps.prepare(rehearsal);
            m_steps.attempt();
            m_steps.afterSuccess(rehearsal);
            m_steps.cleanUp();
            Ks::Journal::clear();
        }
        // An attempt with five allocations, none of them the journal's, takes six rounds: five
        // fail and the sixth never reaches its armed allocation. Swallowed and absorbed failures
        // do not stop the sweep.
        for (unsigned long failing = 1; failing <= m_options.maxRounds; ++failing) {
            report.rounds.push_back(m_options.freshProcessPerRound ? runRoundInChild(failing)
                                                                   : runRound(failing));
            const RoundResult result = report.rounds.back().result;
            if (result == RoundResult::succeeded || result == RoundResult::crashed)
                break;
        }
        if (!report.succeeded())
            report.rounds.back().problems.push_back("the sweep never succeeded within " +
                                                    std::to_string(report.rounds.size()) +
                                                    " rounds");
        Ks::Journal::clear();
        Ks::Journal::enable(wasEnabled);
        if (std::getenv("KAVUDADI_SWEEP_VERBOSE") != nullptr)
            std::fprintf(stderr, "sweep: %s", report.describe().c_str());
        return report;
    }

private:
    // Both are references, so the caller's objects must outlive the runner.
    const SweepSteps& m_steps;
    const SweepOptions& m_options;
};

SweepReport sweepAllocationFailures(const SweepSteps& steps, const SweepOptions& options)
{
    return SweepRunner(steps, options).run();
}

} // namespace KaVudadiVIvizavIR::testing
