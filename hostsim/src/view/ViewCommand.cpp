#include "view/ViewCommand.h"

#include "child/Supervisor.h"
#include "language/Step.h"
#include "record/RecordingFile.h"
#include "report/Presenter.h"
#include "run/PlaySession.h"
#include "run/ScriptFiles.h"
#include "util/ExitStatus.h"
#include "util/Numbers.h"
#include "view/ViewServer.h"
#include "view/ViewSession.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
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
        return playSession(channel, options.session, presenter, &recorded, {},
                           [&](Session& driver, Recorder* recorder) {
                               ViewSessionOptions view;
                               view.channel = &channel;
                               view.recorder = recorder;
                               view.trace = &trace;
                               view.recorded = &recorded;
                               return runViewSession(driver, steps, view);
                           });
    });
}

void ViewCommand::addOptions(CLI::App& command)
{
    command.add_option("FILE", m_viewing.scripts, "script files played first, in one session");
    command.add_option("--port", m_viewing.port, "the port to listen on (default: any free one)")
        ->check(CLI::Range(0, 65535));
    command
        .add_option("--address", m_viewing.address,
                    "listen on ADDRESS instead of 127.0.0.1 (with a warning: whoever reaches it "
                    "with the token drives the session)")
        ->capture_default_str();
    // How the server starts each session it serves; not for users.
    command.add_flag("--view-session", m_viewSession)->group("");
}

int ViewCommand::run(const MainOptions& options)
{
    if (std::find(m_viewing.scripts.begin(), m_viewing.scripts.end(), "-") !=
        m_viewing.scripts.end())
        throw std::invalid_argument("view reads no script from standard input (-)");
    m_viewing.session = {options.modulePath, options.companionPaths};
    m_viewing.companionArguments = options.companions;
    m_viewing.record = options.record;
    m_viewing.timeoutSeconds = options.timeoutSeconds;
    const std::vector<Step> steps = readScripts(m_viewing.scripts).steps;
    if (m_viewSession)
        return runViewSessionCommand(m_viewing, steps);
    // A path that cannot be recorded to is bad input before serving.
    if (!m_viewing.record.empty())
        RecordingFile probe(m_viewing.record);
    return serveViewCommand(m_viewing);
}

} // namespace HostSim
