#include "fuzz/Fuzzer.h"

#include "child/ChildProcess.h"
#include "child/Endings.h"
#include "diff/Frames.h"
#include "fuzz/Coverage.h"
#include "fuzz/FuzzChild.h"
#include "fuzz/Generator.h"
#include "fuzz/Protocol.h"
#include "fuzz/Random.h"
#include "language/Parser.h"
#include "session/CommandTable.h"
#include "util/Numbers.h"
#include "util/ProcFiles.h"
#include "util/ShellWords.h"
#include "util/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

using Clock = std::chrono::steady_clock;

// A child's report longer than this is garbage.
constexpr std::size_t longestReport = 16u << 20;

// The signal that interrupted the run (SIGINT, SIGTERM), or 0; 1 when
// host-sim stopped it itself.
volatile std::sig_atomic_t interrupted = 0;
void noteInterrupt(int signal) { interrupted = signal; }

// ---- one session as one child played it -------------------------------------

struct PlayedSession {
    std::vector<FuzzStep> steps; // those begun, in order
    bool ended = false;          // its 'E' came
    SessionEnd end;
    std::string broken; // host-sim could not play it ('B')
    // What the parent read in /proc once the session had unloaded everything.
    std::size_t threadsLeft = 0;
    std::size_t processesLeft = 0;
    std::vector<std::string> stillMapped; // module names
    std::optional<ChildEnding> ending;    // the child's, when it ended during the session
};

struct Finding {
    std::string tag;             // what makes two findings the same: "crash SIGSEGV", "law drag"
    std::string what;            // the line that names it
    std::vector<FuzzStep> steps; // A's, up to and with the step it shows in
    std::size_t at = 0;          // that step; steps.size() for the session's end
    std::vector<std::string> expects;
    std::vector<std::string> loaded; // for what an unload leaves: unloaded at the end
    bool difference = false;
    bool hang = false;
};

std::string stepText(const std::vector<FuzzStep>& steps, std::size_t at)
{
    if (at >= steps.size())
        return "at the session's end";
    return "during step " + std::to_string(at + 1) + " (" + shown(steps[at].line) + ")";
}

// Names the leftovers the parent saw.
std::optional<Finding> leftovers(const PlayedSession& played)
{
    Finding finding;
    finding.at = played.steps.size();
    finding.steps = played.steps;
    finding.loaded = played.end.loaded;
    if (played.threadsLeft > 0) {
        finding.tag = "left threads";
        finding.what = "the modules left " + std::to_string(played.threadsLeft) +
                       " thread(s) running after they were unloaded";
        finding.expects.push_back("expect threads 0");
    } else if (played.processesLeft > 0) {
        finding.tag = "left processes";
        finding.what = "the modules left " + std::to_string(played.processesLeft) +
                       " process(es) running after they were unloaded";
    } else if (!played.stillMapped.empty()) {
        finding.tag = "left mapped";
        finding.what = "the library of " + played.stillMapped.front() +
                       " is still mapped after it was unloaded";
        for (const std::string& name : played.stillMapped)
            finding.expects.push_back("expect mapped " + name + " no");
    } else if (const auto& left = played.end.registrationsLeft; !left.empty()) {
        finding.tag = "left registrations";
        finding.what = "the modules left " + std::to_string(left.size()) +
                       " interface registration(s) in the host's register after they were "
                       "unloaded: " +
                       join(left, ", ");
        finding.expects.push_back("expect registrations " +
                                  std::to_string(played.end.registered - left.size()));
    } else {
        return std::nullopt;
    }
    return finding;
}

// The parent's verdict on one build's session.
std::optional<Finding> judge(const PlayedSession& played)
{
    for (std::size_t i = 0; i < played.steps.size(); ++i) {
        const FuzzStep& step = played.steps[i];
        if (!step.ended || (step.outcome != Outcome::Foreign && step.laws.empty()))
            continue;
        Finding finding;
        finding.at = i;
        finding.steps.assign(played.steps.begin(), played.steps.begin() + i + 1);
        if (step.outcome == Outcome::Foreign) {
            finding.tag = "foreign exception";
            finding.what = "an exception that is no std::exception escaped to the host " +
                           stepText(played.steps, i);
            return finding;
        }
        const FuzzStep::Law& law = step.laws.front();
        finding.tag = "law " + law.what.substr(0, law.what.find(' ', 2));
        finding.what =
            "a law of the host contract broke " + stepText(played.steps, i) + ": " + law.what;
        for (const FuzzStep::Law& each : step.laws)
            finding.expects.insert(finding.expects.end(), each.expects.begin(), each.expects.end());
        return finding;
    }
    if (played.ending) {
        const ChildEnding& ending = *played.ending;
        Finding finding;
        finding.steps = played.steps;
        std::size_t at = played.steps.size();
        if (!played.steps.empty() && !played.steps.back().ended)
            at = played.steps.size() - 1;
        finding.at = at;
        finding.hang = ending.kind == ChildEnding::TimedOut;
        switch (ending.kind) {
        case ChildEnding::Signalled:
            finding.tag = "crash " + signalText(ending.signal, false);
            break;
        case ChildEnding::TimedOut:
            finding.tag = "hang";
            break;
        case ChildEnding::Exited:
            finding.tag = "exit";
            break;
        default:
            finding.tag = "channel";
            break;
        }
        finding.what = describeSessionEnding(ending, stepText(played.steps, at));
        if (at == played.steps.size())
            finding.loaded = played.end.loaded;
        return finding;
    }
    if (played.ended)
        return leftovers(played);
    return std::nullopt;
}

