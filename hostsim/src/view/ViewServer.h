// `host-sim view`: serves the browser view of one session on the loopback
// address until the page's "quit" or Ctrl-C.
//
// How the work divides: the session (ViewSession) runs every
// step through the command table in the supervised child and reports facts
// and the presenter's trace in frames; this server only checks requests
// (RequestGate), passes the page's lines to the session, keeps the frames of
// the current session and pushes each to the page as a server-sent event;
// the page (page/) draws the facts and turns pointer and keys into lines.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

struct ViewOptions {
    std::string address = "127.0.0.1";         // another only when the user asks
    int port = 0;                              // 0: any free port
    std::string program;                       // host-sim itself, to start sessions
    std::vector<std::string> sessionArguments; // after the program's path
    double stepTimeoutSeconds = 10.0;
    std::string record; // --record's file, or empty
};

// Serves until told to quit; returns the worst exit status of the sessions
// it ran (ExitStatus.h). Writes the URL, with its token, and any warning to
// `err`. Throws std::runtime_error when it cannot listen.
int serveView(const ViewOptions& options, std::ostream& err);

// The longest script line the page may send, in bytes.
inline constexpr std::size_t maximumViewLine = 4096;

} // namespace HostSim
