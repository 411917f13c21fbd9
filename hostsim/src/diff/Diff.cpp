#include "diff/Diff.h"

#include "child/ChildProcess.h"
#include "child/Endings.h"
#include "language/Parser.h"
#include "record/Observer.h"
#include "report/Columns.h"
#include "report/Presenter.h"
#include "run/StepRunner.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iostream>
#include <optional>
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

// The child: plays every step against build `side` and reports each one's
// observation, marking where each step begins. Its status: 0 when it played
// them all, 1 when host-sim could not.
int playInChild(int side, const DiffOptions& options, const std::vector<const Step*>& commands,
                ChildChannel& channel)
{
    const auto send = [&](const json& record) { channel.send(record.dump()); };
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
        return 1;
    }
    send({{"end", true}});
    return 0;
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

// The parent's reading of a child's records: the observations in step order,
// then the end once every step reported.
class Records : public ChildListener {
public:
    Records(Run& run, std::size_t steps) : m_run(run), m_steps(steps) {}

    bool take(const std::string& payload) override
    {
        if (ended || !failure.empty())
            return false;
        const json record = json::parse(payload, nullptr, false);
        if (!record.is_object())
            return false;
        if (record.contains("begin")) {
            running = m_run.observations.size();
        } else if (record.contains("end")) {
            ended = m_run.observations.size() == m_steps;
            if (!ended)
                failure = "its report ended early";
        } else if (record.contains("broken")) {
            failure = "host-sim could not play it: " + record.value("broken", std::string());
        } else if (auto observation = readObservation(record, m_run.observations.size())) {
            m_run.observations.push_back(std::move(*observation));
        } else {
            return false;
        }
        return true;
    }

    std::size_t running = 0;
    bool ended = false;
    std::string failure;

private:
    Run& m_run;
    std::size_t m_steps;
};

// Plays the steps against both builds at once, each in a child of its own.
std::array<Run, 2> playBoth(const DiffOptions& options, const std::vector<const Step*>& commands)
{
    ChildSetup setup;
    // Standard output carries the comparison; what the module prints there goes nowhere.
    setup.output = ChildSetup::Output::Discard;
    setup.maximumPayload = longestReport;
    setup.timeoutSeconds = options.timeoutSeconds;
    std::array<Run, 2> runs;
    Records records[2] = {{runs[0], commands.size()}, {runs[1], commands.size()}};
    std::vector<ChildRun> children;
    for (int side = 0; side < 2; ++side)
        children.push_back({[side, &options, &commands](ChildChannel& channel) {
                                return playInChild(side, options, commands, channel);
                            },
                            setup, &records[side]});
    const std::vector<ChildEnding> endings = runInChildren(children);
    for (int side = 0; side < 2; ++side) {
        const ChildEnding& ending = endings[side];
        // Believed only when the child also ended as a child that reported
        // everything ends.
        const bool clean = ending.kind == ChildEnding::Exited && ending.status == 0;
        if (records[side].ended && clean)
            continue;
        std::string how = records[side].failure;
        if (how.empty())
            how = describeEnding(ending, "the process") +
                  (records[side].ended ? " after its last report" : std::string());
        runs[side].ending = Ending{records[side].running, how};
    }
    return runs;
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
        if (step.nested() != nullptr)
            commands.push_back(step.nested());
        else if (!step.isExpectation())
            commands.push_back(&step);
    }

    const std::array<Run, 2> runs = playBoth(options, commands);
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
            json entry = {{"step", i + 1},
                          {"source", commands[i]->where()},
                          {"command", commands[i]->text()}};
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
                    entry["command"] = commands[ending->step]->text();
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
            << commands[i]->where() << ": " << commands[i]->text() << '\n';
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
    return status;
}

} // namespace HostSim
