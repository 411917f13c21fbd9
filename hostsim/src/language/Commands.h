// The command language's tables. Every script command is one row: its name,
// the words it takes, its key=value options, its help text, what kind of line
// it is, what it needs of the session and what runs it. `expect` is a parent
// row: its sub-table holds the expectations (`expect value ...`), rows of the
// same shape. The parser checks a line against its row, `help` lists the
// rows, and the session checks a row's needs once and then runs the parsed
// line through it, so a new command is one new row and its handler.
#pragma once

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

// The commands, in the order `help` lists them (CommandTable.cpp); the last
// is `expect`, the parent of the expectations.
const std::vector<Command>& commands();
// The expectations, in the order `help` lists them (Expectations.cpp).
const std::vector<Command>& expectations();

// The row named `name`, or null; constant time. `findCommand("expect")` is
// the parent row.
const Command* findCommand(std::string_view name);
const Command* findExpectation(std::string_view name);
// The row named `name` in `table` (commands(), expectations() or a parent
// row's sub-table), or null.
const Command* findIn(const std::vector<Command>& table, std::string_view name);

} // namespace HostSim
