// host-sim: a stand-in for the host application. It loads add-in modules by
// path, as the host's add-in manager does, and drives them:
//   host-sim                 the default session (one radius edit, load to unload)
//   host-sim run FILE...     scripts in the command language (`host-sim -i`, `help`)
//   host-sim -i              the same commands at a prompt
//   host-sim validate MODULE conformance checks for any add-in module
// Exit status: 0 success, 1 a failed expect or check, 2 bad input.
#include "InstallLayout.h"
#include "Interactive.h"
#include "Script.h"
#include "Session.h"
#include "Validator.h"
#include "Version.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

int playScripts(HostSim::Session& session, const std::vector<std::string>& files)
{
    // Every file parses before anything runs, so a typo costs no half-run session.
    std::vector<HostSim::Step> steps;
    for (const std::string& file : files) {
        std::ifstream in(file);
        if (!in)
            throw std::runtime_error("cannot read script '" + file + "'");
        auto parsed = HostSim::parseScript(in, file);
        steps.insert(steps.end(), parsed.begin(), parsed.end());
    }
    return HostSim::runSteps(session, steps);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"host-sim: loads add-in modules the way the host's add-in manager does and "
                 "drives them. Without a subcommand it plays the default session."};
    app.set_version_flag("--version", HostSim::versionText());

    HostSim::Session::Options options;
    options.modulePath = HostSim::moduleBeside(HOSTSIM_HOST_LIBRARY, HOSTSIM_MODULE);
    std::vector<std::string> companions;
    std::string trace;
    bool interactive = false;
    bool quiet = false;
    app.add_option("--module", options.modulePath, "the module that `load module` loads")
        ->capture_default_str();
    app.add_option("--companion", companions,
                   "[NAME=]PATH: the companion module that `load companion as=NAME` loads "
                   "(NAME defaults to companion; may be given again for others)");
    app.add_option("--trace", trace,
                   "write the host journal to standard output instead of "
                   "the narration (jsonl: one JSON object a line)")
        ->check(CLI::IsMember({"jsonl"}));
    app.add_flag("-i,--interactive", interactive, "read commands at a prompt");
    app.add_flag("-q,--quiet", quiet, "no narration, only errors and failed expects");

    CLI::App* run = app.add_subcommand("run", "run script files (commands as at the prompt)");
    std::vector<std::string> scripts;
    run->add_option("FILE", scripts, "script files, run in order in one session")->required();

    CLI::App* validate = app.add_subcommand("validate", "check that a module is a well-behaved "
                                                        "add-in module");
    HostSim::ValidateOptions validation;
    validate->add_option("MODULE", validation.modulePath, "the module's path")->required();
    validate->add_option("--repeat", validation.rounds, "rounds of load, check, unload")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    validate
        ->add_option("--timeout", validation.timeoutSeconds,
                     "seconds a check may take before it counts as hung")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }

    options.companionPaths["companion"] =
        HostSim::moduleBeside(HOSTSIM_HOST_LIBRARY, HOSTSIM_COMPANION);
    for (const std::string& given : companions) {
        // NAME=PATH, or a path alone (a '=' after a '/' belongs to the path).
        const auto equals = given.find('=');
        if (equals != std::string::npos && equals > 0 &&
            given.rfind('/', equals) == std::string::npos)
            options.companionPaths[given.substr(0, equals)] = given.substr(equals + 1);
        else
            options.companionPaths["companion"] = given;
    }

    try {
        if (*validate)
            return HostSim::validateModule(validation, std::cout);

        const auto mode = trace == "jsonl" ? HostSim::Presenter::Mode::Trace
                          : quiet          ? HostSim::Presenter::Mode::Quiet
                                           : HostSim::Presenter::Mode::Narration;
        HostSim::Presenter presenter(mode, interactive, std::cout);
        HostSim::Session session(options, presenter);
        if (interactive)
            return HostSim::runInteractive(session);
        if (*run)
            return playScripts(session, scripts);
        if (mode == HostSim::Presenter::Mode::Narration)
            std::cout
                << "host-sim: the default session (host-sim --help shows what else it does)\n";
        std::istringstream script(HostSim::defaultSessionScript);
        return HostSim::runSteps(session, HostSim::parseScript(script, "default-session"));
    } catch (const std::exception& error) {
        std::cerr << "host-sim: " << error.what() << '\n';
        return 2;
    }
}
