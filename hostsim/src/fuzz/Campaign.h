// The campaign's account: the budget of sessions or seconds, the plan of
// each next session (drawn afresh or mutated from the corpus), the verdict
// on each session played, the edges seen so far and the findings waiting to
// be shrunk. The lanes (Lanes.h) play what it plans.
#pragma once

#include "fuzz/Corpus.h"
#include "fuzz/Findings.h"
#include "fuzz/Fuzzer.h"
#include "fuzz/Protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HostSim {

class Campaign {
public:
    // Reads the corpus (Corpus.h) and starts the clock. `options` must
    // outlive the campaign.
    explicit Campaign(const FuzzOptions& options);

    // False once the runs or the time are spent, a finding came, or the
    // campaign was interrupted.
    bool budgetLeft() const;

    // The next session's plan, and its number.
    Plan nextPlan(std::uint64_t& number);

    // Takes one session (both builds' with a second); false when the
    // child should be fresh for the next.
    bool done(std::uint64_t number, std::vector<PlayedSession> sides);

    // The progress line, on standard error every two seconds with
    // options.progress; `last` makes it the summary instead.
    void progress(bool last);

    struct Raw {
        Finding finding;
        std::uint64_t session;
    };
    std::vector<Raw> m_raw;
    // Set when a lane wants fresh children: every lane ends after its
    // session, and the next epoch starts them all again.
    bool m_restart = false;
    std::vector<std::string> m_written;
    std::string m_summary;
    std::string m_broken;

private:
    using Clock = std::chrono::steady_clock;

    const FuzzOptions& m_options;
    Corpus m_corpus;
    std::vector<bool> m_edges;
    std::size_t m_edgeCount = 0;
    std::uint64_t m_started = 0;
    std::uint64_t m_sessions = 0;
    std::uint64_t m_steps = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastProgress;
};

} // namespace HostSim
