/*
 * Runs the steps of one view session and reports each as a JSON line on the frames descriptor.
 * runViewSession() sends a ready frame, plays the script steps, then reads standard input line by
 * line until it ends. Trace and recording text collect in string buffers that are emptied into
 * each frame, so a frame carries only what came since the one before. The server matches answers
 * to lines by their source, so each line read and handed to the parser must produce exactly one
 * frame, even when it is blank or wrong.
 */
#include "view/ViewSession.h"

#include "language/Parser.h"
#include "record/Recorder.h"
#include "run/StepRunner.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "view/Snapshot.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>

namespace HostSim {

namespace {

// Takes what `buffer` holds and empties it.
std::string taken(std::ostringstream* buffer)
{
    // A buffer that was not supplied counts as empty, so callers need not check.
    if (buffer == nullptr)
        return {};
    std::string text = buffer->str();
    buffer->str({});
    // str() replaces the text but leaves the stream's error flags; these are reset here so that
    // later writes are not ignored.
    buffer->clear();
    return text;
}

// What the recorder wrote since last asked, also into --record's file, so
// that a session cut short keeps what it recorded.
std::string recordedNow(const ViewSessionOptions& options)
{
    // Taking the text empties the buffer, so the file and the frame must both be served from this
    // one copy; a second call would return nothing new.
    std::string text = taken(options.recorded);
    if (options.recordFile != nullptr && !text.empty()) {
        *options.recordFile << text;
        options.recordFile->flush();
    }
    return text;
}

// The presenter's JSON Lines, as an array of their records.
nlohmann::json traceRecords(const std::string& text)
{
    // Made an array explicitly, so a step without a trace gives [] and not null.
    nlohmann::json records = nlohmann::json::array();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            records.push_back(nlohmann::json::parse(line, nullptr, false));
    return records;
}

// Builds the frames and adds the session's current facts to each. It keeps references only, so the
// session and options must outlive it.
class Frames {
public:
    Frames(Session& session, const ViewSessionOptions& options)
        : m_session(session), m_options(options)
    {}

    void ready()
    {
        // Drops trace text from before the first step, which would otherwise appear as part of
        // that step. Recorded text from that time is sent, as the recording needs it.
        taken(m_options.trace);
        send({{"kind", "ready"}, {"recorded", recordedNow(m_options)}});
    }

    void step(int number, const std::string& source, const std::string& text, const Played& played)
    {
        send({{"kind", "step"},
              {"number", number},
              {"source", source},
              {"text", text},
              {"status", code(played.status)},
              {"message", played.message},
              {"trace", traceRecords(taken(m_options.trace))},
              {"recorded", recordedNow(m_options)}});
    }

private:
    void send(nlohmann::json frame)
    {
        // Taken when the frame is sent, after the step has run, so the state shows that step's
        // effect.
        frame["state"] = snapshot(m_session);
        // Text from a module may be any bytes: replaced, not thrown over.
        writeFrame(m_options.frames,
                   frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    Session& m_session;
    const ViewSessionOptions& m_options;
};

} // namespace

bool writeFrame(int fd, const std::string& text) noexcept
{
    try {
        const std::string line = text + "\n";
        std::size_t done = 0;
        // write() may take only part of a long line: if 4096 of 10000 bytes go out, the next round
        // starts at byte 4096. An interrupted call is repeated; a result of 0 counts as failure,
        // so the loop cannot spin.
        while (done < line.size()) {
            const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int runViewSession(Session& session, const std::vector<Step>& first,
                   const ViewSessionOptions& options)
{
    Frames frames(session, options);
    frames.ready();
    ExitStatus status = ExitStatus::Success;
    int number = 0;
    // A step that fails does not stop the ones after it; only the worst status is remembered.
    for (const Step& step : first) {
        const Played played = runStep(session, step, options.channel, options.recorder);
        status = worse(status, played.status);
        frames.step(++number, step.where(), step.text(), played);
    }
    std::string line;
    for (int lineNumber = 1;; ++lineNumber) {
        try {
            // False means the input has ended, the normal way out. An error in reading the line
            // itself ends the session as bad input, whereas an error in parsing it, below, is
            // reported in a frame and the session goes on.
            if (!readLine(std::cin, line, "view", lineNumber))
                break;
        } catch (const ParseError& error) {
            std::cerr << error.what() << '\n';
            return code(worse(status, ExitStatus::BadInput));
        }
        Played played;
        // Counts page lines alone, as the server does, while number also counts script steps:
        // after three of those, the first page line is step 4 with source "view:1".
        std::string source = "view:" + std::to_string(lineNumber);
        try {
            // A blank or comment line is no step, but the server waits for
            // a frame for every line it sent.
            if (auto step = parseLine(line, "view", lineNumber))
                played = runStep(session, *step, options.channel, options.recorder);
        } catch (const ParseError& error) {
            std::cerr << error.what() << '\n';
            played.status = ExitStatus::BadInput;
            played.message = error.what();
        } catch (const std::bad_alloc&) {
            played.status = ExitStatus::OutOfMemory;
            played.message = source + ": out of memory";
        }
        status = worse(status, played.status);
        frames.step(++number, source, line, played);
    }
    return code(status);
}

} // namespace HostSim
