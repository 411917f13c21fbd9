// One session as the process that plays it runs it: the supervised child of
// `run`, `-i` and the default session, and the program the view's server
// starts for each of its sessions. Both hand their steps to a Session and
// its Recorder, and end the same way.
#pragma once

#include "session/Session.h"

#include <functional>
#include <iosfwd>
#include <string>

namespace HostSim {

class Presenter;
class Recorder;
class StepChannel;

// Makes a session of `options` that reports to `presenter` (which must
// outlive the call), with a recorder writing to `recording` after `heading`
// when a recording is given, and returns the status `play` returns for them
// (the recorder null without a recording). Then it ends the session, marked
// on the channel around the module's unloading, so that the supervisor tells
// a module that fails as it unloads from one that failed in a step.
int playSession(StepChannel& channel, const Session::Options& options, Presenter& presenter,
                std::ostream* recording, const std::string& heading,
                const std::function<int(Session& session, Recorder* recorder)>& play);

} // namespace HostSim
