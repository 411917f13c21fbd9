// The command language's tables. Every script command is one row: its name,
// the words it takes, its key=value options, its help text, what kind of line
// it is, what it needs of the session and what runs it. `expect` is a parent
// row: its sub-table holds the expectations (`expect value ...`), rows of the
// same shape. The parser checks a line against its row, `help` lists the
// rows, and the session checks a row's needs once and then runs the parsed
// line through it, so a new command is one new row and its handler. The rows
// themselves are the session's (session/CommandTable.cpp): this is their shape.
#pragma once

#include "language/Pattern.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace HostSim {

class Session;
class Step;

struct Command {
    enum class Kind {
        Command,     // does something to the session or the module
        Expectation, // checks something and changes nothing (a row of `expect`)
    };
    // What a row needs before its handler runs; the session checks these
    // once, in this order, and refuses the step with the need's message.
    enum Need : unsigned {
        None = 0,
        RunningCommand = 1 << 0, // a command started with `command` ("X needs a command")
        Module = 1 << 1,         // the add-in module loaded
        SoftSelect = 1 << 2,     // the module loaded and exporting the soft-select classes
        AddIn = 1 << 3,          // the add-in that `addin` got
    };

    // The command's first word ("drag"); for an expectation, the word after
    // `expect` ("distance").
    const char* name;
    // The words after the name: `a|b` one of the choices, NUMBER or INTEGER a
    // number, REST the rest of the line, any other upper-case word a name or
    // text, a leading `?` an optional word.
    const char* pattern;
    // The key=value options: `:number` marks a numeric one, `:limit` one
    // that is a number or `none`, `:name` one that names something.
    std::vector<const char*> keys;
    const char* help;
    // Runs a parsed line. Throws StepError when it cannot run in the
    // session's state, ExpectFailure when an expectation does not hold.
    // Null for a parent row: its sub-table's rows run.
    void (*run)(Session& session, const Step& step);
    Kind kind = Kind::Command;
    unsigned needs = None;
    // With RunningCommand: what needs it, as its message says ("a copy").
    const char* needer = nullptr;
    // A parent row's sub-table (the expectations, for `expect`), or null.
    const std::vector<Command>* rows = nullptr;
};

// A table of rows as the parser and `help` read it: the rows, found by name
// with their words compiled, and for a parent row its sub-table, indexed the
// same way. The rows are defined, and the table of the commands built once
// from them, where the session's handlers are (session/CommandTable.h); the
// language is handed the table and reaches no rows of its own.
class CommandTable {
public:
    struct Entry {
        std::string_view name;
        const Command* row;
        Pattern pattern;
        // A parent row's sub-table, or null.
        const CommandTable* rows;
    };

    // `rows` (and any sub-table a row points to) must outlive the table.
    explicit CommandTable(const std::vector<Command>& rows);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    const std::vector<Command>& rows() const { return m_rows; }

    // The row named `name` (the first of that name), or null; a few
    // comparisons. `find("expect")` is the parent row.
    const Entry* find(std::string_view name) const
    {
        if (name.empty())
            return nullptr;
        for (const Entry* entry : m_byLength[bucket(name.size())])
            if (entry->name.size() == name.size() &&
                same(entry->name.data(), name.data(), name.size()))
                return entry;
        return nullptr;
    }
    const Command* command(std::string_view name) const
    {
        const Entry* entry = find(name);
        return entry != nullptr ? entry->row : nullptr;
    }

private:
    // Rows of one length are few, and a name is compared only with them:
    // most names are a few letters long, so there is no hashing.
    static std::size_t bucket(std::size_t length) { return length < 16 ? length : 15; }

    // Names are a few letters: compared in place, without a call.
    static bool same(const char* a, const char* b, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    const std::vector<Command>& m_rows;
    std::vector<Entry> m_entries;
    std::vector<std::unique_ptr<const CommandTable>> m_subTables;
    std::array<std::vector<const Entry*>, 16> m_byLength;
};

} // namespace HostSim
