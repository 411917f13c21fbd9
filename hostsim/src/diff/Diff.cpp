#include "diff/Diff.h"

#include "child/ChildProcess.h"
#include "child/Endings.h"
#include "diff/Frames.h"
#include "language/Parser.h"
#include "record/Observer.h"
#include "report/Columns.h"
#include "report/Presenter.h"
#include "run/StepRunner.h"
#include "session/Facts.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/HostSimFailure.h"
#include "util/ShellWords.h"
#include "util/Text.h"
#include "util/Threads.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace HostSim {

namespace {

using nlohmann::json;

// A child's report frame longer than this is garbage, not an observation.
constexpr std::size_t longestReport = 16u << 20;

// How a child's run ended when it did not reach its end.
struct Ending {
    std::size_t step = 0; // the step it was in (0-based)
    std::string how;      // "crashed: SIGSEGV (...)", "timed out after 10 s", ...
};

// The child: plays every step against build `side` and reports each one's
// observation (Frames.h). Its status: 0 when it played them all, 1 when
// host-sim could not.
int playInChild(int side, const DiffOptions& options, const std::vector<const Step*>& commands,
                ChildChannel& channel)
{
    markOwnThreads();
    std::string frame;
    try {
        Presenter presenter(Presenter::Mode::Quiet, false, std::cout);
        Session session({options.modules[side], options.companionPaths[side]}, presenter);
        Observer observer(session);
        writeReadyFrame(frame);
        channel.send(frame);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Played played = playStep(session, *commands[i]);
            const bool failed = played.status != ExitStatus::Success;
            writeStepObservation(frame, static_cast<std::uint32_t>(i), failed, played.message,
                                 session, observer);
            channel.send(frame);
        }
        session.finish();
    } catch (const std::exception& error) {
        writeBrokenFrame(frame, error.what());
        channel.send(frame);
        return 1;
    }
    writeEndFrame(frame);
    channel.send(frame);
    return 0;
}

// Plays the steps against both builds at once, each in a child of its own,
// and compares them as they report; how each ended when it did not reach
// its end.
std::array<std::optional<Ending>, 2> playBoth(const DiffOptions& options,
                                              const std::vector<const Step*>& commands,
                                              BothBuilds& comparing)
{
    ChildSetup setup;
    // Standard output carries the comparison; what the module prints there goes nowhere.
    setup.output = ChildSetup::Output::Discard;
    setup.maximumPayload = longestReport;
    setup.timeoutSeconds = options.timeoutSeconds;
    BuildFrames records[2] = {{0, comparing, commands.size()}, {1, comparing, commands.size()}};
    std::vector<ChildRun> children;
    for (int side = 0; side < 2; ++side)
        children.push_back({[side, &options, &commands](ChildChannel& channel) {
                                return playInChild(side, options, commands, channel);
                            },
                            setup, &records[side]});
    const std::vector<ChildEnding> endings = runInChildren(children);
    // host-sim's own failure says nothing of either build.
    for (const ChildEnding& ending : endings)
        if (ending.kind == ChildEnding::HostSimFailed)
            throw HostSimFailure(ending.failedCall, ending.failedError);
    std::array<std::optional<Ending>, 2> ends;
    for (int side = 0; side < 2; ++side) {
        const ChildEnding& ending = endings[side];
        // Believed only when the child also ended as a child that reported
        // everything ends.
        const bool clean = ending.kind == ChildEnding::Exited && ending.status == 0;
        if (records[side].ended && clean)
            continue;
        std::string how = records[side].failure;
        if (how.empty()) {
            how = describeEnding(ending, "the process") +
                  (records[side].ended ? " after its last report" : std::string());
            if (const std::string threads = hungThreadsText(ending); !threads.empty())
                how += "; " + threads + "; fix: " + threadsLeftRunningFix();
        }
        ends[side] = Ending{records[side].running(), how};
    }
    return ends;
}

std::string outcomeText(const Difference& difference, int side)
{
    return difference.failed[side] ? "refused: " + difference.error[side] : std::string("ran");
}

std::string journalText(const std::vector<std::string>& journal)
{
    std::string out;
    for (const std::string& event : journal)
        out += (out.empty() ? "" : "; ") + event;
    return out.empty() ? "nothing" : out;
}

std::string orNone(const std::string& value) { return value.empty() ? "(none)" : value; }

// When two builds given as --module were both refused at `load module` for
// want of GetIAddIn, they are most likely two builds of a companion module,
// which diff compares beside the module with --companion; the words to say so.
std::string companionHint(const DiffOptions& options, const std::vector<const Step*>& commands,
                          const std::vector<Difference>& differing)
{
    if (!options.comparedCompanion.empty())
        return {};
    for (const Difference& difference : differing) {
        const Step& step = *commands[difference.step];
        const bool loadsModule =
            step.wordCount() >= 2 && step.word(0) == "load" && step.word(1) == "module";
        bool neitherAnAddIn = difference.failed[0] && difference.failed[1];
        for (const std::string& error : difference.error)
            neitherAnAddIn =
                neitherAnAddIn && error.find("has no GetIAddIn export") != std::string::npos;
        if (loadsModule && neitherAnAddIn)
            return "neither build is an add-in module (no GetIAddIn); if they are two builds of "
                   "a companion module, compare them beside the module with " +
                   shellCommand({"host-sim", "diff", "--companion", options.modules[0],
                                 "--companion", options.modules[1]});
    }
    return {};
}

} // namespace

