// The command reference that `help`, `host-sim help` and --help show, written
// from the command table's rows.
#pragma once

#include <string>
#include <vector>

namespace HostSim {

// Every command and expectation with no topic, the expectations for
// {"expect"}, one row for {"drag"} or {"expect", "value"}. Throws StepError
// for a topic that is no command, suggesting the nearest one.
std::string helpText(const std::vector<std::string>& topic = {});

} // namespace HostSim
