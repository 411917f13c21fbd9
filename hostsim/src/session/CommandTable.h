// The command table: every script command's row with the session's handler
// that runs it, and the expectations as the sub-table of `expect`. The
// language is handed the indexed table; it reaches no rows of its own.
#pragma once

#include "language/Commands.h"

#include <vector>

namespace HostSim {

// The commands, in the order `help` lists them; the last is `expect`, the
// parent of the expectations (whose rows are here too, their checks in
// Expectations.cpp).
const std::vector<Command>& commands();
// commands() indexed once, for the parser and `help`.
const CommandTable& commandTable();

} // namespace HostSim
