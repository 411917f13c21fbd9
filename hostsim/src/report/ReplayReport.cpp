/*
 * Gathers failed expectations while a script runs and prints them grouped under the command they
 * check. played() takes the steps in script order, remembers the latest command and files a
 * failure under it; write() comes after the last step and prints one table per command.
 */
#include "report/ReplayReport.h"

#include "language/Step.h"
#include "report/Columns.h"
#include "util/Text.h"

#include <ostream>
#include <string_view>

namespace HostSim {

void ReplayReport::played(const Step& step, const Played& played)
{
    // Only a failure needs the command's place and text, so a step that held
    // costs a pointer.
    if (!step.isExpectation() || step.nested() != nullptr) {
        ++m_steps;
        m_command = &step;
    }
    if (played.status != ExitStatus::Failed)
        return;
    const std::string where = m_command ? m_command->where() : "(before the first step)";
    // A command's failures arrive one after another, so comparing with the last entry is enough:
    // two failed expects after one command become two rows under one heading.
    if (m_differing.empty() || m_differing.back().where != where)
        m_differing.push_back({where, m_command ? trimmed(m_command->text()) : std::string(), {}});
    const std::string& file = step.file();
    const bool sameFile = m_command ? m_command->file() == file : file.empty();
    // A bare line number would mislead when the expectation stands in another file than its
    // command.
    const std::string line = sameFile ? std::to_string(step.line()) : step.where();
    const std::string checked = played.checked.empty() ? trimmed(step.text()) : played.checked;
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
