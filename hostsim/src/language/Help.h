// The command reference that `help`, `host-sim help` and --help show, written
// from the command table's rows.
#pragma once

#include <string>
#include <vector>

namespace HostSim {

struct Command;
class CommandTable;

// Every row of `table` with no topic (a parent row's sub-table in its place),
// the expectations for {"expect"}, one row for {"drag"} or {"expect",
// "value"}. Throws StepError for a topic that is no row, suggesting the
// nearest one.
std::string helpText(const CommandTable& table, const std::vector<std::string>& topic = {});

} // namespace HostSim
