// The interactive prompt: the script commands typed one at a time, with line
// editing and history, `help`, and the handles drawn as sliders after each
// step. A command that fails prints its message and the prompt comes back.
#pragma once

namespace HostSim {

class Session;

// Reads commands until `quit` or end of input; returns the exit status (0, or
// 1 when an expect typed at the prompt failed).
int runInteractive(Session& session);

} // namespace HostSim