std::string journalLine(const std::vector<std::string>& events)
{
    return events.empty() ? std::string("nothing") : join(events, "; ");
}

// The first step whose outcome, journal or facts differ between A and B.
std::optional<Finding> compare(const PlayedSession& a, const PlayedSession& b)
{
    StepComparison comparison;
    ObservationFrame read;
    const std::size_t steps = std::min(a.steps.size(), b.steps.size());
    for (std::size_t i = 0; i < steps; ++i) {
        if (!a.steps[i].ended || !b.steps[i].ended)
            break;
        const std::string& frameA = a.steps[i].observation;
        const std::string& frameB = b.steps[i].observation;
        if (!readObservationFrame(frameA, read) || !readObservationFrame(frameB, read))
            break;
        comparison.compare(i, frameA, frameB, nullptr);
        if (comparison.differences().empty())
            continue;
        const Difference& difference = comparison.differences().front();
        Finding finding;
        finding.tag = "difference";
        finding.difference = true;
        finding.at = i;
        finding.steps.assign(a.steps.begin(), a.steps.begin() + i + 1);
        std::string what;
        if (difference.outcome)
            what = "A " + std::string(difference.failed[0] ? "refused it" : "ran it") + ", B " +
                   (difference.failed[1] ? "refused it" : "ran it");
        if (difference.journal) {
            what += (what.empty() ? "" : "; ") + std::string("journal A: ") +
                    journalLine(difference.events[0]) + ", B: " + journalLine(difference.events[1]);
            finding.expects.push_back("expect journal is " + journalLine(difference.events[0]));
        }
        for (const auto& [key, valueA, valueB] : difference.facts) {
            what += (what.empty() ? "" : "; ") + key +
                    " A: " + (valueA.empty() ? "(none)" : valueA) +
                    ", B: " + (valueB.empty() ? "(none)" : valueB);
            if (!valueA.empty())
                finding.expects.push_back("expect " + key + " " + valueA);
        }
        finding.what = "the two builds differ " + stepText(a.steps, i) + ": " + what;
        return finding;
    }
    return std::nullopt;
}

// ---- the children ------------------------------------------------------------

class Pipe {
public:
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe for the fuzzer's child");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    int read = -1;
    int write = -1;
};

// Every session child this process started: host-sim is the subreaper of
// them all, so another lane's child is no process this one left.
std::set<pid_t>& sessionChildren()
{
    static std::set<pid_t> children;
    return children;
}

// One child's stream of reports, as the parent reads them.
class SessionChild : public ChildListener {
public:
    // Called when the child is ready and after each session it ended.
    std::function<void(SessionChild&)> onReady;
    std::function<void(SessionChild&)> onSession;

    Pipe plans;
    pid_t pid = 0;
    bool ready = false;
    bool inFlight = false;
    std::size_t baselineThreads = 0;
    std::vector<std::string> modulePaths; // resolved, by module name: "module", companions
    std::vector<std::string> moduleNames;
    PlayedSession played;

    void started(pid_t child) override
    {
        pid = child;
        sessionChildren().insert(child);
    }
    bool timing() const override { return inFlight; }

    bool send(const Plan& plan)
    {
        played = PlayedSession{};
        inFlight = true;
        if (plans.write < 0 || !sendPlan(plans.write, writePlan(plan))) {
            inFlight = false;
            return false;
        }
        return true;
    }
    void quit() { plans.closeWrite(); }

    bool take(const std::string& payload) override
    {
        if (payload.empty())
            return false;
        switch (payload[0]) {
        case 'R':
            if (ready)
                return false;
            ready = true;
            baselineThreads = threadsOf(pid);
            if (onReady)
                onReady(*this);
            return true;
        case 'T': {
            if (!inFlight)
                return false;
            PayloadReader in(payload);
            const std::uint32_t index = in.u32();
            FuzzStep step;
            step.line = in.str();
            if (in.bad || !in.done() || index != 0 || !played.steps.empty())
                return false;
            played.steps.push_back(std::move(step));
            return true;
        }
        case 'O': {
            std::uint32_t index = 0;
            FuzzStep report;
            if (!inFlight || !readStepReport(payload, index, report) ||
                index + 1 != played.steps.size() || played.steps[index].ended)
                return false;
            report.line = std::move(played.steps[index].line);
            std::string next = std::move(report.next);
            played.steps[index] = std::move(report);
            if (!next.empty()) {
                FuzzStep step;
                step.line = std::move(next);
                played.steps.push_back(std::move(step));
            }
            return true;
        }
        case 'E': {
            if (!inFlight || !readSessionEnd(payload, played.end))
                return false;
            played.ended = true;
            inFlight = false;
            // Everything is unloaded now: what still runs or is mapped was left.
            const std::size_t threads = threadsOf(pid);
            played.threadsLeft = threads > baselineThreads ? threads - baselineThreads : 0;
            played.processesLeft = processesLeftBy(pid, sessionChildren()).size();
            const std::vector<bool> mapped =
                mapsHoldEach("/proc/" + std::to_string(pid), modulePaths);
            for (std::size_t i = 0; i < modulePaths.size(); ++i)
                if (mapped[i])
                    played.stillMapped.push_back(moduleNames[i]);
            if (onSession)
                onSession(*this);
            return true;
        }
        case 'B': {
            PayloadReader in(payload);
            played.broken = in.str();
            inFlight = false;
            return !in.bad;
        }
        default:
            return false;
        }
    }
};

