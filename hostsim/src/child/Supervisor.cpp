#include "child/Supervisor.h"

#include "child/Endings.h"
#include "util/HostSimFailure.h"
#include "util/Numbers.h"
#include "util/StandardOutput.h"
#include "util/Text.h"
#include "util/Threads.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

namespace HostSim {

namespace {

constexpr const char* sessionEndWhere = "end of session";
constexpr const char* sessionEndText = "end the command, unload the modules";

} // namespace

StepChannel::StepChannel(ChildChannel& channel, std::size_t steps) noexcept
    : m_channel(channel), m_progress(channel.progress()), m_sessionEnd(steps)
{}

// A script's marks are numbers in the progress block; the prompt's marks and
// every message are one frame each: "B\t<where>\t<text>", "E", "W\t<text>",
// "F\t<status>".
void StepChannel::begin(std::size_t index) noexcept
{
    if (m_progress != nullptr)
        m_progress->begin(index);
}

void StepChannel::begin(const std::string& where, const std::string& text) noexcept
{
    try {
        m_channel.send("B\t" + where + "\t" + shown(text));
    } catch (...) {
        // Out of memory: the parent only loses the step's name.
        m_channel.send("B\t?\t?");
    }
}

void StepChannel::beginSessionEnd() noexcept
{
    if (m_progress != nullptr)
        m_progress->begin(m_sessionEnd);
    else
        begin(sessionEndWhere, sessionEndText);
}

void StepChannel::end() noexcept
{
    // A module that closes or replaces the channel is its last writer (the
    // child starts only once the parent let go of its copy), so the kernel
    // stops the child right there, in its step, and the parent says so.
    if (m_progress != nullptr) {
        m_progress->end();
    } else {
        m_channel.send("E");
    }
}

void StepChannel::warn(const std::string& text) noexcept
{
    try {
        m_channel.send("W\t" + shown(text));
    } catch (...) {
        // Out of memory: the crash, if it comes, is told without the warning.
    }
}

void StepChannel::finish(int status) noexcept
{
    char line[32];
    const int length = std::snprintf(line, sizeof line, "F\t%d", status);
    if (length > 0)
        m_channel.send(std::string(line, static_cast<std::size_t>(length)));
}

void StepChannel::report(const std::string& text) noexcept
{
    try {
        m_channel.send("V\t" + text);
    } catch (...) {
        // Out of memory: the parent misses this report, and says so.
    }
}

namespace {

// The session in the child: its errors reported as a step's are, its status
// sent last.
int runSession(const std::function<int(StepChannel&)>& session, StepChannel& steps)
{
    int status = code(ExitStatus::BadInput);
    try {
        status = session(steps);
    } catch (const std::bad_alloc&) {
        std::cerr << "host-sim: out of memory\n";
        status = code(ExitStatus::OutOfMemory);
    } catch (const HostSimFailure& failure) {
        std::cerr << "host-sim: host-sim itself failed: " << shown(failure.what()) << '\n';
        status = code(ExitStatus::HostSimFailed);
    } catch (const std::exception& error) {
        std::cerr << "host-sim: " << shown(error.what()) << '\n';
    } catch (...) {
        std::cerr << "host-sim: an exception that is not a std::exception\n";
    }
    // What the session could not write to standard output is the session's
    // to say, before its status goes to the parent.
    status = finishStandardOutput(status, std::cerr);
    steps.finish(status);
    // Static destructors and the leak check run as in any process; what
    // they do is reported like a step's.
    return status;
}

} // namespace

int continueSupervisedSession(const std::function<int(StepChannel&)>& session)
{
    const std::unique_ptr<ChildChannel> channel = takeOverChannel();
    if (!channel)
        throw std::invalid_argument("this session was started without its channel: it is "
                                    "host-sim's own way to start a session, not for use alone");
    markOwnThreads();
    StepChannel steps(*channel);
    return runSession(session, steps);
}

namespace {

// The parent's count of the marks: one step at a time, each begun, then
// ended; the session's status last, and nothing after it. A script's marks
// come as the progress the child published, a prompt's as frames.
class Marks : public ChildListener {
public:
    Marks(const std::optional<ScriptSteps>& script,
          const std::function<bool(const std::string&, const StepsSeen&)>& report)
        : m_script(script), m_report(report)
    {}

