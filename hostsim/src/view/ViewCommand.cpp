#include "view/ViewCommand.h"

#include "child/Supervisor.h"
#include "language/Step.h"
#include "record/Recorder.h"
#include "record/RecordingFile.h"
#include "util/ExitStatus.h"
#include "util/Numbers.h"
#include "view/ViewServer.h"
#include "view/ViewSession.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

constexpr int frameDescriptor = 3;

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
    if (!options.record.empty())
        words.insert(words.end(), {"--record", options.record});
    words.insert(words.end(), {"view", "--view-session"});
    // "--" so that a script named like an option stays a script.
    if (!options.scripts.empty())
        words.push_back("--");
    words.insert(words.end(), options.scripts.begin(), options.scripts.end());
    return serveView(view, std::cerr);
}

int runViewSessionCommand(const ViewCommandOptions& options, const std::vector<Step>& steps)
{
    // Written by the session's child, finished here once it ended, as for
    // `-i`; each fresh session the page starts records anew.
    std::optional<RecordingFile> recording;
    if (!options.record.empty())
        recording.emplace(options.record);
    const auto session = [&](StepChannel& channel) {
        std::ostringstream trace, recorded;
        Presenter presenter(Presenter::Mode::Trace, false, trace);
        Session driver(options.session, presenter);
        Recorder recorder(driver, recorded);
        ViewSessionOptions view;
        view.channel = &channel;
        view.recorder = &recorder;
        view.trace = &trace;
        view.recorded = &recorded;
        view.recordFile = recording ? &recording->stream() : nullptr;
        view.frames = frameDescriptor;
        const int status = runViewSession(driver, steps, view);
        channel.beginSessionEnd();
        driver.finish();
        channel.end();
        return status;
    };
    std::ostringstream said;
    // A session cut short ends its recording, the page's too, with the line
    // that makes a replay stop there and fail.
    std::string cut;
    SuperviseOptions supervision;
    supervision.stepTimeoutSeconds = options.timeoutSeconds;
    // The page's commands come in on standard input, its frames go out on a
    // descriptor host-sim was started with.
    supervision.readsStandardInput = true;
    supervision.keepDescriptors = {frameDescriptor};
    supervision.cut = [&](const std::string& during, const std::string& how) {
        cut = cutLine(during, how) + "\n";
        if (recording)
            recording->markCut(during, how);
    };
    int status = superviseSession(session, supervision, said);
    std::cerr << said.str();
    if (recording) {
        try {
            recording->commit();
        } catch (const std::runtime_error& error) {
            said << "host-sim: " << error.what() << '\n';
            std::cerr << "host-sim: " << error.what() << '\n';
            if (status == code(ExitStatus::Success) || status == code(ExitStatus::Failed))
                status = code(ExitStatus::BadInput);
        }
    }
    std::string message = said.str();
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    // On a line of its own, after whatever a crash cut short.
    writeFrame(frameDescriptor,
               "\n" + nlohmann::json{{"kind", "ended"},
                                     {"status", status},
                                     {"message", message},
                                     {"recorded", cut}}
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return status;
}

} // namespace HostSim
