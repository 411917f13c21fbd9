/*
 * Plays one browser-view session from both ends: a loop in the child turns each input line into a
 * step and a JSON frame, and a thread in the server supervises that child and passes on the frames
 * it accepts. A line goes from send() through the pipe to the child's loop; its frame returns
 * through the supervision's report callback to take(), which matches it with the oldest unanswered
 * line before the handler sees it. The pipe's write end and the queue of sent lines are shared
 * between threads under one lock, while the frame counts belong to the supervising thread.
 */
#include "view/ViewSession.h"

#include "child/Supervisor.h"
#include "language/Parser.h"
#include "record/Recorder.h"
#include "record/RecordingFile.h"
#include "report/TraceRecords.h"
#include "run/StepRunner.h"
#include "session/CommandTable.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/HostSimFailure.h"
#include "util/Text.h"
#include "view/Snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace HostSim {

namespace {

// Takes what `buffer` holds and empties it.
std::string taken(std::ostringstream* buffer)
{
    // Without a buffer the frame still has its "recorded" field, as an empty string.
    if (buffer == nullptr)
        return {};
    std::string text = buffer->str();
    buffer->str({});
    // Resets only the stream's state flags; the text itself went with str({}).
    buffer->clear();
    return text;
}

// Keeps references, so the session and the options must outlive it. The channel and the trace must
// be set; only the recorder's buffer may be null.
class Frames {
public:
    Frames(Session& session, const ViewSessionOptions& options)
        : m_session(session), m_options(options)
    {}

    void ready()
    {
        // Drops records gathered before the first step, so that they do not turn up in that step's
        // frame.
        m_options.trace->take();
        send({{"kind", "ready"}, {"recorded", taken(m_options.recorded)}});
    }

    // The parent names the step and numbers it; the rest is this side's.
    void step(const Played& played)
    {
        send({{"kind", "step"},
              {"status", code(played.status)},
              {"message", played.message},
              {"trace", m_options.trace->take()},
              {"recorded", taken(m_options.recorded)}});
    }

private:
    void send(nlohmann::json frame)
    {
        // Taken when the frame is sent, after the step has run, so the page gets the facts as the
        // step left them.
        frame["state"] = snapshot(m_session);
        // Text from a module may be any bytes: replaced, not thrown over.
        m_options.channel->report(
            frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    Session& m_session;
    const ViewSessionOptions& m_options;
};

// A line that is no step (blank, a comment, one that does not parse) is a
// step for the parent all the same: it waits for a frame for every line.
void markNoStep(StepChannel& channel, const std::string& source, const std::string& line)
{
    channel.begin(source, line);
    channel.end();
}

} // namespace

void FrameTrace::step(const StepReport& report)
{
    forEachTraceRecord<nlohmann::json>(
        report, [this](nlohmann::json record) { m_records.push_back(std::move(record)); });
}

// Leaves an empty array behind, not a null value, so a step without records still sends a list.
nlohmann::json FrameTrace::take() { return std::exchange(m_records, nlohmann::json::array()); }

int runViewSession(Session& session, const std::vector<Step>& first,
                   const ViewSessionOptions& options)
{
    Frames frames(session, options);
    // Must come before any step: take() refuses step frames until it has seen this one, and
    // refuses this one once a step has ended.
    frames.ready();
    ExitStatus status = ExitStatus::Success;
    for (const Step& step : first) {
        const Played played = runStep(session, step, options.channel, options.recorder);
        status = worse(status, played.status);
        frames.step(played);
    }
    std::string line;
    // Counts every line read, blank ones too, because the parent numbers its sent lines the same
    // way: after two answers it expects "view:3".
    for (int lineNumber = 1;; ++lineNumber) {
        try {
            if (!readLine(std::cin, line, "view", lineNumber))
                break;
        } catch (const ParseError& error) {
            std::cerr << error.what() << '\n';
            // A line that cannot be read ends the session with no frame of its own.
            return code(worse(status, ExitStatus::BadInput));
        }
        Played played;
        const std::string source = "view:" + std::to_string(lineNumber);
        try {
            if (auto step = parseLine(commandTable(), line, "view", lineNumber))
                played = runStep(session, *step, options.channel, options.recorder);
            else
                markNoStep(*options.channel, source, line);
        } catch (const ParseError& error) {
            std::cerr << error.what() << '\n';
            markNoStep(*options.channel, source, line);
            played.status = ExitStatus::BadInput;
            played.message = error.what();
        } catch (const std::bad_alloc&) {
            played.status = ExitStatus::OutOfMemory;
            played.message = source + ": out of memory";
        }
        status = worse(status, played.status);
        frames.step(played);
    }
    return code(status);
}

// ---- the server's side ------------------------------------------------------

ViewSessionRunner::ViewSessionRunner(const ViewSessionSetup& setup,
                                     std::function<void(nlohmann::json)> onFrame)
    : m_setup(setup), m_onFrame(std::move(onFrame))
{
    int lines[2];
    // Both ends close on exec: a copy of the write end inherited by another child would keep this
    // session from seeing the end of its input.
    if (::pipe2(lines, O_CLOEXEC) != 0)
        throw HostSimFailure("pipe2 (the view session's lines)", errno);
    m_theirLines.reset(lines[0]);
    m_lines.reset(lines[1]);
    // Started once both ends are in place, since supervise() uses m_theirLines without the lock.
    m_thread = std::thread([this] { supervise(); });
}

ViewSessionRunner::~ViewSessionRunner()
{
    // Has to precede the wait: the child's loop reads until its input closes, so joining first
    // could block forever.
    end();
    wait();
}

bool ViewSessionRunner::send(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_lines)
        return false;
    // Queued under the same lock as the write, so the queue and the pipe hold the lines in the
    // same order and take() finds each line its frame answers.
    m_sent.push_back(line);
    ++m_linesSent;
    // A failure is the session's end (the server ignores SIGPIPE).
    return m_lines.writeAll(line + "\n") == 0;
}

void ViewSessionRunner::end()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // Lines already in the pipe can still be read; the child meets the end of input after them.
    m_lines.reset();
}