FuzzChildOptions sideOptions(const FuzzOptions& options, int side)
{
    FuzzChildOptions child;
    child.session = options.session;
    child.observe = options.againstModule || options.againstCompanionName;
    child.comparedCompanion = options.againstCompanionName.value_or(std::string());
    if (side == 1) {
        if (options.againstModule)
            child.session.modulePath = *options.againstModule;
        else if (options.againstCompanionName)
            child.session.companionPaths[*options.againstCompanionName] =
                options.againstCompanionPath;
    }
    return child;
}

void describeModules(const FuzzChildOptions& child, SessionChild& listener)
{
    auto resolved = [](const std::string& path) {
        std::error_code error;
        const auto canonical = std::filesystem::canonical(path, error);
        return error ? std::string() : canonical.string();
    };
    listener.moduleNames.push_back("module");
    listener.modulePaths.push_back(resolved(child.session.modulePath));
    for (const auto& [name, path] : child.session.companionPaths) {
        listener.moduleNames.push_back(name);
        listener.modulePaths.push_back(resolved(path));
    }
}

ChildSetup childSetup(const FuzzOptions& options, const SessionChild& listener)
{
    ChildSetup setup;
    setup.output = ChildSetup::Output::Discard;
    setup.maximumPayload = longestReport;
    setup.timeoutSeconds = options.timeoutSeconds;
    setup.keep = {listener.plans.read};
    return setup;
}

// Plays one plan against A (and B) in fresh children and returns each side's
// session: how a finding is checked and shrunk.
std::vector<PlayedSession> playFresh(const FuzzOptions& options, const Plan& plan,
                                     const std::string& errorLog = {})
{
    const int sides = options.againstModule || options.againstCompanionName ? 2 : 1;
    std::vector<std::unique_ptr<SessionChild>> listeners;
    std::vector<FuzzChildOptions> childOptions;
    std::vector<ChildRun> runs;
    for (int side = 0; side < sides; ++side) {
        listeners.push_back(std::make_unique<SessionChild>());
        childOptions.push_back(sideOptions(options, side));
        if (!errorLog.empty())
            childOptions.back().errorLog = errorLog + (side == 0 ? "" : ".b");
        describeModules(childOptions.back(), *listeners.back());
    }
    for (int side = 0; side < sides; ++side) {
        SessionChild& listener = *listeners[static_cast<std::size_t>(side)];
        listener.onReady = [&plan](SessionChild& child) {
            if (!child.send(plan))
                child.quit();
        };
        listener.onSession = [](SessionChild& child) { child.quit(); };
        const FuzzChildOptions& mine = childOptions[static_cast<std::size_t>(side)];
        const int plans = listener.plans.read;
        runs.push_back(
            {[&mine, plans](ChildChannel& channel) { return playPlans(mine, plans, channel); },
             childSetup(options, listener), &listener});
    }
    const std::vector<ChildEnding> endings = runInChildren(runs);
    std::vector<PlayedSession> out;
    for (int side = 0; side < sides; ++side) {
        SessionChild& listener = *listeners[static_cast<std::size_t>(side)];
        PlayedSession played = std::move(listener.played);
        const ChildEnding& ending = endings[static_cast<std::size_t>(side)];
        if (!played.ended && played.broken.empty())
            played.ending = ending;
        out.push_back(std::move(played));
    }
    return out;
}

std::optional<Finding> judgeAll(const std::vector<PlayedSession>& sides)
{
    for (const PlayedSession& side : sides)
        if (!side.broken.empty())
            throw std::runtime_error("host-sim could not play a session: " + side.broken);
    if (auto finding = judge(sides[0]))
        return finding;
    if (sides.size() > 1) {
        // What B did differently says most; then what only B did wrong.
        if (auto finding = compare(sides[0], sides[1]))
            return finding;
        if (auto finding = judge(sides[1])) {
            finding->what = "build B: " + finding->what;
            finding->tag = "B " + finding->tag;
            return finding;
        }
    }
    return std::nullopt;
}

Plan fixedPlan(const std::vector<std::string>& lines)
{
    Plan plan;
    for (const std::string& line : lines)
        plan.items.push_back({false, line});
    return plan;
}

// ---- shrinking ------------------------------------------------------------

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool parses(const std::string& line)
{
    try {
        return parseLine(commandTable(), line, "fuzz", 1).has_value();
    } catch (const ParseError&) {
        return false;
    }
}

class Shrinker {
public:
    Shrinker(const FuzzOptions& options, const Finding& finding)
        : m_options(options), m_best(finding)
    {
        for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i)
            m_lines.push_back(finding.steps[i].line);
    }

    std::size_t trials() const { return m_trials; }
    const Finding& best() const { return m_best; }

    // True when the finding shows without the persistent child's past.
    bool reproduces() { return tryLines(m_lines); }

    void shrink()
    {
        bool changed = true;
        while (changed && !interrupted) {
            changed = removeBlocks();
            changed = removeChunks() || changed;
            changed = removeSingles() || changed;
            // A later step may name an object that an earlier one, which
            // could go, made: named after an older object, both may go.
            changed = renameDown() || changed;
        }
        dropWords();
        simplifyValues();
        renumberNames();
    }

