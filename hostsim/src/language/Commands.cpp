#include "language/Commands.h"

#include <array>
#include <cstring>
#include <utility>

namespace HostSim {

namespace {

// A table's rows by name, for the parser's one look per line: rows of one
// length are few, and a name is compared only with them, first letter first.
// No hashing: most names are a few letters long.
class RowIndex {
public:
    explicit RowIndex(const std::vector<Command>& table)
    {
        for (const Command& row : table)
            m_byLength[bucket(std::strlen(row.name))].push_back({row.name, &row});
    }

    const Command* find(std::string_view name) const
    {
        if (name.empty())
            return nullptr;
        for (const auto& [rowName, row] : m_byLength[bucket(name.size())])
            if (rowName[0] == name[0] && rowName == name)
                return row;
        return nullptr;
    }

private:
    static std::size_t bucket(std::size_t length) { return length < 16 ? length : 15; }

    std::array<std::vector<std::pair<std::string_view, const Command*>>, 16> m_byLength;
};

} // namespace

const Command* findCommand(std::string_view name)
{
    static const RowIndex index(commands());
    return index.find(name);
}

const Command* findExpectation(std::string_view name)
{
    static const RowIndex index(expectations());
    return index.find(name);
}

const Command* findIn(const std::vector<Command>& table, std::string_view name)
{
    if (&table == &commands())
        return findCommand(name);
    if (&table == &expectations())
        return findExpectation(name);
    for (const Command& row : table)
        if (name == row.name)
            return &row;
    return nullptr;
}

} // namespace HostSim
