// What a subcommand of host-sim is to the command line that starts it: an
// object that declares its own options on its CLI11 subcommand before the
// parse, and runs with host-sim's own options after it. The table of them,
// and the parse, are main()'s (commandline/CommandLine.h); each subcommand's
// glue lives in the folder of what it runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

namespace HostSim {

// host-sim's own options, given before or after the subcommand, as parsed.
struct MainOptions {
    std::string modulePath;   // --module, or the module of host-sim's build
    bool moduleGiven = false; // --module was given
    // --companion as given, then each as its name and path in the same order
    // (namedCompanion), then what `load companion as=NAME` loads for NAME:
    // the companion of host-sim's build as "companion", unless given.
    std::vector<std::string> companions;
    std::vector<std::pair<std::string, std::string>> namedCompanions;
    std::map<std::string, std::string> companionPaths;
    std::string trace; // --trace: empty, or "jsonl"
    bool interactive = false;
    bool quiet = false;
    std::string record; // --record's file, or empty
    double timeoutSeconds = 10.0;
    std::string program;     // how host-sim was started (argv[0])
    std::string hostLibrary; // the file name of the host library modules lie beside
};

// A companion given as NAME=PATH, or as a path alone, which is named
// "companion" (a '=' after a '/' belongs to the path).
std::pair<std::string, std::string> namedCompanion(const std::string& given);

class Subcommand {
public:
    virtual ~Subcommand() = default;
    // Declares the subcommand's options and arguments on `command`, bound to
    // this object, which outlives the parse.
    virtual void addOptions(CLI::App& command) = 0;
    // The modules given to the subcommand itself (validate's, diff's builds),
    // which the command line checks before anything runs, as it checks
    // --module's and --companion's.
    virtual std::vector<std::string> modulesGiven() const { return {}; }
    // Runs the subcommand and returns host-sim's exit status; throws
    // std::invalid_argument (or another std::exception) for bad input,
    // HostSimFailure for a failure of host-sim's own.
    virtual int run(const MainOptions& options) = 0;
};

template <class Command>
std::unique_ptr<Subcommand> makeSubcommand()
{
    return std::make_unique<Command>();
}

} // namespace HostSim
