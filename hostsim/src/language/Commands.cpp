#include "language/Commands.h"

namespace HostSim {

CommandTable::CommandTable(const std::vector<Command>& rows) : m_rows(rows)
{
    m_entries.reserve(rows.size());
    for (const Command& row : rows) {
        const CommandTable* sub = nullptr;
        if (row.rows != nullptr)
            sub = m_subTables.emplace_back(std::make_unique<const CommandTable>(*row.rows)).get();
        m_entries.push_back({row.name, &row, compile(row), sub});
    }
    for (const Entry& entry : m_entries)
        m_byLength[bucket(entry.name.size())].push_back(&entry);
}

} // namespace HostSim
