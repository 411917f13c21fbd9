// The builds a recording ran against and the command that replays it, as the
// recording's heading says them, and the check a replay makes against them.
//
// The heading is comments, so a host-sim that does not know it, and a replay
// of a recording without it (made before it existed, or written by hand),
// plays the steps as before. It names each build the session could load by
// name alone (the module, and each companion by the name `load companion
// as=NAME` gives it) by its file name and its build id:
//
//   # build module libKaVudadiVIvizavIR10.so 5e1f...
//   # build companion libRadiusReadoutCompanion10.so 9a0c...
//   # build companion as=first libMine.so none
//
// A replay whose steps load one of those by name alone must load a library of
// the same file name: another name is another module, and the replay is
// refused with the command that replays it. Another build of the same name
// (another build id) replays, and the replay says so.
#pragma once

#include "session/Session.h"

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {

class Step;

struct Build {
    std::string role;    // "module", or the companion's name ("companion" without as=)
    std::string file;    // the library's file name
    std::string buildId; // lower-case hex; empty when it has none
    std::string path;    // where it is; empty for a build read from a heading
};

// The builds a session with `options` loads by name alone, module first.
std::vector<Build> sessionBuilds(const Session::Options& options);

// The options that chose a session's builds, as the user gave them, for the
// replay command: --module's path (empty when it was not given) and each
// --companion's NAME and PATH in order.
struct GivenBuilds {
    std::string module;
    std::vector<std::pair<std::string, std::string>> companions;
};

// The words of the command that replays a recording of `given` (the heading
// writes them as a shell reads them back, ShellWords.h), with FILE in the
// recording's place: `host-sim [--module PATH] [--companion NAME=PATH]...
// run FILE`, every path absolute.
std::vector<std::string> replayCommand(const GivenBuilds& given);

// The heading of a recording: what it is, the replay command and a build line
// for each of `builds`.
std::string recordingHeading(const std::vector<Build>& builds,
                             const std::vector<std::string>& command);

// What a recording's heading says: its builds and its replay command, with
// FILE in the recording's place (empty for a script without a heading).
struct RecordedHeading {
    std::vector<Build> builds;
    std::string command;
};
RecordedHeading readRecordedHeading(std::istream& in);

// What a replay of the recording at `file`, whose steps are `steps`, finds in
// this run's builds `now`. Throws std::invalid_argument, saying which build
// and the command that replays it, when a build the steps load by name alone
// has another file name here than it had (or is not there at all). Returns,
// for each build of the same name but another build id, a line that says so.
std::vector<std::string> checkReplayBuilds(const std::string& file, const RecordedHeading& recorded,
                                           const std::vector<Step>& steps,
                                           const std::vector<Build>& now);

} // namespace HostSim
