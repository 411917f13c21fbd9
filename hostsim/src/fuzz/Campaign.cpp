#include "fuzz/Campaign.h"

#include "fuzz/Coverage.h"
#include "fuzz/Interrupt.h"
#include "fuzz/Random.h"
#include "util/Numbers.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace HostSim {

Campaign::Campaign(const FuzzOptions& options) : m_options(options), m_corpus(options.corpus)
{
    m_edges.assign(coverageMapSize, false);
    m_start = Clock::now();
    m_lastProgress = m_start;
}

bool Campaign::budgetLeft() const
{
    if (fuzzInterrupted || !m_raw.empty())
        return false;
    if (m_options.runs > 0)
        return m_started < m_options.runs;
    const double seconds = m_options.seconds > 0 ? m_options.seconds : 60.0;
    return std::chrono::duration<double>(Clock::now() - m_start).count() < seconds;
}

Plan Campaign::nextPlan(std::uint64_t& number)
{
    number = m_started++;
    Plan plan;
    plan.seed = mixSeed(m_options.seed, number);
    Random random(plan.seed ^ 0x5bd1e995ULL);
    if (!m_corpus.empty() && random.chance(70)) {
        plan.items = m_corpus.mutated(random);
        return plan;
    }
    const auto steps = random.between(4, 60);
    plan.items.assign(static_cast<std::size_t>(steps), PlanItem{true, {}});
    return plan;
}

bool Campaign::done(std::uint64_t number, std::vector<PlayedSession> sides)
{
    ++m_sessions;
    for (const FuzzStep& step : sides[0].steps)
        m_steps += step.ended ? 1 : 0;
    std::optional<Finding> finding;
    try {
        finding = judgeAll(sides);
    } catch (const std::runtime_error& error) {
        m_broken = error.what();
        fuzzInterrupted = 1;
        return false;
    }
    bool fresh = sides[0].end.warned || !sides[0].ended;
    if (finding) {
        m_raw.push_back({*finding, number});
        fresh = true;
    }
    std::size_t fresh_edges = 0;
    for (const PlayedSession& side : sides)
        for (const std::uint32_t edge : side.end.edges)
            if (edge < m_edges.size() && !m_edges[edge]) {
                m_edges[edge] = true;
                ++fresh_edges;
                ++m_edgeCount;
            }
    if (fresh_edges > 0 && !finding) {
        std::vector<std::string> lines;
        for (const FuzzStep& step : sides[0].steps)
            lines.push_back(step.line);
        m_corpus.keep(lines);
    }
    progress(false);
    return !fresh;
}

void Campaign::progress(bool last)
{
    const auto now = Clock::now();
    if (!last && (!m_options.progress || now - m_lastProgress < std::chrono::seconds(2)))
        return;
    m_lastProgress = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    std::ostringstream line;
    line << m_sessions << " sessions, " << m_steps << " steps in "
         << formatNumber(std::round(seconds * 10) / 10) << " s; ";
    if (m_edgeCount > 0)
        line << m_edgeCount << " edges";
    else
        line << "blind (no module reported coverage edges)";
    line << "; " << m_written.size() << " finding" << (m_written.size() == 1 ? "" : "s");
    if (last)
        m_summary = line.str();
    else
        std::cerr << "\r" << line.str() << std::flush;
}

} // namespace HostSim
