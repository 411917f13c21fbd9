#include "diff/Diff.h"

#include "child/ReportChannel.h"
#include "language/Parser.h"
#include "record/Observer.h"
#include "report/Columns.h"
#include "report/Presenter.h"
#include "run/StepRunner.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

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

struct Run {
    std::vector<Observation> observations;
    std::optional<Ending> ending;
};

// The child: plays every step against `module` and reports each one's
// observation in frames the module cannot forge, marking where each step
// begins.
[[noreturn]] void playInChild(int side, const DiffOptions& options,
                              const std::vector<const Step*>& commands, ReportWriter& channel,
                              pid_t parent)
{
    const auto send = [&](const json& record) { channel.send(record.dump()); };
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    // Standard output carries the comparison; what the module prints there goes nowhere.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    try {
        Presenter presenter(Presenter::Mode::Quiet, false, std::cout);
        Session session({options.modules[side], options.companionPaths[side]}, presenter);
        Observer observer(session);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            send({{"begin", i}});
            const Played played = playStep(session, *commands[i]);
            const bool failed = played.status != ExitStatus::Success;
            const Observation observation = observer.observe(*commands[i], failed, played.message);
            json facts = json::array();
            for (const Fact& fact : observation.facts)
                facts.push_back({fact.key, fact.value});
            send({{"step", i},
                  {"failed", observation.failed},
                  {"error", observation.error},
                  {"journal", observation.journal},
                  {"facts", facts}});
        }
        session.finish();
    } catch (const std::exception& error) {
        send({{"broken", error.what()}});
        ::_exit(1);
    }
    send({{"end", true}});
    ::_exit(0);
}

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return std::string("crashed: SIG") + (name ? name : "?") + " (" + ::strsignal(signal) + ")";
    }
    return "the process exited with status " + std::to_string(WEXITSTATUS(status));
}

// Reads one observation; nullopt when the record is not one for `step`.
std::optional<Observation> readObservation(const json& record, std::size_t step)
{
    try {
        if (record.at("step").get<std::size_t>() != step)
            return std::nullopt;
        Observation observation;
        observation.failed = record.at("failed").get<bool>();
        observation.error = record.at("error").get<std::string>();
        observation.journal = record.at("journal").get<std::vector<std::string>>();
        for (const auto& fact : record.at("facts"))
            observation.facts.push_back(
                {fact.at(0).get<std::string>(), fact.at(1).get<std::string>()});
        return observation;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

Run play(int side, const DiffOptions& options, const std::vector<const Step*>& commands)
{
    unsigned random = 0;
    const std::string nonce = makeReportNonce(random);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::cout.flush();
    std::cerr.flush();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        ::close(fds[0]);
        ReportWriter channel(fds[1], nonce);
        playInChild(side, options, commands, channel, parent);
    }
    ::close(fds[1]);
    const int fd = fds[0];

    Run run;
    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    std::size_t running = 0;
    bool ended = false;
    ReportReader reader(nonce, longestReport);
    std::vector<std::string> payloads;
    std::string failure;
    while (!ended && failure.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            std::ostringstream how;
            how << "hung: no answer within " << options.timeoutSeconds << " s";
            failure = how.str();
            break;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        payloads.clear();
        const bool frames = reader.feed(chunk, static_cast<std::size_t>(got), payloads);
        for (const std::string& payload : payloads) {
            const json record = json::parse(payload, nullptr, false);
            if (record.is_object() && record.contains("begin")) {
                running = run.observations.size();
                deadline = Clock::now() + timeout;
            } else if (record.is_object() && record.contains("end")) {
                ended = run.observations.size() == commands.size();
                if (!ended)
                    failure = "its report ended early";
            } else if (record.is_object() && record.contains("broken")) {
                failure = "host-sim could not play it: " + record.value("broken", std::string());
            } else if (auto observation = record.is_object()
                                              ? readObservation(record, run.observations.size())
                                              : std::nullopt) {
                run.observations.push_back(std::move(*observation));
            } else {
                // A frame that is no observation ends what is taken.
                reader.reject(payload);
                break;
            }
            if (!failure.empty() || ended)
                break;
        }
        if (failure.empty() && (!frames || !reader.garbage().empty()))
            failure = "its report is garbage: " + reader.garbage();
    }
    ::close(fd);
    int status = 0;
    if (!ended)
        ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure.empty() && !ended)
        failure = describeStatus(status);
    if (!failure.empty())
        run.ending = Ending{running, failure};
    return run;
}

std::string outcomeText(const Observation& observation)
{
    return observation.failed ? "refused: " + observation.error : std::string("ran");
}

std::string journalText(const std::vector<std::string>& journal)
{
    std::string out;
    for (const std::string& event : journal)
        out += (out.empty() ? "" : "; ") + event;
    return out.empty() ? "nothing" : out;
}

// A build's state as its observations tell it: every fact's latest value.
using State = std::unordered_map<std::string, const Fact*>;

// One step that differs between the builds.
struct Difference {
    std::size_t step = 0;
    bool outcome = false; // refused in one, or with another message
    bool journal = false;
    // The facts either build changed in this step whose values after it
    // differ: key, A's value, B's value (empty when that build never had it).
    std::vector<std::array<std::string, 3>> facts;
};

