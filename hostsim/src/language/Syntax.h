// The pieces of a row that the parser and `help` both write: a row's name as
// a script writes it and its usage line.
#pragma once

#include <string>
#include <vector>

namespace HostSim {

struct Command;

// The words of `text`, split at blanks.
std::vector<std::string> split(const std::string& text);
// The row's name as a script writes it ("drag", "expect distance").
std::string title(const Command& syntax);
// The row's usage: its title, words and options ("drag MANIPULATOR NUMBER").
std::string usage(const Command& syntax);
// The names of the rows of `table` that run, for suggestions (a parent row
// such as `expect` is not suggested: its sub-table's words are).
std::vector<std::string> names(const std::vector<Command>& table);

} // namespace HostSim
