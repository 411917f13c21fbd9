#include "report/ReplayReport.h"

#include "language/Step.h"
#include "report/Columns.h"
#include "util/Text.h"

#include <ostream>

namespace HostSim {

void ReplayReport::played(const Step& step, const Played& played)
{
    if (!step.isExpectation() || step.nested != nullptr) {
        ++m_steps;
        m_where = step.where();
        m_file = step.file;
        m_text = trimmed(step.text);
    }
    if (played.status != ExitStatus::Failed)
        return;
    if (m_differing.empty() || m_differing.back().where != m_where)
        m_differing.push_back({m_where, m_text, {}});
    const std::string line = step.file == m_file ? std::to_string(step.line) : step.where();
    const std::string checked = played.checked.empty() ? trimmed(step.text) : played.checked;
    m_differing.back().rows.push_back(
        {line, checked, played.expected.empty() ? "(see the message)" : played.expected,
         played.actual.empty() ? played.message : played.actual});
}

void ReplayReport::write(std::ostream& out) const
{
    if (m_differing.empty())
        return;
    out << m_differing.size() << " of " << m_steps << (m_steps == 1 ? " step" : " steps")
        << " did not do what the script expects:\n";
    for (const Differing& step : m_differing) {
        out << step.where << ": " << step.text << '\n';
        writeColumns(out, {"line", "expect", "expected", "actual"}, step.rows, "    ");
    }
}

} // namespace HostSim
