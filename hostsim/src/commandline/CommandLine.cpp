#include "commandline/CommandLine.h"

#include "child/ChildProcess.h"
#include "commandline/HelpCommand.h"
#include "language/Help.h"
#include "session/CommandTable.h"
#include "util/ExitStatus.h"
#include "util/HostSimFailure.h"
#include "util/InstallLayout.h"
#include "util/Numbers.h"
#include "util/StandardInput.h"
#include "util/Suggest.h"
#include "util/Text.h"
#include "util/Version.h"
#include "validate/SanitizerRuntime.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace HostSim {

namespace {

// The long names of `app`'s options and those of its subcommands, for "did
// you mean".
std::vector<std::string> optionNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* each : {&app}) {
        for (const CLI::Option* option : each->get_options())
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
        for (const CLI::App* sub : each->get_subcommands({}))
            for (const CLI::Option* option : sub->get_options())
                for (const std::string& name : option->get_lnames())
                    names.push_back("--" + name);
    }
    return names;
}

// What CLI11 calls "not expected", said as a user wants to hear it: the first
// word that is no subcommand or option, with the nearest valid one.
std::string unexpectedArgument(const CLI::App& app, int argc, char** argv)
{
    const std::vector<std::string> extras = app.remaining();
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (std::find(extras.begin(), extras.end(), word) == extras.end())
            continue;
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            return "unknown option '" + shown(name) + "'" + didYouMean(name, optionNames(app));
        }
        // A word after a subcommand that takes none, or one that names none.
        const bool subcommandGiven = !app.get_subcommands().empty();
        return subcommandGiven ? "unexpected '" + shown(word) + "'"
                               : "unknown subcommand '" + shown(word) + "'" +
                                     didYouMean(word, subcommandNames(app));
    }
    return "unexpected arguments";
}

// The least --timeout: below it, starting a process and loading a library
// alone can take longer, and a good module would count as hung.
constexpr double minimumTimeoutSeconds = 0.01;

// A CLI11 check for a bounded number of seconds, not below the least time-out.
CLI::Validator timeoutSecondsCheck()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                const double seconds = parsePositive(text, maximumTimeoutSeconds);
                if (seconds < minimumTimeoutSeconds)
                    return "'" + shown(text) + "' is less than " +
                           formatNumber(minimumTimeoutSeconds) +
                           " s, the least time-out: a shorter one would count a good module as "
                           "hung";
                return {};
            } catch (const std::invalid_argument& error) {
                return std::string(error.what()) + " (seconds, more than 0, at most " +
                       formatNumber(maximumTimeoutSeconds) + ")";
            }
        },
        "SECONDS");
}

std::string usageFooter()
{
    return "\nScript commands (host-sim help COMMAND shows one; the same at the prompt):\n" +
           helpText(commandTable()) + "\n" + exitStatusHelp();
}

void addMainOptions(CLI::App& app, MainOptions& options)
{
    app.add_option("--module", options.modulePath, "the module that `load module` loads")
        ->capture_default_str();
    app.add_option("--companion", options.companions,
                   "[NAME=]PATH: the companion module that `load companion as=NAME` loads "
                   "(NAME defaults to companion; may be given again for others)")
        ->allow_extra_args(false);
    app.add_option("--trace", options.trace,
                   "write JSON Lines to standard output instead of the narration: a record a "
                   "step and one a host journal event (trace.schema.json)")
        ->check(CLI::IsMember({"jsonl"}));
    app.add_flag("-i,--interactive", options.interactive,
                 "read commands at a prompt (or, without a terminal, from standard input)");
    app.add_flag("-q,--quiet", options.quiet, "no narration, only errors and failed expects");
    app.add_option("--record", options.record,
                   "write the session (-i, run or the default session) to FILE as a script "
                   "that replays it: every step, then expectations that pin what it did")
        ->type_name("FILE");
    app.add_option("--timeout", options.timeoutSeconds,
                   "seconds a step, or a validation check, may run before it counts as hung")
        ->check(timeoutSecondsCheck())
        ->capture_default_str();
}

// The parse: empty when the subcommand is to run, else the status to exit
// with, the reason said.
std::optional<int> parse(CLI::App& app, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& call) {
        return app.exit(call);
    } catch (const CLI::CallForVersion& call) {
        return app.exit(call);
    } catch (const CLI::ExtrasError&) {
        std::cerr << "host-sim: " << unexpectedArgument(app, argc, argv)
                  << "\nRun host-sim --help for the subcommands and options.\n";
        return code(ExitStatus::BadInput);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return code(ExitStatus::BadInput);
    }
    return std::nullopt;
}

