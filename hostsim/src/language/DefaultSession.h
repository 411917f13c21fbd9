// The session played when host-sim runs without arguments, as a script.
#pragma once

namespace HostSim {

extern const char* const defaultSessionScript;

} // namespace HostSim
