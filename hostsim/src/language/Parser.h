// The host-sim command language: one command a line, `#` starts a comment
// (at the start of a word, so names such as input#1 stay whole), words are
// separated by blanks and may be double-quoted. Scripts, the default session
// and the interactive prompt all speak it. Each line is checked against its
// row of the command table it is handed (Commands.h) before anything runs.
#pragma once

#include "language/Step.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// The longest line a script may have, in bytes.
inline constexpr std::size_t maximumLineLength = 1 << 20;

// Reads line `number` of `file`, of at most maximumLineLength bytes, without
// its newline; false at the end of the input. A longer line (an endless one
// from a device or a pipe, say) throws ParseError once the limit is reached,
// without reading on to its end.
bool readLine(std::istream& in, std::string& line, const std::string& file, int number);

class CommandTable;

// Parses one line against the rows of `table`; nullopt for a blank or comment
// line. The step keeps its own copy of the line and points to its row, so
// `table` must outlive it.
std::optional<Step> parseLine(const CommandTable& table, std::string_view line,
                              const std::string& file, int number);
// Parses a whole script; the first bad line throws ParseError. `heading`,
// when given, gets the comment lines the script begins with (a recording's
// heading), each with its newline, so that the script is read only once.
std::vector<Step> parseScript(const CommandTable& table, std::istream& in, const std::string& file,
                              std::string* heading = nullptr);

} // namespace HostSim
