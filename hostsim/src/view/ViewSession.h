// One session of the browser view, on both sides of the one child runner.
//
// The session's side (runViewSession), in the supervised child: the page's
// steps arrive as script lines on standard input, one a line; each runs
// through the command table with its step channel and recorder exactly as at
// the `-i` prompt, and after each one the child reports a frame on its
// channel: the step, how it ended, the trace's records of it (handed over by
// the session's presenter as values, never printed and read back), what the
// recorder wrote for it and a snapshot of the session's facts.
//
// The server's side (ViewSessionRunner): host-sim started again as that
// child (`host-sim view --view-session ...`, through exec so that it begins
// with one thread whatever threads the server runs), supervised as `run` and
// `-i` are: the same framed, nonce-keyed channel, the same count of steps and
// the same checks of how the child ended. The parent takes a frame only
// where a step of its own count ended, one for each, and only for the line
// it sent there; it names the step itself, writes --record's file from the
// frames it took, and words the session's end itself: a frame the module made
// up is garbage that stops the session, and the page never shows a status the
// parent did not see. A module that reads the nonce from its memory can still
// forge a frame for a step the parent counted; only a sandbox stops that.
#pragma once

#include "record/RecordingFile.h"
#include "report/Presenter.h"
#include "util/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace HostSim {

class Recorder;
class Session;
class StepChannel;
class Step;

// The sink of the session's presenter: the trace's records of each step, kept
// as JSON values until a frame carries them.
class FrameTrace final : public ReportSink {
public:
    void step(const StepReport& report) override;
    bool wantsSources() const override { return true; }
    // The records handed over since the last call, as an array.
    nlohmann::json take();

private:
    nlohmann::json m_records = nlohmann::json::array();
};

struct ViewSessionOptions {
    StepChannel* channel = nullptr;         // marks the steps and carries the frames
    Recorder* recorder = nullptr;           // records every step
    FrameTrace* trace = nullptr;            // the sink of the session's presenter
    std::ostringstream* recorded = nullptr; // where the recorder writes
};

// Plays `first` (the script files given on the command line), then the lines
// read from standard input until its end. Every line is a step the parent
// counts, also a blank or bad one. Returns the worst status, as
// runInteractive does.
int runViewSession(Session& session, const std::vector<Step>& first,
                   const ViewSessionOptions& options);

// How the server starts its sessions.
struct ViewSessionSetup {
    std::string program;                // host-sim itself
    std::vector<std::string> arguments; // after its path: "--view-session", options, scripts
    double stepTimeoutSeconds = 10.0;
    std::string record; // --record's file, written here from the frames taken; or empty
};

class ViewSessionRunner {
public:
    // Starts the session. Frames are handed to `onFrame` on a thread of this
    // class, in order; the last is always {"kind": "ended"} with the
    // session's exit status, what the parent saw happen ("message") and the
    // line that ends a recording cut short ("recorded"). Throws
    // std::runtime_error when it cannot be started.
    ViewSessionRunner(const ViewSessionSetup& setup, std::function<void(nlohmann::json)> onFrame);
    // Ends the session as `end()` does and waits for it.
    ~ViewSessionRunner();
    ViewSessionRunner(const ViewSessionRunner&) = delete;
    ViewSessionRunner& operator=(const ViewSessionRunner&) = delete;

    // Sends one script line (no line break in it); false once the session
    // has ended.
    bool send(const std::string& line);
    // Closes the session's input: it tears down as `-i` does at its end.
    void end();
    // Waits for the session to end and returns its exit status.
    int wait();

private:
    void supervise();
    bool take(const std::string& report, std::size_t ended, bool running, const std::string& where,
              const std::string& text);

    ViewSessionSetup m_setup;
    std::function<void(nlohmann::json)> m_onFrame;
    UniqueFd m_lines;               // our end of its standard input
    UniqueFd m_theirLines;          // its end, until it started
    std::mutex m_lock;              // guards m_lines and m_sent
    std::deque<std::string> m_sent; // lines sent that no frame answered yet
    int m_linesSent = 0;
    // The parent's count: frames taken, lines answered.
    bool m_ready = false;
    std::size_t m_steps = 0;
    int m_answered = 0;
    std::optional<RecordingFile> m_recording; // --record's file
    int m_status = -1;
    std::thread m_thread;
};

} // namespace HostSim
