// How a campaign is told to stop between sessions: the signal that
// interrupted it (SIGINT, SIGTERM), or 1 when host-sim stopped it itself
// (a session it could not play); 0 while it runs. The campaign, its lanes and
// the shrinker look at it before each session they start.
#pragma once

#include <csignal>

namespace HostSim {

inline volatile std::sig_atomic_t fuzzInterrupted = 0;

} // namespace HostSim
