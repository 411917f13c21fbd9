#include "fuzz/Protocol.h"

#include <cstring>

namespace HostSim {

void PayloadReader::raw(void* into, std::size_t size)
{
    if (bad || m_left.size() < size) {
        bad = true;
        return;
    }
    std::memcpy(into, m_left.data(), size);
    m_left.remove_prefix(size);
}

std::string writePlan(const Plan& plan)
{
    PayloadWriter out('P');
    out.u64(plan.seed).u32(static_cast<std::uint32_t>(plan.items.size()));
    for (const PlanItem& item : plan.items)
        out.u8(item.drawn ? 1 : 0).str(item.line);
    return std::move(out.payload());
}

bool readPlan(std::string_view payload, Plan& plan)
{
    if (payload.empty() || payload[0] != 'P')
        return false;
    PayloadReader in(payload);
    plan.seed = in.u64();
    const std::uint32_t items = in.u32();
    plan.items.clear();
    for (std::uint32_t i = 0; i < items && !in.bad; ++i) {
        PlanItem item;
        item.drawn = in.u8() != 0;
        item.line = in.str();
        plan.items.push_back(std::move(item));
    }
    return !in.bad && in.done();
}

bool readStepReport(std::string_view payload, std::uint32_t& step, FuzzStep& report)
{
    if (payload.empty() || payload[0] != 'O')
        return false;
    PayloadReader in(payload);
    step = in.u32();
    const std::uint8_t outcome = in.u8();
    if (outcome > static_cast<std::uint8_t>(Outcome::Unparsed))
        return false;
    report.outcome = static_cast<Outcome>(outcome);
    report.message = in.str();
    const std::uint32_t laws = in.u32();
    report.laws.clear();
    for (std::uint32_t i = 0; i < laws && !in.bad; ++i) {
        FuzzStep::Law law;
        law.what = in.str();
        const std::uint32_t expects = in.u32();
        for (std::uint32_t j = 0; j < expects && !in.bad; ++j)
            law.expects.push_back(in.str());
        report.laws.push_back(std::move(law));
    }
    report.observation = in.str();
    report.next = in.str();
    report.ended = true;
    return !in.bad && in.done();
}

bool readSessionEnd(std::string_view payload, SessionEnd& end)
{
    if (payload.empty() || payload[0] != 'E')
        return false;
    PayloadReader in(payload);
    const std::uint32_t loaded = in.u32();
    for (std::uint32_t i = 0; i < loaded && !in.bad; ++i)
        end.loaded.push_back(in.str());
    end.warned = in.u8() != 0;
    const std::uint32_t edges = in.u32();
    for (std::uint32_t i = 0; i < edges && !in.bad; ++i)
        end.edges.push_back(in.u32());
    end.registered = in.u32();
    const std::uint32_t left = in.u32();
    for (std::uint32_t i = 0; i < left && !in.bad; ++i)
        end.registrationsLeft.push_back(in.str());
    return !in.bad && in.done();
}

} // namespace HostSim
