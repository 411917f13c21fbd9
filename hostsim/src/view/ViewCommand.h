// `host-sim view` as the command line starts it: the server in the process
// the user started, and each session it serves in a host-sim of its own
// started with --view-session through the one child runner, supervised as
// `run` and `-i` are (ViewSession.h).
#pragma once

#include "session/Session.h"
#include "util/Subcommand.h"

#include <string>
#include <vector>

namespace HostSim {

class Step;

struct ViewCommandOptions {
    Session::Options session;
    std::vector<std::string> companionArguments; // --companion as given
    std::vector<std::string> scripts;            // played first
    std::string record;                          // --record's file, or empty
    double timeoutSeconds = 10.0;
    std::string address = "127.0.0.1";
    int port = 0;
};

// The server: prints the URL and serves until quit; returns the worst status
// of its sessions.
int serveViewCommand(const ViewCommandOptions& options);

// One session, in the process the server started: `steps` are the scripts'
// steps, then the lines of standard input; frames go over the channel the
// server handed it.
int runViewSessionCommand(const ViewCommandOptions& options, const std::vector<Step>& steps);

// The subcommand: reads the scripts first, then serves, or (--view-session)
// plays the one session the server started this process for.
class ViewCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    int run(const MainOptions& options) override;

private:
    ViewCommandOptions m_viewing;
    bool m_viewSession = false;
};

} // namespace HostSim
