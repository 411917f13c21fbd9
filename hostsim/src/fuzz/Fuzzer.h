// `host-sim fuzz`: random sessions drawn from the command table, played in
// persistent supervised children, judged by the parent; a finding is shrunk
// to the shortest script that still shows it and written where the author
// finds it, with the command that replays it.
//
// In order, for every session:
//   generated  the child draws each step from the command table for the
//              session as it stands (Generator.h), or plays a session of the
//              corpus the parent mutated (Corpus.h); the same seed draws the
//              same steps; the campaign plans them (Campaign.h);
//   run        many sessions to one child process (child/ChildProcess.h),
//              which tells each step's line before it runs and how it ended
//              after (SessionChild.h), in --jobs lanes side by side (Lanes.h);
//              a fresh child after a finding, or after a session that warned
//              of what it left behind;
//   judged     by the parent: the child's ending (a crash, a hang past the
//              time-out, an exit, garbage on the channel), an exception that
//              is no std::exception, a broken law (Laws.h), the threads,
//              processes and mappings /proc shows after the session unloaded
//              everything, and with a second build, any step whose outcome,
//              journal or facts differ, read as `diff` reads them
//              (Findings.h);
//   shrunk     each candidate played in a fresh child: steps removed (blocks
//              from a command to its end, a hold to its release, a load to its
//              unload, then halves and quarters, then single steps, until no
//              one more can go), values made round, names renumbered
//              (Shrinker.h), and written with its replay command
//              (FindingFile.h).
#pragma once

#include "session/Session.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace HostSim {

struct FuzzOptions {
    Session::Options session;
    // A second build to compare with: of the module, or of one companion
    // (by the name `load companion as=NAME` loads it under).
    std::optional<std::string> againstModule;
    std::optional<std::string> againstCompanionName;
    std::string againstCompanionPath;
    std::uint64_t seed = 1;
    std::uint64_t runs = 0; // sessions; 0 for as many as `seconds` allows
    double seconds = 0;     // 0 with runs; both 0: 60 s
    unsigned jobs = 1;      // children side by side
    std::string out = "host-sim-fuzz";
    std::string corpus; // a folder of sessions kept and reused, or empty
    double timeoutSeconds = 10.0;
    std::string hostSim = "host-sim"; // how the replay command names host-sim
    // The companions as given on the command line (--companion [NAME=]PATH),
    // for the replay command.
    std::vector<std::pair<std::string, std::string>> companionArguments;
    bool progress = false; // a progress line on standard error every few seconds
};

// Runs the campaign and writes each finding to options.out. Returns 0 when
// nothing was found, 1 when something was, 5 when host-sim could not play a
// session itself; the summary goes to `out`, each finding's line to `err`. Throws
// std::invalid_argument for a folder that cannot be made or read, std::runtime_error when no child
// can be started.
int fuzzModules(const FuzzOptions& options, std::ostream& out, std::ostream& err);

} // namespace HostSim