// Compares step `step` of A and B. A fact counts when either build changed it
// in this step, and is compared by its value after the step in both builds:
// a difference that an earlier step made and this one left alone, or that
// this step undid, is not this step's.
std::optional<Difference> compare(std::size_t step, const Observation& a, const Observation& b,
                                  State (&states)[2])
{
    for (const Fact& fact : a.facts)
        states[0][fact.key] = &fact;
    for (const Fact& fact : b.facts)
        states[1][fact.key] = &fact;
    Difference difference;
    difference.step = step;
    difference.outcome = a.failed != b.failed || a.error != b.error;
    difference.journal = a.journal != b.journal;
    std::unordered_set<std::string> done;
    for (const auto* facts : {&a.facts, &b.facts})
        for (const Fact& fact : *facts) {
            if (!done.insert(fact.key).second)
                continue;
            const auto inA = states[0].find(fact.key);
            const auto inB = states[1].find(fact.key);
            const std::string valueA = inA == states[0].end() ? "" : inA->second->value;
            const std::string valueB = inB == states[1].end() ? "" : inB->second->value;
            if (valueA != valueB)
                difference.facts.push_back({fact.key, valueA, valueB});
        }
    if (!difference.outcome && !difference.journal && difference.facts.empty())
        return std::nullopt;
    return difference;
}

std::string orNone(const std::string& value) { return value.empty() ? "(none)" : value; }

} // namespace

int diffModules(const DiffOptions& options, std::ostream& out)
{
    // The commands: a plain expectation pins one build's behaviour, which is
    // not what is compared; `expect error X` plays X.
    std::vector<const Step*> commands;
    for (const Step& step : options.steps) {
        if (step.nested != nullptr)
            commands.push_back(step.nested.get());
        else if (!step.isExpectation())
            commands.push_back(&step);
    }

    const Run runs[2] = {play(0, options, commands), play(1, options, commands)};
    // What the two sides differ in, as the user named it.
    const bool companions = !options.comparedCompanion.empty();
    const std::string builds[2] = {
        companions ? options.companionPaths[0].at(options.comparedCompanion) : options.modules[0],
        companions ? options.companionPaths[1].at(options.comparedCompanion) : options.modules[1]};
    // Steps both reported are compared; a run that ended early ends the comparison.
    const std::size_t compared = std::min(runs[0].observations.size(), runs[1].observations.size());
    std::vector<Difference> differing;
    State states[2];
    for (std::size_t i = 0; i < compared; ++i)
        if (auto difference = compare(i, runs[0].observations[i], runs[1].observations[i], states))
            differing.push_back(std::move(*difference));
    const bool ended = runs[0].ending || runs[1].ending;
    const int status = code(ended               ? ExitStatus::ModuleEnded
                            : differing.empty() ? ExitStatus::Success
                                                : ExitStatus::Failed);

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
            const Observation& a = runs[0].observations[i];
            const Observation& b = runs[1].observations[i];
            json entry = {
                {"step", i + 1}, {"source", commands[i]->where()}, {"command", commands[i]->text}};
            if (difference.outcome)
                entry["outcome"] = {{"a", outcomeText(a)}, {"b", outcomeText(b)}};
            if (difference.journal)
                entry["journal"] = {{"a", a.journal}, {"b", b.journal}};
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
            if (const auto& ending = runs[side].ending) {
                json entry = {{"module", side == 0 ? "a" : "b"}, {"how", ending->how}};
                if (ending->step < commands.size()) {
                    entry["step"] = ending->step + 1;
                    entry["source"] = commands[ending->step]->where();
                    entry["command"] = commands[ending->step]->text;
                }
                endings.push_back(entry);
            }
        report["ended"] = endings;
        out << report.dump(2) << '\n';
        return status;
    }

    if (companions)
        out << "module: " << options.modules[0] << '\n';
    out << "A: " << builds[0] << "\nB: " << builds[1] << '\n';
    for (const Difference& difference : differing) {
        const std::size_t i = difference.step;
        const Observation& a = runs[0].observations[i];
        const Observation& b = runs[1].observations[i];
        out << "step " << i + 1
            << (&difference == &differing.front() ? " (the first to differ)" : "") << ", "
            << commands[i]->where() << ": " << commands[i]->text << '\n';
        std::vector<std::vector<std::string>> rows;
        if (difference.outcome)
            rows.push_back({"outcome", outcomeText(a), outcomeText(b)});
        if (difference.journal)
            rows.push_back({"journal", journalText(a.journal), journalText(b.journal)});
        for (const auto& [key, valueA, valueB] : difference.facts)
            rows.push_back({key, orNone(valueA), orNone(valueB)});
        writeColumns(out,
                     {"", "A (" + fileName(builds[0]) + ")", "B (" + fileName(builds[1]) + ")"},
                     rows, "    ");
    }
    for (int side = 0; side < 2; ++side)
        if (const auto& ending = runs[side].ending) {
            out << (side == 0 ? "A" : "B") << " ended ";
            if (ending->step < commands.size())
                out << "in step " << ending->step + 1 << ", " << commands[ending->step]->where()
                    << ": " << commands[ending->step]->text;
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
    return status;
}

} // namespace HostSim
