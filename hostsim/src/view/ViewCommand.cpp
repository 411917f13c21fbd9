#include "view/ViewCommand.h"

#include "child/Supervisor.h"
#include "language/Step.h"
#include "record/Recorder.h"
#include "util/ExitStatus.h"
#include "util/Numbers.h"
#include "view/ViewServer.h"
#include "view/ViewSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

std::string thisProgram()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        throw std::runtime_error(std::string("cannot find host-sim's own path: ") +
                                 std::strerror(errno));
    path.resize(static_cast<std::size_t>(length));
    return path;
}

} // namespace

int serveViewCommand(const ViewCommandOptions& options)
{
    ViewOptions view;
    view.address = options.address;
    view.port = options.port;
    view.program = thisProgram();
    view.stepTimeoutSeconds = options.timeoutSeconds;
    std::vector<std::string>& words = view.sessionArguments;
    words = {"--module", options.session.modulePath, "--timeout",
             formatNumber(options.timeoutSeconds)};
    for (const std::string& companion : options.companionArguments)
        words.insert(words.end(), {"--companion", companion});
    // --record's file is written by the server, from what it verified.
    view.record = options.record;
    words.insert(words.end(), {"view", "--view-session"});
    // "--" so that a script named like an option stays a script.
    if (!options.scripts.empty())
        words.push_back("--");
    words.insert(words.end(), options.scripts.begin(), options.scripts.end());
    return serveView(view, std::cerr);
}

int runViewSessionCommand(const ViewCommandOptions& options, const std::vector<Step>& steps)
{
    // The server supervises this process as `run` supervises its child: what
    // it reports goes over the channel it was handed, and the server, which
    // counts the steps and sees how this process ends, decides.
    return continueSupervisedSession([&](StepChannel& channel) {
        FrameTrace trace;
        std::ostringstream recorded;
        Presenter presenter(trace);
        Session driver(options.session, presenter);
        Recorder recorder(driver, recorded);
        ViewSessionOptions view;
        view.channel = &channel;
        view.recorder = &recorder;
        view.trace = &trace;
        view.recorded = &recorded;
        const int status = runViewSession(driver, steps, view);
        channel.beginSessionEnd();
        driver.finish();
        channel.end();
        return status;
    });
}

} // namespace HostSim