private:
    bool tryLines(const std::vector<std::string>& lines)
    {
        if (interrupted || m_trials >= 5000)
            return false;
        ++m_trials;
        const std::vector<PlayedSession> sides = playFresh(m_options, fixedPlan(lines));
        const std::optional<Finding> finding = judgeAll(sides);
        if (!finding || finding->tag != m_best.tag)
            return false;
        m_best = *finding;
        m_lines.clear();
        for (std::size_t i = 0; i < m_best.steps.size() && i <= m_best.at; ++i)
            m_lines.push_back(m_best.steps[i].line);
        return true;
    }

    bool tryWithout(std::size_t from, std::size_t to) // [from, to)
    {
        if (from >= to || to > m_lines.size())
            return false;
        std::vector<std::string> fewer(m_lines.begin(), m_lines.begin() + from);
        fewer.insert(fewer.end(), m_lines.begin() + to, m_lines.end());
        return tryLines(fewer);
    }

    // A step that opens what a later one closes: a command and its end, a
    // hold and its release, a load and its unload.
    std::optional<std::size_t> closerOf(std::size_t open) const
    {
        const std::vector<std::string> words = wordsOf(m_lines[open]);
        if (words.empty())
            return std::nullopt;
        for (std::size_t i = open + 1; i < m_lines.size(); ++i) {
            const std::vector<std::string> later = wordsOf(m_lines[i]);
            if (later.empty())
                continue;
            if (words[0] == "command" && later[0] == "end")
                return i;
            if (words[0] == "hold" && later[0] == "release" && words.size() > 1 &&
                later.size() > 1 && later[1] == words[1])
                return i;
            if (words[0] == "load" && later[0] == "unload" && words.size() > 1 &&
                later.size() > 1) {
                std::string name = words[1] == "module" ? "module" : "companion";
                for (const std::string& word : words)
                    if (word.rfind("as=", 0) == 0)
                        name = word.substr(3);
                if (later[1] == name)
                    return i;
            }
        }
        return std::nullopt;
    }

    bool removeBlocks()
    {
        bool any = false;
        for (std::size_t i = 0; i < m_lines.size(); ++i)
            if (const auto close = closerOf(i))
                if (tryWithout(i, *close + 1)) {
                    any = true;
                    --i;
                }
        return any;
    }

    bool removeChunks()
    {
        bool any = false;
        for (std::size_t size = m_lines.size() / 2; size >= 2; size /= 2)
            for (std::size_t from = 0; from + size <= m_lines.size();) {
                if (tryWithout(from, from + size))
                    any = true;
                else
                    from += size;
            }
        return any;
    }

    bool removeSingles()
    {
        bool any = false;
        for (std::size_t i = m_lines.size(); i-- > 0;)
            if (i < m_lines.size() && (tryWithout(i, i + 1) || tryWithoutShifting(i)))
                any = true;
        return any;
    }

    // Step `i` removed, and the objects of one kind it may have made renamed
    // as the session names them without it: every kind#N with N above 1
    // becomes kind#(N-1).
    bool tryWithoutShifting(std::size_t i)
    {
        std::set<std::string> kinds;
        for (const std::string& line : m_lines)
            for (const std::string& word : wordsOf(line))
                if (const auto hash = word.find('#'); hash != std::string::npos && hash > 0)
                    kinds.insert(word.substr(word.find('=') + 1, hash - word.find('=') - 1));
        for (const std::string& kind : kinds) {
            std::vector<std::string> lines;
            for (std::size_t j = 0; j < m_lines.size(); ++j) {
                if (j == i)
                    continue;
                std::vector<std::string> words = wordsOf(m_lines[j]);
                for (std::string& word : words) {
                    const auto equals = word.find('=');
                    const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
                    if (word.compare(start, kind.size() + 1, kind + "#") != 0)
                        continue;
                    const std::string digits = word.substr(start + kind.size() + 1);
                    if (digits.empty() || digits.size() > 6 ||
                        digits.find_first_not_of("0123456789") != std::string::npos)
                        continue;
                    const int number = std::stoi(digits);
                    if (number > 1)
                        word = word.substr(0, start) + kind + "#" + std::to_string(number - 1);
                }
                lines.push_back(join(words, " "));
            }
            if (tryLines(lines))
                return true;
        }
        return false;
    }

    void simplifyValues()
    {
        for (std::size_t i = 0; i < m_lines.size() && !interrupted; ++i) {
            const std::vector<std::string> words = wordsOf(m_lines[i]);
            for (std::size_t w = 1; w < words.size(); ++w) {
                const std::string& word = words[w];
                const auto equals = word.find('=');
                const std::string key =
                    equals == std::string::npos ? "" : word.substr(0, equals + 1);
                const std::string value =
                    equals == std::string::npos ? word : word.substr(equals + 1);
                if (!isNumber(value))
                    continue;
                const double number = parseNumber(value);
                std::vector<std::string> simpler = {"0", "1", formatNumber(std::round(number)),
                                                    formatNumber(std::round(number * 10) / 10)};
                for (const std::string& candidate : simpler) {
                    if (candidate == value || candidate.size() > value.size())
                        continue;
                    std::vector<std::string> changed = words;
                    changed[w] = key + candidate;
                    std::string line = join(changed, " ");
                    if (!parses(line))
                        continue;
                    std::vector<std::string> lines = m_lines;
                    lines[i] = line;
                    if (tryLines(lines))
                        break;
                }
            }
        }
    }

    // Every use of one name (manipulator#5) made a lower one of its kind.
    bool renameDown()
    {
        std::set<std::string> names;
        for (const std::string& line : m_lines)
            for (const std::string& word : wordsOf(line))
                if (const auto hash = word.find('#'); hash != std::string::npos && hash > 0)
                    names.insert(word.substr(word.find('=') + 1));
        bool any = false;
        for (const std::string& name : names) {
            const auto hash = name.find('#');
            int number = 0;
            try {
                number = std::stoi(name.substr(hash + 1));
            } catch (const std::exception&) {
                continue;
            }
            for (int lower = 1; lower < number; ++lower) {
                const std::string other = name.substr(0, hash + 1) + std::to_string(lower);
                std::vector<std::string> lines;
                for (const std::string& line : m_lines) {
                    std::vector<std::string> words = wordsOf(line);
                    for (std::string& word : words) {
                        const auto equals = word.find('=');
                        const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
                        if (word.compare(start, std::string::npos, name) == 0)
                            word = word.substr(0, start) + other;
                    }
                    lines.push_back(join(words, " "));
                }
                if (lines != m_lines && tryLines(lines)) {
                    any = true;
                    break;
                }
            }
        }
        return any;
    }

    // Optional words and options left out where the finding stays.
    void dropWords()
    {
        for (std::size_t i = 0; i < m_lines.size() && !interrupted; ++i) {
            for (std::size_t w = 1; w < wordsOf(m_lines[i]).size();) {
                std::vector<std::string> words = wordsOf(m_lines[i]);
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(w));
                const std::string line = join(words, " ");
                std::vector<std::string> lines = m_lines;
                lines[i] = line;
                if (!parses(line) || !tryLines(lines))
                    ++w;
            }
        }
    }

    // input#7 becomes input#1 when it is the first input the script names.
    void renumberNames()
    {
        std::map<std::string, std::map<std::string, int>> seen; // kind -> name -> new number
        std::vector<std::string> lines;
        for (const std::string& line : m_lines) {
            std::vector<std::string> words = wordsOf(line);
            for (std::string& word : words) {
                const auto hash = word.find('#');
                const auto equals = word.find('=');
                const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
                if (hash == std::string::npos || hash <= start)
                    continue;
                const std::string kind = word.substr(start, hash - start);
                const std::string number = word.substr(hash + 1);
                if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                auto& names = seen[kind];
                const auto [at, added] =
                    names.emplace(word.substr(start), static_cast<int>(names.size()) + 1);
                word = word.substr(0, start) + kind + "#" + std::to_string(at->second);
            }
            lines.push_back(join(words, " "));
        }
        if (lines != m_lines && std::all_of(lines.begin(), lines.end(), parses))
            tryLines(lines);
    }

    const FuzzOptions& m_options;
    Finding m_best;
    std::vector<std::string> m_lines;
    std::size_t m_trials = 0;
};