// The companions by name, in the order given; a later one for the same name
// wins (diff compares a companion given twice: it reads namedCompanions).
void nameCompanions(MainOptions& options, const BuiltModules& built)
{
    options.companionPaths["companion"] = moduleBeside(built.hostLibrary, built.companion);
    for (const std::string& given : options.companions)
        options.namedCompanions.push_back(namedCompanion(given));
    for (const auto& [name, path] : options.namedCompanions)
        options.companionPaths[name] = path;
}

// A module built with a sanitizer needs its runtime first in the process:
// host-sim runs itself again with it preloaded (SanitizerRuntime.h).
void preloadSanitizerRuntimes(const MainOptions& options, const Subcommand& subcommand, char** argv)
{
    std::vector<std::string> modules = {options.modulePath};
    for (const auto& [name, path] : options.companionPaths)
        modules.push_back(path);
    const std::vector<std::string> given = subcommand.modulesGiven();
    modules.insert(modules.end(), given.begin(), given.end());
    if (const std::vector<std::string> runtimes = missingSanitizerRuntimes(modules);
        !runtimes.empty()) {
        const std::string problem = rerunWithRuntimes(runtimes, argv);
        std::cerr << "host-sim: " << problem << '\n';
    }
}

// The subcommand's run, with what it throws said and made an exit status.
int runGuarded(Subcommand& subcommand, const MainOptions& options)
{
    try {
        return subcommand.run(options);
    } catch (const std::bad_alloc&) {
        std::cerr << "host-sim: out of memory\n";
        return code(ExitStatus::OutOfMemory);
    } catch (const HostSimFailure& failure) {
        std::cerr << "host-sim: host-sim itself failed: " << shown(failure.what()) << '\n';
        return code(ExitStatus::HostSimFailed);
    } catch (const std::exception& error) {
        std::cerr << "host-sim: " << shown(error.what()) << '\n';
        return code(ExitStatus::BadInput);
    }
}

} // namespace

int runCommandLine(int argc, char** argv, std::span<const SubcommandRow> subcommands,
                   const BuiltModules& built)
{
    // A write past the file-size limit fails and is reported (a recording,
    // say): host-sim does not end for it, and neither does a session's child.
    ::signal(SIGXFSZ, SIG_IGN);
    readStandardInputWaiting();
    CLI::App app{"host-sim: loads add-in modules the way the host's add-in manager does and "
                 "drives them. Without a subcommand it plays the default session."};
    app.set_version_flag("--version", versionText());
    app.footer(usageFooter());

    MainOptions options;
    options.modulePath = moduleBeside(built.hostLibrary, built.module);
    options.hostLibrary = built.hostLibrary;
    options.program = argv[0];
    addMainOptions(app, options);
    // Options may also come after the subcommand: the subcommands hand what
    // they do not know to the main command.
    std::vector<std::unique_ptr<Subcommand>> glue;
    std::vector<CLI::App*> parsed;
    for (const SubcommandRow& row : subcommands) {
        CLI::App* command = app.add_subcommand(row.name, row.summary);
        if (row.takesMainOptions)
            command->fallthrough();
        glue.push_back(row.make());
        glue.back()->addOptions(*command);
        parsed.push_back(command);
    }
    app.require_subcommand(0, 1);
    if (const std::optional<int> status = parse(app, argc, argv))
        return *status;
    options.moduleGiven = app.get_option("--module")->count() != 0;
    nameCompanions(options, built);

    std::size_t chosen = 0;
    bool given = false;
    for (std::size_t i = 0; i < subcommands.size(); ++i) {
        if (parsed[i]->parsed()) {
            chosen = i;
            given = true;
        } else if (!given && subcommands[i].playsWithoutSubcommand) {
            chosen = i;
        }
    }
    const SubcommandRow& row = subcommands[chosen];

    // Too few descriptors for host-sim's own: said before any module loads,
    // rather than found as a failing call halfway through a session.
    if (const std::string problem = descriptorLimitProblem(); !problem.empty()) {
        std::cerr << "host-sim: host-sim itself failed: " << problem << '\n';
        return code(ExitStatus::HostSimFailed);
    }
    if (row.loadsModules)
        preloadSanitizerRuntimes(options, *glue[chosen], argv);
    if (options.interactive && given && row.refusesPrompt) {
        std::cerr << "host-sim: -i reads commands at the prompt; it does not go with " << row.name
                  << "\n";
        return code(ExitStatus::BadInput);
    }
    return runGuarded(*glue[chosen], options);
}

} // namespace HostSim
