// One session of the browser view, as seen from its server: host-sim started
// again as a supervised session (`host-sim view --view-session ...`) that
// reads script lines on its standard input and answers each with a frame on
// descriptor 3 (ViewSession.h). Started through exec, so that the session
// begins in a process with one thread, whatever threads the server runs.
//
// Frames are handed to `onFrame` on a reader thread of this class, in order;
// the last is always {"kind": "ended"} with the session's exit status and,
// for a module that crashed or hung, what happened during which step.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace HostSim {

class SessionProcess {
public:
    // `arguments` follow the program's path ("--view-session", options and
    // scripts). Throws std::runtime_error when it cannot be started.
    SessionProcess(const std::string& program, const std::vector<std::string>& arguments,
                   std::function<void(nlohmann::json)> onFrame);
    // Ends the session as `end()` does and waits for it.
    ~SessionProcess();
    SessionProcess(const SessionProcess&) = delete;
    SessionProcess& operator=(const SessionProcess&) = delete;

    // Sends one script line (no line break in it); false once the session
    // has ended.
    bool send(const std::string& line);
    // Closes the session's input: it tears down as `-i` does at its end.
    void end();
    // Waits for the session to end and returns its exit status.
    int wait();

private:
    void read();

    pid_t m_pid = -1;
    int m_input = -1;  // our end of its standard input
    int m_frames = -1; // our end of its frame descriptor
    std::mutex m_inputLock;
    std::function<void(nlohmann::json)> m_onFrame;
    std::thread m_reader;
    int m_status = -1;
};

} // namespace HostSim