// ---- writing -------------------------------------------------------------

std::string absolute(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

std::string replayCommand(const FuzzOptions& options, const Finding& finding,
                          const std::string& file)
{
    // A path host-sim was started by holds from any folder once absolute; a
    // bare name is found on PATH wherever the command is run.
    std::string command =
        shellWord(options.hostSim.find('/') == std::string::npos ? options.hostSim
                                                                 : absolute(options.hostSim));
    // diff takes the compared companion's two builds, A then B, and no third.
    const bool comparesCompanion = finding.difference && options.againstCompanionName;
    for (const auto& [name, path] : options.companionArguments)
        if (!comparesCompanion || name != *options.againstCompanionName)
            command += " --companion " + shellWord(name + "=" + absolute(path));
    if (finding.hang)
        command += " --timeout " + formatNumber(options.timeoutSeconds);
    if (finding.difference) {
        if (options.againstModule)
            command += " diff --module " + shellWord(absolute(options.session.modulePath)) +
                       " --module " + shellWord(absolute(*options.againstModule));
        else
            command +=
                " --module " + shellWord(absolute(options.session.modulePath)) +
                " diff --companion " +
                shellWord(
                    *options.againstCompanionName + "=" +
                    absolute(options.session.companionPaths.at(*options.againstCompanionName))) +
                " --companion " +
                shellWord(*options.againstCompanionName + "=" +
                          absolute(options.againstCompanionPath));
        return command + " " + shellWord(file);
    }
    bool buildB = finding.tag.rfind("B ", 0) == 0;
    const std::string module =
        buildB && options.againstModule ? *options.againstModule : options.session.modulePath;
    command += " --module " + shellWord(absolute(module));
    if (buildB && options.againstCompanionName)
        command += " --companion " + shellWord(*options.againstCompanionName + "=" +
                                               absolute(options.againstCompanionPath));
    return command + " run " + shellWord(file);
}

std::string fileKind(const std::string& tag)
{
    std::string kind = tag.substr(tag.rfind("B ", 0) == 0 ? 2 : 0);
    kind = kind.substr(0, kind.find(' '));
    return kind;
}

// Where the next finding of its kind goes: the first KIND-N.hsim not taken.
std::string findingPath(const FuzzOptions& options, const Finding& finding)
{
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    if (error)
        throw std::invalid_argument("cannot make the folder '" + options.out +
                                    "' for findings: " + error.message());
    for (int n = 1;; ++n) {
        std::string path =
            absolute(options.out + "/" + fileKind(finding.tag) + "-" + std::to_string(n) + ".hsim");
        if (!std::filesystem::exists(path))
            return path;
    }
}

// The line of a sanitizer's report that names what it saw ("ERROR:
// AddressSanitizer: heap-buffer-overflow on address 0x...", "file:3:5:
// runtime error: ..."), without the process number in front or the
// registers behind; empty when the log holds none.
std::string sanitizerLine(const std::string& log)
{
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t error = line.find("ERROR: ");
        const bool named =
            error != std::string::npos && line.find("Sanitizer", error) != std::string::npos;
        if (!named && line.find(": runtime error: ") == std::string::npos)
            continue;
        if (named)
            line.erase(0, error);
        // The registers after the address say nothing to a reader of the header.
        for (const char* registers : {" at pc 0x", " (pc 0x"})
            if (const std::size_t at = line.find(registers); at != std::string::npos)
                line.erase(at);
        if (line.size() > 300)
            line.resize(300);
        return line;
    }
    return {};
}