int ViewSessionRunner::wait()
{
    // A second call skips the join and returns the same status. Not to be called from the frame
    // handler, which runs on this very thread.
    if (m_thread.joinable())
        m_thread.join();
    return m_status;
}

// On the runner's thread, as each report comes: a frame of a kind the
// session sends, in its place, or nothing.
bool ViewSessionRunner::take(const std::string& report, std::size_t ended, bool running,
                             const std::string& where, const std::string& text)
{
    // Malformed text gives a discarded value instead of an exception, and the is_object() test
    // then refuses it.
    nlohmann::json frame = nlohmann::json::parse(report, nullptr, false);
    if (!frame.is_object() || !frame.contains("kind") || !frame["kind"].is_string())
        return false;
    const std::string kind = frame["kind"];
    if (kind == "ready") {
        if (m_ready || ended != 0 || running)
            return false;
        m_ready = true;
    } else if (kind == "step") {
        // One frame for each step that ended, after its end.
        if (!m_ready || running || ended != m_steps + 1 || !frame.contains("status") ||
            !frame["status"].is_number_integer())
            return false;
        const int status = frame["status"];
        // Takes these two as the ends of the status range; a status added outside them would have
        // its frames refused.
        if (status < code(ExitStatus::Success) || status > code(ExitStatus::HostSimFailed))
            return false;
        std::string line = text;
        const std::string page = "view:" + std::to_string(m_answered + 1);
        if (where.rfind("view:", 0) == 0) {
            // The page's next line, as this side sent it.
            const std::lock_guard<std::mutex> lock(m_lock);
            if (where != page || m_sent.empty() || shown(m_sent.front()) != text)
                return false;
            // The page gets the line as it was sent, not the shown() form used for the comparison.
            line = m_sent.front();
            m_sent.pop_front();
            ++m_answered;
        } else if (m_answered != 0) {
            // The scripts' steps come before the page's lines.
            return false;
        }
        // With two steps taken, a frame needs an ended count of 3; a second frame for that step
        // then finds m_steps at 3 and is refused.
        ++m_steps;
        // These three overwrite any fields of the same names in the child's report.
        frame["number"] = m_steps;
        frame["source"] = where;
        frame["text"] = line;
    } else {
        return false;
    }
    // Reached only by accepted frames, so a refused one leaves nothing in the recording.
    if (m_recording && frame.contains("recorded") && frame["recorded"].is_string()) {
        m_recording->stream() << frame["recorded"].get<std::string>();
        m_recording->stream().flush();
    }
    m_onFrame(std::move(frame));
    return true;
}

void ViewSessionRunner::supervise()
{
    std::ostringstream said;
    std::string cut;
    // Stands if a HostSimFailure comes before superviseSession returns, as that handler sets no
    // status.
    int status = code(ExitStatus::HostSimFailed);
    try {
        // Each session the page starts records anew.
        if (!m_setup.record.empty())
            m_recording.emplace(m_setup.record);
        SuperviseOptions supervision;
        supervision.stepTimeoutSeconds = m_setup.stepTimeoutSeconds;
        supervision.standardInput = m_theirLines.get();
        supervision.passSignals = false;
        supervision.program = {m_setup.program};
        supervision.program.insert(supervision.program.end(), m_setup.arguments.begin(),
                                   m_setup.arguments.end());
        supervision.report = [this](const std::string& report, const StepsSeen& seen) {
            return take(report, seen.ended, seen.running, seen.where, seen.text);
        };
        // A session cut short ends its recording, the page's too, with the
        // line that makes a replay stop there and fail.
        supervision.cut = [&](const std::string& during, const std::string& how) {
            cut = cutLine(during, how) + "\n";
            if (m_recording)
                m_recording->markCut(during, how);
        };
        status = superviseSession(nullptr, supervision, said);
        if (m_recording) {
            try {
                m_recording->commit();
            } catch (const std::runtime_error& error) {
                said << "host-sim: " << error.what() << '\n';
                // Only these two give way to the failed recording; any other status is kept.
                if (status == code(ExitStatus::Success) || status == code(ExitStatus::Failed))
                    status = code(ExitStatus::HostSimFailed);
            }
        }
    } catch (const HostSimFailure& failure) {
        said << "host-sim: host-sim itself failed: " << failure.what() << '\n';
    } catch (const std::exception& error) {
        said << "host-sim: " << error.what() << '\n';
        status = code(ExitStatus::BadInput);
    }
    m_theirLines.reset();
    // From here send() returns false, also when the child ended by itself.
    end();
    std::string message = said.str();
    std::cerr << message;
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    m_status = status;
    // Sent before the thread ends, so wait() returns only after the handler has had this frame.
    // "recorded" is empty unless the session was cut short.
    m_onFrame({{"kind", "ended"}, {"status", status}, {"message", message}, {"recorded", cut}});
}

} // namespace HostSim
