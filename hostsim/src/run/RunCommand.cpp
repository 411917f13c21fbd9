#include "run/RunCommand.h"

#include "child/Supervisor.h"
#include "record/Builds.h"
#include "record/Recorder.h"
#include "record/RecordingFile.h"
#include "report/Presenter.h"
#include "run/Interactive.h"
#include "run/PlaySession.h"
#include "run/ScriptFiles.h"
#include "run/StepRunner.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

// The check of each recording's builds against this run's: throws for a
// build of another name, and gives a line for each that is another build of
// the same name.
std::vector<std::string> replayBuildNotes(const ReadScripts& read, const Session::Options& options)
{
    std::vector<std::string> notes;
    for (const auto& [file, text] : read.headings) {
        std::istringstream in(text);
        const RecordedHeading heading = readRecordedHeading(in);
        if (heading.builds.empty())
            continue;
        for (std::string& note :
             checkReplayBuilds(file, heading, read.steps, sessionBuilds(options)))
            notes.push_back(std::move(note));
    }
    return notes;
}

// The recording's heading: the session's builds and the command that replays
// it with the builds as they were given.
std::string headingFor(const MainOptions& options, const Session::Options& session)
{
    GivenBuilds given;
    if (options.moduleGiven)
        given.module = options.modulePath;
    given.companions = options.namedCompanions;
    return recordingHeading(sessionBuilds(session), replayCommand(given));
}

// The parent knows a script's steps: the child marks them by number, and the
// parent names them from its own copy when it must. A recording cut short is
// marked as such.
SuperviseOptions supervision(const MainOptions& options, const std::vector<Step>& steps,
                             std::optional<RecordingFile>& recording)
{
    SuperviseOptions supervise;
    supervise.stepTimeoutSeconds = options.timeoutSeconds;
    supervise.readsStandardInput = options.interactive;
    if (!options.interactive)
        supervise.script = ScriptSteps{
            steps.size(), [&steps](std::size_t index, std::string& where, std::string& text) {
                where = steps[index].where();
                text = shown(steps[index].text());
            }};
    if (recording)
        supervise.cut = [&recording](const std::string& during, const std::string& how) {
            recording->markCut(during, how);
        };
    return supervise;
}

// Finishes the recording after the session; a write the machine stopped
// turns a verdict on the module into host-sim's own failure.
int commitRecording(RecordingFile& recording, int status)
{
    try {
        recording.commit();
    } catch (const std::runtime_error& error) {
        // The path was fine when the session began: the machine stopped the
        // write (a full disk, ulimit -f).
        std::cerr << "host-sim: " << shown(error.what()) << '\n';
        if (status == code(ExitStatus::Success) || status == code(ExitStatus::Failed))
            status = code(ExitStatus::HostSimFailed);
    }
    return status;
}

} // namespace

void RunCommand::addOptions(CLI::App& command)
{
    command
        .add_option("FILE", m_scripts,
                    "script files, run in order in one session; - reads "
                    "standard input")
        ->required();
}

int RunCommand::run(const MainOptions& options)
{
    const Session::Options session{options.modulePath, options.companionPaths};
    const auto mode = options.trace == "jsonl" ? Presenter::Mode::Trace
                      : options.quiet          ? Presenter::Mode::Quiet
                                               : Presenter::Mode::Narration;
    // Scripts are read here, before the session starts: a bad line is the
    // input's fault, whatever the module would have done.
    std::vector<Step> steps;
    // A recording replays against the builds it names, or another build of
    // the same file names; another module is refused here.
    std::vector<std::string> otherBuilds;
    if (!m_scripts.empty()) {
        ReadScripts read = readScripts(m_scripts);
        otherBuilds = replayBuildNotes(read, session);
        steps = std::move(read.steps);
    } else if (!options.interactive) {
        steps = defaultSessionSteps();
    }
    // Made here, so that a path that cannot be written is bad input before
    // the session starts; the session's child writes it, and this process,
    // which sees how the child ended, finishes it.
    std::optional<RecordingFile> recording;
    std::string heading;
    if (!options.record.empty()) {
        recording.emplace(options.record);
        heading = headingFor(options, session);
    }
    const bool defaultSession = m_scripts.empty() && !options.interactive;
    const auto play = [&](StepChannel& channel) {
        Presenter presenter(mode, options.interactive, std::cout);
        return playSession(
            channel, session, presenter, recording ? &recording->stream() : nullptr, heading,
            [&](Session& driver, Recorder* recorder) {
                if (defaultSession && mode == Presenter::Mode::Narration)
                    std::cout << "host-sim: the default session (host-sim --help shows what "
                                 "else it does)\n";
                return options.interactive ? runInteractive(driver, {mode == Presenter::Mode::Trace,
                                                                     &channel, recorder})
                                           : runSteps(driver, steps, &channel, recorder);
            });
    };
    int status = superviseSession(play, supervision(options, steps, recording), std::cerr);
    for (const std::string& note : otherBuilds)
        std::cerr << "host-sim: " << shown(note) << '\n';
    if (recording)
        status = commitRecording(*recording, status);
    return status;
}

} // namespace HostSim
