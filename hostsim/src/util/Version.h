// What `host-sim --version` says: the project's version and the commit the
// program was built from.
#pragma once

namespace HostSim {

// "host-sim 10.0.0 (commit 0123456789ab)"; the commit is what `git describe
// --always --dirty` said at build time ("-dirty" for uncommitted changes), or
// "unknown" for a build outside a git checkout.
const char* versionText();

} // namespace HostSim