    bool take(const std::string& payload) override
    {
        if (reported)
            return false;
        if (payload.rfind("V\t", 0) == 0)
            return m_report && m_report(payload.substr(2), StepsSeen{ended, running, where, text});
        if (payload.rfind("B\t", 0) == 0 && !running && !m_script) {
            const auto tab = payload.find('\t', 2);
            if (tab == std::string::npos)
                return false;
            running = true;
            begunAny = true;
            where = payload.substr(2, tab - 2);
            text = payload.substr(tab + 1);
            return true;
        }
        if (payload == "E" && running && !m_script) {
            running = false;
            ++ended;
            lastWhere = where;
            lastText = text;
            return true;
        }
        if (payload.rfind("W\t", 0) == 0 && running) {
            warning = "step " + where + " (" + text + ") warned that " + payload.substr(2);
            return true;
        }
        if (payload.rfind("F\t", 0) == 0 && !running) {
            const std::string number = payload.substr(2);
            if (number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                return false;
            reported = std::atoi(number.c_str());
            return true;
        }
        return false;
    }

    // A script's step begun or ended: named here, from the parent's own
    // copy of the script.
    bool progressed(ChildProgress::Seen now) override
    {
        if (reported || !m_script)
            return false;
        begunAny = begunAny || now.begun != 0;
        if (now.begun != m_named) {
            name(now.begun - 1, where, text);
            m_named = now.begun;
        }
        running = now.running();
        if (now.ended != 0 && now.ended != m_lastNamed) {
            if (now.ended == now.begun) {
                lastWhere = where;
                lastText = text;
            } else {
                name(now.ended - 1, lastWhere, lastText);
            }
            m_lastNamed = now.ended;
        }
        // Steps run in order, so the last one ended says how many did.
        ended = now.ended;
        return true;
    }

    // A step runs, or the child's exit after the session's end.
    bool timing() const override { return running || reported.has_value(); }

    std::string during() const
    {
        if (running)
            return "during step " + where + " (" + text + ")";
        return reported ? "after the session ended (at exit)" : "between steps";
    }

    // Where a session cut short stopped.
    std::string stoppedAt() const
    {
        if (running)
            return during();
        return ended != 0 ? "after step " + lastWhere + " (" + lastText + ")"
                          : std::string("before the first step");
    }

    bool running = false;
    bool begunAny = false; // a step began: module code may have run since
    std::string where, text;
    std::string lastWhere, lastText; // the last step that ended
    std::string warning;             // the last step's warning of what may end the module later
    std::size_t ended = 0;
    std::optional<int> reported;

private:
    // The script's step `index`, or the session's end after its steps.
    void name(std::size_t index, std::string& stepWhere, std::string& stepText) const
    {
        if (index < m_script->count) {
            m_script->name(index, stepWhere, stepText);
        } else {
            stepWhere = sessionEndWhere;
            stepText = sessionEndText;
        }
    }

    const std::optional<ScriptSteps>& m_script;
    const std::function<bool(const std::string&, const StepsSeen&)>& m_report;
    std::uint32_t m_named = 0;     // the step `where` and `text` name, plus one
    std::uint32_t m_lastNamed = 0; // the step `lastWhere` and `lastText` name, plus one
};

} // namespace

int superviseSession(const std::function<int(StepChannel&)>& session,
                     const SuperviseOptions& options, std::ostream& err)
{
    ChildSetup setup;
    setup.keepStandardInput = options.readsStandardInput;
    // A prompt at a terminal reads it in the terminal's process group.
    setup.ownGroup = !(options.readsStandardInput && ::isatty(STDIN_FILENO) != 0);
    setup.closeEveryDescriptor = false; // it writes what host-sim opened (a recording)
    setup.keep = options.keepDescriptors;
    setup.standardInput = options.standardInput;
    setup.keyboardToChild = options.passSignals;
    setup.endingSignalsToChild = options.passSignals;
    setup.exitHandlers = true;
    // A program of its own starts with nothing of this process's open.
    if (!options.program.empty()) {
        setup.closeEveryDescriptor = true;
        setup.execs = true;
    }
    setup.maximumPayload = 16u << 20; // a step's line, however long
    setup.timeoutSeconds = options.stepTimeoutSeconds;
    setup.progressSteps = options.script ? options.script->count + 1 : 0;
    const auto body = [&session, &options](ChildChannel& channel) {
        if (!options.program.empty()) {
            channel.execWithChannel(options.program.front(),
                                    {options.program.begin() + 1, options.program.end()});
            return 127;
        }
        // Not before the exec above: a thread in the child of a process
        // that runs several (the view's server) is not safe before it.
        markOwnThreads();
        StepChannel steps(channel, options.script ? options.script->count : 0);
        return runSession(session, steps);
    };
    Marks marks(options.script, options.report);
    const ChildEnding ending = runInChild(body, setup, marks);
    if (ending.leftovers != 0)
        err << "host-sim: the module left " << ending.leftovers
            << (ending.leftovers == 1 ? " process" : " processes") << " running; host-sim ended "
            << (ending.leftovers == 1 ? "it" : "them") << '\n';

    // The session ended in order only when it reported its status.
    const auto cut = [&](const std::string& how) {
        if (options.cut && !marks.reported)
            options.cut(marks.stoppedAt(), how);
    };
    if (ending.kind == ChildEnding::Signalled) {
        const int signal = ending.signal;
        // Whoever read standard output stopped reading (host-sim | head):
        // end quietly, as any tool in a pipeline does.
        if (signal == SIGPIPE) {
            cut("standard output was closed (" + signalText(signal, false) + ")");
            return 128 + signal;
        }
        if (signal == SIGINT || signal == SIGQUIT || signal == ending.passedSignal) {
            if (marks.running)
                err << "host-sim: interrupted during step " << marks.where << " (" << marks.text
                    << ")\n";
            cut("interrupted by " + signalText(signal, false));
            return 128 + signal;
        }
    }
    if (ending.kind == ChildEnding::Exited && marks.reported && *marks.reported == ending.status) {
        const int exited = ending.status;
        // A session that ran every step marked each one's end.
        const bool ranAll =
            exited == code(ExitStatus::Success) || exited == code(ExitStatus::Failed);
        if (!ranAll || !options.script || marks.ended == options.script->count + 1)
            return exited;
        err << "host-sim: the module ended the session early: " << marks.ended << " of "
            << options.script->count + 1 << " steps ended (the session's own status was " << exited
            << ")\n";
        if (options.cut)
            options.cut(marks.stoppedAt(), "the module ended the session early");
        return code(ExitStatus::ModuleEnded);
    }
    // A program the session went on in runs host-sim's own start before its
    // first step, and nothing of a module (modules load in steps): however
    // it ended before then, that was host-sim's doing, said in the program's
    // own message above.
    if (!options.program.empty() && !marks.begunAny && !marks.reported &&
        ending.kind != ChildEnding::HostSimFailed) {
        err << "host-sim: host-sim itself failed before the first step ("
            << describeEnding(ending, "the session's process") << ")\n";
        cut("host-sim itself failed before the first step");
        return code(ExitStatus::HostSimFailed);
    }
    // The threads that ran as it hung are named with the advice about them:
    // a thread left running is the commonest cause of a hung unload.
    const std::string threads = hungThreadsText(ending);
    const std::string line = describeSessionEnding(
        ending, ending.kind == ChildEnding::HostSimFailed && !marks.begunAny && !marks.reported
                    ? "before the first step"
                    : marks.during());
    err << "host-sim: " << line
        << (ending.kind == ChildEnding::Exited && marks.reported
                ? " (the session's own status was " + std::to_string(*marks.reported) + ")"
                : std::string())
        << ((ending.kind == ChildEnding::Exited || ending.kind == ChildEnding::Signalled) &&
                    !marks.warning.empty()
                ? "; earlier, " + marks.warning
                : std::string())
        << (threads.empty() ? std::string() : "; " + threads + "; fix: " + threadsLeftRunningFix())
        << '\n';
    switch (ending.kind) {
    case ChildEnding::Signalled:
        cut("the module crashed: " + signalText(ending.signal, ending.coreDumped));
        break;
    case ChildEnding::TimedOut:
        cut("the module hung: no end after " + formatNumber(ending.timeoutSeconds) +
            " s (--timeout)" + (threads.empty() ? std::string() : "; " + threads));
        break;
    case ChildEnding::Exited:
        cut("the module ended the process with exit status " + std::to_string(ending.status));
        break;
    case ChildEnding::Garbage:
    case ChildEnding::CutOff:
    case ChildEnding::HostSimFailed:
        cut(line);
        break;
    }
    if (ending.kind == ChildEnding::HostSimFailed)
        return code(ExitStatus::HostSimFailed);
    if (ending.kind == ChildEnding::Exited && ending.passedSignal != 0)
        return 128 + ending.passedSignal;
    return code(ExitStatus::ModuleEnded);
}

} // namespace HostSim
