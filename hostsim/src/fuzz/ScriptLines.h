// Script lines as the fuzzer handles them outside a session: split into
// words, checked against the command table, and made a plan that plays them
// as they are.
#pragma once

#include "fuzz/Protocol.h"

#include <string>
#include <vector>

namespace HostSim {

// The words of a line, split at white space; quotes are not read, so a quoted
// word with a space inside comes as two.
std::vector<std::string> wordsOf(const std::string& line);

// True when the line parses as a step of the command table.
bool parses(const std::string& line);

// A plan of these lines, none drawn.
Plan fixedPlan(const std::vector<std::string>& lines);

} // namespace HostSim