struct ErrorLog {
    std::string path;   // the log beside the script that holds the report
    std::string report; // sanitizerLine() of it; empty for none
};

void writeFinding(const FuzzOptions& options, const Finding& finding, const std::string& path,
                  const ErrorLog& log, std::size_t original, std::size_t trials,
                  std::uint64_t session)
{
    std::ostringstream script;
    script << "# host-sim fuzz found: " << shown(finding.what) << "\n";
    if (!log.report.empty())
        script << "# sanitizer: " << shown(log.report)
               << " (the report: " << std::filesystem::path(log.path).filename().string() << ")\n";
    script << "# seed " << options.seed << ", session " << session << "; shrunk from " << original
           << " steps to " << std::min(finding.steps.size(), finding.at + 1) << " in " << trials
           << " trials\n";
    script << "# replay: " << replayCommand(options, finding, path) << "\n";
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i) {
        const FuzzStep& step = finding.steps[i];
        const bool refused = step.ended && (step.outcome == Outcome::Refused ||
                                            step.outcome == Outcome::OutOfMemory);
        script << (refused ? "expect error " : "") << step.line << "\n";
    }
    for (const std::string& name : finding.loaded)
        script << "unload " << name << "\n";
    for (const std::string& expect : finding.expects)
        script << expect << "\n";
    std::ofstream file(path);
    file << script.str();
    file.close();
    if (!file)
        throw std::invalid_argument("cannot write the finding '" + path + "'");
}

// Plays the shrunk finding once more with the child's standard error kept
// beside the script (FILE.stderr), where a sanitizer's report or the
// module's own complaint goes; nothing is kept when it wrote nothing.
// Returns the log that holds a sanitizer's report (build B's for a report
// only B gave), or none.
ErrorLog keepErrorLog(const FuzzOptions& options, const Finding& finding, const std::string& script)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i)
        lines.push_back(finding.steps[i].line);
    const std::string log = script.substr(0, script.size() - 5) + ".stderr";
    try {
        playFresh(options, fixedPlan(lines), log);
    } catch (const std::runtime_error&) {
    }
    ErrorLog kept;
    for (const std::string& each : {log, log + ".b"}) {
        std::error_code error;
        if (std::filesystem::exists(each, error) && std::filesystem::file_size(each, error) == 0)
            std::filesystem::remove(each, error);
        else if (kept.report.empty())
            kept = {each, sanitizerLine(each)};
    }
    return kept.report.empty() ? ErrorLog() : kept;
}

// ---- the campaign ----------------------------------------------------------

class Campaign {
public:
    Campaign(const FuzzOptions& options)
        : m_options(options), m_random(mixSeed(options.seed, ~0ULL))
    {
        m_edges.assign(coverageMapSize, false);
        loadCorpus();
        m_start = Clock::now();
        m_lastProgress = m_start;
    }

    bool budgetLeft() const
    {
        if (interrupted || !m_raw.empty())
            return false;
        if (m_options.runs > 0)
            return m_started < m_options.runs;
        const double seconds = m_options.seconds > 0 ? m_options.seconds : 60.0;
        return std::chrono::duration<double>(Clock::now() - m_start).count() < seconds;
    }

    Plan nextPlan(std::uint64_t& number)
    {
        number = m_started++;
        Plan plan;
        plan.seed = mixSeed(m_options.seed, number);
        Random random(plan.seed ^ 0x5bd1e995ULL);
        if (!m_corpus.empty() && random.chance(70)) {
            plan.items = mutate(random, m_corpus[random.below(m_corpus.size())]);
            return plan;
        }
        const auto steps = random.between(4, 60);
        plan.items.assign(static_cast<std::size_t>(steps), PlanItem{true, {}});
        return plan;
    }

    // Takes one session (both builds' with a second); false when the
    // child should be fresh for the next.
    bool done(std::uint64_t number, std::vector<PlayedSession> sides)
    {
        ++m_sessions;
        for (const FuzzStep& step : sides[0].steps)
            m_steps += step.ended ? 1 : 0;
        std::optional<Finding> finding;
        try {
            finding = judgeAll(sides);
        } catch (const std::runtime_error& error) {
            m_broken = error.what();
            interrupted = 1;
            return false;
        }
        bool fresh = sides[0].end.warned || !sides[0].ended;
        if (finding) {
            m_raw.push_back({*finding, number});
            fresh = true;
        }
        std::size_t fresh_edges = 0;
        for (const PlayedSession& side : sides)
            for (const std::uint32_t edge : side.end.edges)
                if (edge < m_edges.size() && !m_edges[edge]) {
                    m_edges[edge] = true;
                    ++fresh_edges;
                    ++m_edgeCount;
                }
        if (fresh_edges > 0 && !finding)
            keep(sides[0]);
        progress(false);
        return !fresh;
    }

