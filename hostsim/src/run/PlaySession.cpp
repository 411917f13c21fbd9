/*
 * Builds the session and its optional recorder, lets the caller's function drive them, then
 * finishes the session between two channel marks and hands back that function's status.
 */
#include "run/PlaySession.h"

#include "child/Supervisor.h"
#include "record/Recorder.h"

#include <optional>

namespace HostSim {

int playSession(StepChannel& channel, const Session::Options& options, Presenter& presenter,
                std::ostream* recording, const std::string& heading,
                const std::function<int(Session& session, Recorder* recorder)>& play)
{
    Session session(options, presenter);
    // Declared after the session it is made from, so it is destroyed first.
    std::optional<Recorder> recorder;
    if (recording != nullptr)
        recorder.emplace(session, *recording, heading);
    const int status = play(session, recorder ? &*recorder : nullptr);
    channel.beginSessionEnd();
    session.finish();
    channel.end();
    return status;
}

} // namespace HostSim