// Writes what a step did straight into an observation frame: the session's
// journal of the step and the facts the observer saw change, events and
// values as read, the keys as text, nothing formatted.
void writeStepObservation(std::string& frame, std::uint32_t step, bool failed,
                          const std::string& error, Session& session, Observer& observer)
{
    startObservationFrame(frame, step, failed, error);
    const std::vector<ObservedEvent>& events = session.lastEvents();
    fillNumber(frame, reserveNumber(frame), static_cast<std::uint32_t>(events.size()));
    for (const ObservedEvent& event : events)
        writeFrameEvent(frame, event);
    const std::size_t facts = reserveNumber(frame);
    std::uint32_t count = 0;
    observer.changes([&](const FactValue& value, std::string_view key, std::string_view) {
        const std::size_t at = reserveNumber(frame);
        frame += key;
        endText(frame, at);
        writeFrameValue(frame, value);
        ++count;
    });
    fillNumber(frame, facts, count);
}

int diffModules(const DiffOptions& options, std::ostream& out)
{
    // The commands: a plain expectation pins one build's behaviour, which is
    // not what is compared; `expect error X` plays X.
    std::vector<const Step*> commands;
    for (const Step& step : options.steps) {
        if (step.nested() != nullptr)
            commands.push_back(step.nested());
        else if (!step.isExpectation())
            commands.push_back(&step);
    }

    BothBuilds comparing;
    const std::array<std::optional<Ending>, 2> ends = playBoth(options, commands, comparing);
    // What the two sides differ in, as the user named it.
    const bool companions = !options.comparedCompanion.empty();
    const std::string builds[2] = {
        companions ? options.companionPaths[0].at(options.comparedCompanion) : options.modules[0],
        companions ? options.companionPaths[1].at(options.comparedCompanion) : options.modules[1]};
    // Steps both reported are compared; a run that ended early ends the comparison.
    const std::size_t compared = comparing.comparison().compared();
    const std::vector<Difference>& differing = comparing.comparison().differences();
    const bool ended = ends[0] || ends[1];
    const int status = code(ended               ? ExitStatus::ModuleEnded
                            : differing.empty() ? ExitStatus::Success
                                                : ExitStatus::Failed);

    const std::string hint = companionHint(options, commands, differing);

    if (options.json) {
        json report = {{"modules", {options.modules[0], options.modules[1]}},
                       {"steps", commands.size()},
                       {"compared", compared},
                       {"same", status == code(ExitStatus::Success)}};
        if (companions)
            report["companions"] = {
                {"name", options.comparedCompanion}, {"a", builds[0]}, {"b", builds[1]}};
        json differences = json::array();
        for (const Difference& difference : differing) {
            const std::size_t i = difference.step;
            json entry = {{"step", i + 1},
                          {"source", commands[i]->where()},
                          {"command", commands[i]->text()}};
            if (difference.outcome)
                entry["outcome"] = {{"a", outcomeText(difference, 0)},
                                    {"b", outcomeText(difference, 1)}};
            if (difference.journal)
                entry["journal"] = {{"a", difference.events[0]}, {"b", difference.events[1]}};
            json facts = json::array();
            for (const auto& [key, valueA, valueB] : difference.facts)
                facts.push_back({{"what", key},
                                 {"a", valueA.empty() ? json() : json(valueA)},
                                 {"b", valueB.empty() ? json() : json(valueB)}});
            entry["facts"] = facts;
            differences.push_back(entry);
        }
        report["differences"] = differences;
        json endings = json::array();
        for (int side = 0; side < 2; ++side)
            if (const auto& ending = ends[side]) {
                json entry = {{"module", side == 0 ? "a" : "b"}, {"how", ending->how}};
                if (ending->step < commands.size()) {
                    entry["step"] = ending->step + 1;
                    entry["source"] = commands[ending->step]->where();
                    entry["command"] = commands[ending->step]->text();
                }
                endings.push_back(entry);
            }
        report["ended"] = endings;
        if (!hint.empty())
            report["hint"] = hint;
        out << report.dump(2) << '\n';
        return status;
    }

    if (companions)
        out << "module: " << options.modules[0] << '\n';
    out << "A: " << builds[0] << "\nB: " << builds[1] << '\n';
    for (const Difference& difference : differing) {
        const std::size_t i = difference.step;
        out << "step " << i + 1
            << (&difference == &differing.front() ? " (the first to differ)" : "") << ", "
            << commands[i]->where() << ": " << commands[i]->text() << '\n';
        std::vector<std::vector<std::string>> rows;
        if (difference.outcome)
            rows.push_back({"outcome", outcomeText(difference, 0), outcomeText(difference, 1)});
        if (difference.journal)
            rows.push_back(
                {"journal", journalText(difference.events[0]), journalText(difference.events[1])});
        for (const auto& [key, valueA, valueB] : difference.facts)
            rows.push_back({key, orNone(valueA), orNone(valueB)});
        writeColumns(out,
                     {"", "A (" + fileName(builds[0]) + ")", "B (" + fileName(builds[1]) + ")"},
                     rows, "    ");
    }
    for (int side = 0; side < 2; ++side)
        if (const auto& ending = ends[side]) {
            out << (side == 0 ? "A" : "B") << " ended ";
            if (ending->step < commands.size())
                out << "in step " << ending->step + 1 << ", " << commands[ending->step]->where()
                    << ": " << commands[ending->step]->text();
            out << ": " << ending->how << '\n';
        }
    if (ended)
        out << "compared the " << compared << " of " << commands.size()
            << " steps both builds finished; " << differing.size() << " differ\n";
    else if (differing.empty())
        out << "A and B behave the same: " << commands.size()
            << " steps, the same journals and observations\n";
    else
        out << differing.size() << " of " << commands.size() << " steps differ\n";
    if (!hint.empty())
        out << "host-sim: " << hint << '\n';
    return status;
}

} // namespace HostSim