    void progress(bool last)
    {
        const auto now = Clock::now();
        if (!last && (!m_options.progress || now - m_lastProgress < std::chrono::seconds(2)))
            return;
        m_lastProgress = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        std::ostringstream line;
        line << m_sessions << " sessions, " << m_steps << " steps in "
             << formatNumber(std::round(seconds * 10) / 10) << " s; ";
        if (m_edgeCount > 0)
            line << m_edgeCount << " edges";
        else
            line << "blind (no module reported coverage edges)";
        line << "; " << m_written.size() << " finding" << (m_written.size() == 1 ? "" : "s");
        if (last)
            m_summary = line.str();
        else
            std::cerr << "\r" << line.str() << std::flush;
    }

    struct Raw {
        Finding finding;
        std::uint64_t session;
    };
    std::vector<Raw> m_raw;
    // Set when a lane wants fresh children: every lane ends after its
    // session, and the next epoch starts them all again.
    bool m_restart = false;
    std::vector<std::string> m_written;
    std::string m_summary;
    std::string m_broken;

private:
    std::vector<PlanItem> mutate(Random& random, const std::vector<std::string>& base)
    {
        std::vector<PlanItem> items;
        for (const std::string& line : base)
            items.push_back({false, line});
        for (auto changes = random.between(1, 4); changes > 0; --changes) {
            const std::size_t size = items.size();
            switch (random.below(6)) {
            case 0:
                if (size > 1)
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(random.below(size)));
                break;
            case 1:
                if (size > 1)
                    std::swap(items[random.below(size)], items[random.below(size)]);
                break;
            case 2:
                if (size > 0) {
                    const std::size_t at = random.below(size);
                    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), items[at]);
                }
                break;
            case 3:
                for (auto n = random.between(1, 5); n > 0; --n)
                    items.insert(items.begin() +
                                     static_cast<std::ptrdiff_t>(random.below(items.size() + 1)),
                                 PlanItem{true, {}});
                break;
            case 4: {
                if (size == 0)
                    break;
                PlanItem& item = items[random.below(size)];
                if (item.drawn)
                    break;
                std::vector<std::string> words = wordsOf(item.line);
                for (std::size_t w = 1; w < words.size(); ++w)
                    if (isNumber(words[w]) && random.chance(50)) {
                        words[w] = StepGenerator::quoted(StepGenerator::number(random, {}));
                        break;
                    }
                const std::string line = join(words, " ");
                if (parses(line))
                    item.line = line;
                break;
            }
            default:
                for (auto n = random.between(1, 8); n > 0; --n)
                    items.push_back(PlanItem{true, {}});
                break;
            }
        }
        return items;
    }

    void keep(const PlayedSession& played)
    {
        std::vector<std::string> lines;
        for (const FuzzStep& step : played.steps)
            lines.push_back(step.line);
        m_corpus.push_back(lines);
        if (m_options.corpus.empty())
            return;
        std::uint64_t hash = 1469598103934665603ULL;
        for (const std::string& line : lines)
            for (const char c : line + "\n")
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        char name[32];
        std::snprintf(name, sizeof name, "%016llx.hsim", static_cast<unsigned long long>(hash));
        std::ofstream file(m_options.corpus + "/" + name);
        for (const std::string& line : lines)
            file << line << "\n";
    }

    void loadCorpus()
    {
        if (m_options.corpus.empty())
            return;
        std::error_code error;
        std::filesystem::create_directories(m_options.corpus, error);
        if (error)
            throw std::invalid_argument("cannot make the corpus folder '" + m_options.corpus +
                                        "': " + error.message());
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_options.corpus, error))
            if (entry.is_regular_file() && entry.path().extension() == ".hsim")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            std::ifstream in(path);
            std::vector<std::string> lines;
            std::string line;
            while (std::getline(in, line) && lines.size() < 10000)
                if (!line.empty() && line[0] != '#' && line.size() < maximumLineLength &&
                    parses(line))
                    lines.push_back(line);
            if (!lines.empty())
                m_corpus.push_back(std::move(lines));
        }
    }

    const FuzzOptions& m_options;
    Random m_random;
    std::vector<std::vector<std::string>> m_corpus;
    std::vector<bool> m_edges;
    std::size_t m_edgeCount = 0;
    std::uint64_t m_started = 0;
    std::uint64_t m_sessions = 0;
    std::uint64_t m_steps = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastProgress;
};

// One lane: a child of build A and, with a second build, one of B, each
// playing session after session until the campaign is over or a session
// wants a fresh child.
struct Lane {
    SessionChild sides[2];
    int count = 1;
    std::uint64_t number = 0;
    bool stopping = false;
};

void startNext(Campaign& campaign, Lane& lane, const std::vector<std::unique_ptr<Lane>>& lanes)
{
    // A child of another lane that ended in its session ends this epoch.
    if (lanes.size() > 1)
        for (const auto& other : lanes)
            for (int side = 0; side < other->count; ++side)
                if (other->sides[side].inFlight && childExited(other->sides[side].pid))
                    campaign.m_restart = true;
    if (lane.stopping || campaign.m_restart || !campaign.budgetLeft()) {
        for (int side = 0; side < lane.count; ++side)
            lane.sides[side].quit();
        return;
    }
    const Plan plan = campaign.nextPlan(lane.number);
    if (!lane.sides[0].send(plan))
        lane.sides[0].quit();
}

