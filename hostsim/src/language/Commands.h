// The command language's tables. Every script command is one row: its name,
// the words it takes, its key=value options, its help text and what runs it.
// Expectations (`expect value ...`) are rows of their own table, in
// Expectations.cpp, with the same shape. The parser checks a line against its
// row, `help` lists the rows, and the session runs a parsed line through the
// row the parser found, so a new command is one new row and its handler.
#pragma once

#include <string_view>
#include <vector>

namespace HostSim {

class Session;
struct Step;

struct Command {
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
    void (*run)(Session& session, const Step& step);
};

// The commands, in the order `help` lists them (Commands.cpp).
const std::vector<Command>& commands();
// The expectations, in the order `help` lists them (Expectations.cpp).
const std::vector<Command>& expectations();

// The row named `name`, or null; constant time.
const Command* findCommand(std::string_view name);
const Command* findExpectation(std::string_view name);

} // namespace HostSim
