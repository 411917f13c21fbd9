// Allocation-failure sweeps: run an operation with its 1st, 2nd, 3rd, ...
// allocation failing until it succeeds, and check after every failure that
// std::bad_alloc reached the caller, that nothing leaked and that the
// operation's own state rules hold.
//
// How many allocations an operation makes differs between compilers, standard
// libraries and flags, so a sweep never knows the count in advance: it stops at
// the first round in which the armed failure was not reached.
//
// Each round:
//   1. prepare() builds what the operation needs (nothing fails here);
//   2. attempt() runs with one allocation armed to fail;
//   3. afterFailure() or afterSuccess() checks the state rules; they may call
//      the operation again (nothing fails then) to prove the next call works;
//   4. cleanUp() destroys what the round made.
// The live allocation count is compared around step 2 (the failed attempt must
// leave nothing live) and around the whole round (everything must be freed).
//
// The host journal stays on during a sweep, with room reserved beforehand, so
// the checks can see what the attempt did to the host (postCreation,
// subscriptions, companion appends). Recording never throws: when the failing
// allocation is the journal's own, the event is dropped and the round counts
// as absorbed, not as a fault of the operation.
//
// The sweep helpers run on one thread; nothing else may allocate meanwhile.
// With KAVUDADI_SWEEP_VERBOSE set in the environment, each sweep prints its
// summary to standard error.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

// What the host journal recorded during the attempt.
struct JournalSummary {
    std::size_t postCreations = 0;
    std::size_t subscribes = 0;
    std::size_t unsubscribes = 0;
    std::size_t companionAppends = 0;
    std::size_t dropped = 0;
};

// One round as the checks see it. expect() records a broken rule without
// allocating, because it runs inside the counted window.
class SweepRound {
public:
    explicit SweepRound(unsigned long failingAllocation) noexcept
        : m_failingAllocation(failingAllocation)
    {}

    // Which allocation the attempt had armed to fail (1 = its first).
    unsigned long failingAllocation() const noexcept { return m_failingAllocation; }
    const JournalSummary& journal() const noexcept { return m_journal; }

    // Records `broken` (a string literal) as a problem of this round unless `holds`.
    bool expect(bool holds, const char* broken) noexcept;
    // Runs `call`; records `broken` if it throws.
    template <class Call>
    bool expectSucceeds(Call&& call, const char* broken) noexcept
    {
        try {
            call();
            return true;
        } catch (...) {
            return expect(false, broken);
        }
    }

    std::size_t problemCount() const noexcept { return m_count; }
    const char* problem(std::size_t i) const noexcept { return m_problems[i]; }

private:
    friend class SweepRunner;
    unsigned long m_failingAllocation;
    JournalSummary m_journal;
    std::array<const char*, 16> m_problems{};
    std::size_t m_count = 0;
};

struct SweepSteps {
    std::function<void(SweepRound&)> prepare = [](SweepRound&) {};
    std::function<void()> attempt;
    std::function<void(SweepRound&)> afterFailure = [](SweepRound&) {};
    std::function<void(SweepRound&)> afterSuccess = [](SweepRound&) {};
    std::function<void()> cleanUp = [] {};
};

struct SweepOptions {
    // Set when a failed attempt legitimately keeps what it finished before the
    // failure (companions appended earlier stay); leaks are then counted over
    // the whole round only.
    bool attemptMayKeepAllocations = false;
    // Clear when a round legitimately leaves something for the rest of the
    // process (a text interned by the host for the first time).
    bool roundMustBalance = true;
    // Runs every round in a forked child, so that one-time state (function-local
    // statics, a module loaded in prepare()) starts fresh each round.
    bool freshProcessPerRound = false;
    // Runs one unarmed round first, so that the host's own first-use state
    // (singletons, identifiers, container capacity) exists before counting.
    bool rehearse = true;
    unsigned long maxRounds = 2000;
};

enum class RoundResult {
    failureReachedCaller, // the armed allocation failed and std::bad_alloc came out
    succeeded,            // the armed allocation was never reached
    absorbedByJournal,    // the failing allocation was the journal's; the event was dropped
    failureSwallowed,     // the armed allocation failed, yet the attempt returned normally
    unexpectedBadAlloc,   // std::bad_alloc came out though nothing was armed to fail
    otherException,       // something other than std::bad_alloc came out
    crashed,              // the forked round died
};

struct SweepRoundOutcome {
    unsigned long failingAllocation = 0;
    RoundResult result = RoundResult::crashed;
    long attemptLiveChange = 0;
    long roundLiveChange = 0;
    std::vector<std::string> problems;
};

struct SweepReport {
    std::vector<SweepRoundOutcome> rounds;

    // True when a round ran without its armed allocation failing.
    bool succeeded() const;
    // How many rounds ended with std::bad_alloc reaching the caller.
    std::size_t failuresInjected() const;
    std::size_t problemCount() const;
    // Succeeded and no round has a problem.
    bool clean() const { return succeeded() && problemCount() == 0; }
    // True when some round's problem contains `text`.
    bool mentions(std::string_view text) const;
    // The problems, one per line, for a failure message.
    std::string describe() const;
};

SweepReport sweepAllocationFailures(const SweepSteps& steps, const SweepOptions& options = {});

} // namespace KaVudadiVIvizavIR::testing