void playEpoch(const FuzzOptions& options, Campaign& campaign)
{
    const int count = options.againstModule || options.againstCompanionName ? 2 : 1;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<FuzzChildOptions> childOptions = {sideOptions(options, 0), sideOptions(options, 1)};
    std::vector<ChildRun> runs;
    for (unsigned job = 0; job < std::max(1U, options.jobs); ++job) {
        lanes.push_back(std::make_unique<Lane>());
        Lane& lane = *lanes.back();
        lane.count = count;
        for (int side = 0; side < count; ++side)
            describeModules(childOptions[static_cast<std::size_t>(side)], lane.sides[side]);
        lane.sides[0].onReady = [&campaign, &lane, &lanes](SessionChild&) {
            startNext(campaign, lane, lanes);
        };
        lane.sides[0].onSession = [&campaign, &lane, &lanes](SessionChild& a) {
            if (lane.count == 2) {
                std::vector<std::string> lines;
                for (const FuzzStep& step : a.played.steps)
                    lines.push_back(step.line);
                if (!lane.sides[1].send(fixedPlan(lines))) {
                    lane.stopping = true;
                    lane.sides[0].quit();
                }
                return;
            }
            std::vector<PlayedSession> sides;
            sides.push_back(std::move(a.played));
            if (!campaign.done(lane.number, std::move(sides)))
                campaign.m_restart = true;
            startNext(campaign, lane, lanes);
        };
        lane.sides[1].onSession = [&campaign, &lane, &lanes](SessionChild& b) {
            std::vector<PlayedSession> sides;
            sides.push_back(std::move(lane.sides[0].played));
            sides.push_back(std::move(b.played));
            if (!campaign.done(lane.number, std::move(sides)))
                campaign.m_restart = true;
            startNext(campaign, lane, lanes);
        };
    }
    for (auto& lane : lanes)
        for (int side = 0; side < count; ++side) {
            SessionChild& listener = lane->sides[side];
            const FuzzChildOptions& mine = childOptions[static_cast<std::size_t>(side)];
            const int plans = listener.plans.read;
            runs.push_back(
                {[&mine, plans](ChildChannel& channel) { return playPlans(mine, plans, channel); },
                 childSetup(options, listener), &listener});
        }
    campaign.m_restart = false;
    const std::vector<ChildEnding> endings = runInChildren(runs);
    std::size_t at = 0;
    for (auto& lane : lanes) {
        std::vector<PlayedSession> sides;
        bool cut = false;
        for (int side = 0; side < count; ++side) {
            SessionChild& child = lane->sides[side];
            PlayedSession played = std::move(child.played);
            if (child.inFlight && played.broken.empty()) {
                played.ending = endings[at];
                cut = true;
            }
            if (!played.broken.empty())
                cut = true;
            ++at;
            sides.push_back(std::move(played));
        }
        // A child that ended during a session: A's when A was in it, else B's
        // after A's whole session.
        if (cut) {
            if (!sides[0].ended && count == 2)
                sides.pop_back();
            campaign.done(lane->number, std::move(sides));
        }
    }
}

} // namespace

int fuzzModules(const FuzzOptions& options, std::ostream& out, std::ostream& err)
{
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInterrupt {};
    struct sigaction oldTerminate {};
    ::sigaction(SIGINT, &action, &oldInterrupt);
    ::sigaction(SIGTERM, &action, &oldTerminate);
    interrupted = 0;

    Campaign campaign(options);
    while (campaign.budgetLeft())
        playEpoch(options, campaign);
    if (!campaign.m_broken.empty()) {
        err << "host-sim: host-sim itself failed: " << shown(campaign.m_broken) << "\n";
    }
    if (options.progress)
        std::cerr << "\n";

    // Shrink and write each finding once; the same finding twice is one.
    std::set<std::string> tags;
    for (const Campaign::Raw& raw : campaign.m_raw) {
        if (!tags.insert(raw.finding.tag).second)
            continue;
        Shrinker shrinker(options, raw.finding);
        const std::size_t original = std::min(raw.finding.steps.size(), raw.finding.at + 1);
        Finding result = raw.finding;
        std::size_t trials = 0;
        if (shrinker.reproduces()) {
            shrinker.shrink();
            result = shrinker.best();
            trials = shrinker.trials();
        } else {
            result.what += interrupted ? " (not shrunk: interrupted)"
                                       : " (seen only after earlier sessions in the same "
                                         "process; not shrunk)";
        }
        const std::string path = findingPath(options, result);
        const ErrorLog log = keepErrorLog(options, result, path);
        writeFinding(options, result, path, log, original, trials, raw.session);
        campaign.m_written.push_back(path);
        err << "host-sim fuzz: " << shown(result.what) << "\n    written to " << path << "\n";
        if (!log.report.empty())
            err << "    the sanitizer's report: " << log.path << "\n";
    }
    campaign.progress(true);
    out << campaign.m_summary << "\n";
    ::sigaction(SIGINT, &oldInterrupt, nullptr);
    ::sigaction(SIGTERM, &oldTerminate, nullptr);
    if (!campaign.m_broken.empty())
        return code(ExitStatus::HostSimFailed);
    if (!campaign.m_written.empty())
        return 1;
    // Stopped from outside before it found anything: as a shell reports it.
    return interrupted > 1 ? 128 + interrupted : 0;
}

} // namespace HostSim
