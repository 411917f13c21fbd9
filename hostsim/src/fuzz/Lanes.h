// The campaign's worker pool: --jobs lanes side by side, each a persistent
// child of build A and, with a second build, one of B, playing the sessions
// the campaign plans until its budget is spent or a session wants fresh
// children. One call is one epoch: every lane's children started, fed and
// ended once.
#pragma once

#include "fuzz/Campaign.h"
#include "fuzz/Fuzzer.h"

namespace HostSim {

// Plays sessions in the lanes until the campaign is over or a lane wants
// fresh children, then ends them all; a session a child ended in is handed
// to the campaign with that ending. Throws HostSimFailure when the children
// cannot be started.
void playEpoch(const FuzzOptions& options, Campaign& campaign);

} // namespace HostSim
