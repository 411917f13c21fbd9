// host-sim: a stand-in for the host application. It loads add-in modules by
// path, as the host's add-in manager does, and drives them:
//   host-sim                 the default session (one radius edit, load to unload)
//   host-sim run FILE...     scripts in the command language (`host-sim -i`, `help`)
//   host-sim -i              the same commands at a prompt
//   host-sim validate MODULE...  conformance checks for any add-in module
//   host-sim diff --module A --module B [SCRIPT...]  two builds, step by step
//   host-sim diff --companion A --companion B [SCRIPT...]  two builds of a companion
//   host-sim fuzz [--runs N | --time S]  random sessions; findings shrunk to scripts
//   host-sim view [FILE...]  a live view of a session in the browser
//   host-sim help [COMMAND]  this, a subcommand's or a script command's help
//   host-sim new addin|companion NAME [DIR]  a new module project (scaffold/)
// Exit statuses: ExitStatus.h.
#include "child/Supervisor.h"
#include "diff/Diff.h"
#include "fuzz/Fuzzer.h"
#include "language/DefaultSession.h"
#include "language/Help.h"
#include "language/Parser.h"
#include "record/Builds.h"
#include "record/Recorder.h"
#include "record/RecordingFile.h"
#include "run/Interactive.h"
#include "run/StepRunner.h"
#include "scaffold/Scaffold.h"
#include "session/CommandTable.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/FileChecks.h"
#include "util/HostSimFailure.h"
#include "util/InstallLayout.h"
#include "util/Numbers.h"
#include "util/StandardInput.h"
#include "util/StandardOutput.h"
#include "util/Suggest.h"
#include "util/Text.h"
#include "util/Version.h"
#include "validate/SanitizerRuntime.h"
#include "validate/Validator.h"
#include "view/ViewCommand.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <utility>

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

std::vector<std::string> subcommandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({}))
        names.push_back(sub->get_name());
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
            return "unknown option '" + HostSim::shown(name) + "'" +
                   HostSim::didYouMean(name, optionNames(app));
        }
        // A word after a subcommand that takes none, or one that names none.
        const bool subcommandGiven = !app.get_subcommands().empty();
        return subcommandGiven ? "unexpected '" + HostSim::shown(word) + "'"
                               : "unknown subcommand '" + HostSim::shown(word) + "'" +
                                     HostSim::didYouMean(word, subcommandNames(app));
    }
    return "unexpected arguments";
}

// The scripts' steps, and each script's heading (the comment lines it
// begins with), read once: a pipe or a FIFO cannot be read again.
struct ReadScripts {
    std::vector<HostSim::Step> steps;
    std::vector<std::pair<std::string, std::string>> headings; // file, heading
};

// The check of each recording's builds against this run's: throws for a
// build of another name, and gives a line for each that is another build of
// the same name.
std::vector<std::string> replayBuildNotes(const ReadScripts& read,
                                          const HostSim::Session::Options& options)
{
    std::vector<std::string> notes;
    for (const auto& [file, text] : read.headings) {
        std::istringstream in(text);
        const HostSim::RecordedHeading heading = HostSim::readRecordedHeading(in);
        if (heading.builds.empty())
            continue;
        for (std::string& note :
             HostSim::checkReplayBuilds(file, heading, read.steps, HostSim::sessionBuilds(options)))
            notes.push_back(std::move(note));
    }
    return notes;
}

// A descriptor that closes itself.
struct OpenScript {
    explicit OpenScript(int descriptor) : fd(descriptor) {}
    ~OpenScript() { ::close(fd); }
    OpenScript(const OpenScript&) = delete;
    OpenScript& operator=(const OpenScript&) = delete;
    int fd;
};

// True when `path` is this process's standard input (/dev/stdin, say).
bool isStandardInput(const std::string& path)
{
    struct stat named {
    }, input{};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// Reads every script before anything runs, so a typo costs no half-run
// session. "-" is standard input. A script file is read as standard input
// is (StandardInput.h): a read that fails is an error that names the file,
// never the end of the script.
ReadScripts readScripts(const std::vector<std::string>& files)
{
    ReadScripts read;
    bool stdinRead = false;
    for (const std::string& file : files) {
        std::vector<HostSim::Step> parsed;
        std::string heading;
        if (file == "-") {
            if (stdinRead)
                throw std::invalid_argument("standard input (-) can be read only once");
            stdinRead = true;
            parsed = HostSim::parseScript(HostSim::commandTable(), std::cin, "-", &heading);
        } else {
            if (std::string problem = HostSim::scriptProblem(file); !problem.empty()) {
                if (isStandardInput(file))
                    problem += " (host-sim run - reads standard input, whatever it is)";
                throw std::invalid_argument("cannot read script '" + file + "': " + problem);
            }
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw std::invalid_argument("cannot read script '" + file +
                                            "': " + std::strerror(errno));
            const OpenScript open(fd);
            HostSim::WaitingInput buffer(fd, "script '" + file + "'");
            std::istream in(&buffer);
            parsed = HostSim::parseScript(HostSim::commandTable(), in, file, &heading);
        }
        read.headings.emplace_back(file, std::move(heading));
        if (read.steps.empty())
            read.steps = std::move(parsed);
        else
            read.steps.insert(read.steps.end(), std::make_move_iterator(parsed.begin()),
                              std::make_move_iterator(parsed.end()));
    }
    return read;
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
                const double seconds = HostSim::parsePositive(text, HostSim::maximumTimeoutSeconds);
                if (seconds < minimumTimeoutSeconds)
                    return "'" + HostSim::shown(text) + "' is less than " +
                           HostSim::formatNumber(minimumTimeoutSeconds) +
                           " s, the least time-out: a shorter one would count a good module as "
                           "hung";
                return {};
            } catch (const std::invalid_argument& error) {
                return std::string(error.what()) + " (seconds, more than 0, at most " +
                       HostSim::formatNumber(HostSim::maximumTimeoutSeconds) + ")";
            }
        },
        "SECONDS");
}

CLI::Validator roundCount()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                const int rounds = HostSim::parseInteger(text);
                if (rounds >= 1 && rounds <= HostSim::maximumRounds)
                    return {};
            } catch (const std::invalid_argument&) {
            }
            return "'" + HostSim::shown(text) + "' is not a whole number from 1 to " +
                   std::to_string(HostSim::maximumRounds);
        },
        "N");
}

// The two sides of a diff: two builds of the module (--module twice), or two
// builds of one companion module (--companion twice for one name) beside one
// build of the module. Throws std::invalid_argument for anything else.
HostSim::DiffOptions
diffSides(const std::vector<std::string>& builds, const HostSim::Session::Options& options,
          const std::vector<std::pair<std::string, std::string>>& namedCompanions)
{
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [name, path] : namedCompanions)
        byName[name].push_back(path);
    std::vector<std::string> twice;
    for (const auto& [name, paths] : byName) {
        if (paths.size() > 2)
            throw std::invalid_argument("diff compares two builds: --companion " +
                                        (name == "companion" ? std::string() : name + "=") +
                                        "... is given " + std::to_string(paths.size()) +
                                        " times; give it twice, A then B");
        if (paths.size() == 2)
            twice.push_back(name);
    }
    if (twice.size() > 1)
        throw std::invalid_argument("diff compares two builds of one companion at a time; "
                                    "--companion is given twice for " +
                                    twice[0] + " and for " + twice[1]);
    if (builds.size() > 2 || (builds.size() == 2) == (twice.size() == 1))
        throw std::invalid_argument(
            builds.size() == 2 ? "diff compares one thing at a time: give --module twice or "
                                 "--companion twice, not both"
                               : "diff compares two builds: give --module twice (two builds of "
                                 "the module) or --companion twice (two builds of a companion "
                                 "module)");
    HostSim::DiffOptions comparison;
    for (int side = 0; side < 2; ++side) {
        comparison.modules[side] = builds.empty()       ? options.modulePath
                                   : builds.size() == 1 ? builds[0]
                                                        : builds[static_cast<std::size_t>(side)];
        comparison.companionPaths[side] = options.companionPaths;
    }
    if (!twice.empty()) {
        comparison.comparedCompanion = twice[0];
        comparison.companionPaths[0][twice[0]] = byName[twice[0]][0];
        comparison.companionPaths[1][twice[0]] = byName[twice[0]][1];
    }
    return comparison;
}

std::string usageFooter()
{
    return "\nScript commands (host-sim help COMMAND shows one; the same at the prompt):\n" +
           HostSim::helpText(HostSim::commandTable()) + "\n" + HostSim::exitStatusHelp();
}

int hostSimMain(int argc, char** argv)
{
    // A write past the file-size limit fails and is reported (a recording,
    // say): host-sim does not end for it, and neither does a session's child.
    ::signal(SIGXFSZ, SIG_IGN);
    HostSim::readStandardInputWaiting();
    CLI::App app{"host-sim: loads add-in modules the way the host's add-in manager does and "
                 "drives them. Without a subcommand it plays the default session."};
    app.set_version_flag("--version", HostSim::versionText());
    app.footer(usageFooter());

    HostSim::Session::Options options;
    options.modulePath = HostSim::moduleBeside(HOSTSIM_HOST_LIBRARY, HOSTSIM_MODULE);
    std::vector<std::string> companions;
    std::string trace;
    bool interactive = false;
    bool quiet = false;
    double timeoutSeconds = 10.0;
    app.add_option("--module", options.modulePath, "the module that `load module` loads")
        ->capture_default_str();
    app.add_option("--companion", companions,
                   "[NAME=]PATH: the companion module that `load companion as=NAME` loads "
                   "(NAME defaults to companion; may be given again for others)")
        ->allow_extra_args(false);
    app.add_option("--trace", trace,
                   "write JSON Lines to standard output instead of the narration: a record a "
                   "step and one a host journal event (trace.schema.json)")
        ->check(CLI::IsMember({"jsonl"}));
    app.add_flag("-i,--interactive", interactive,
                 "read commands at a prompt (or, without a terminal, from standard input)");
    app.add_flag("-q,--quiet", quiet, "no narration, only errors and failed expects");
    std::string record;
    app.add_option("--record", record,
                   "write the session (-i, run or the default session) to FILE as a script "
                   "that replays it: every step, then expectations that pin what it did")
        ->type_name("FILE");
    app.add_option("--timeout", timeoutSeconds,
                   "seconds a step, or a validation check, may run before it counts as hung")
        ->check(timeoutSecondsCheck())
        ->capture_default_str();

    // Options may also come after the subcommand: the subcommands hand what
    // they do not know to the main command.
    CLI::App* run = app.add_subcommand("run", "run script files (commands as at the prompt)");
    run->fallthrough();
    std::vector<std::string> scripts;
    run->add_option("FILE", scripts,
                    "script files, run in order in one session; - reads "
                    "standard input")
        ->required();

    CLI::App* validate = app.add_subcommand("validate", "check that a module is a well-behaved "
                                                        "add-in module");
    validate->fallthrough();
    HostSim::ValidateOptions validation;
    std::vector<std::string> validated;
    validate
        ->add_option("MODULE", validated,
                     "the module's path; several are validated one after another, with a "
                     "summary")
        ->required();
    validate->add_option("--repeat", validation.rounds, "rounds of load, check, unload")
        ->check(roundCount())
        ->capture_default_str();
    std::string format = "table";
    validate->add_option("--format", format, "table, or json: one object with every check")
        ->check(CLI::IsMember({"table", "json"}))
        ->capture_default_str();

    CLI::App* diff = app.add_subcommand(
        "diff", "play the same steps against two builds of a module, each in a child process, "
                "and show the steps whose journals or observations differ (status 1)");
    diff->fallthrough();
    std::vector<std::string> builds;
    diff->add_option("--module", builds,
                     "a build of the module: give it twice, A then B (or give --companion "
                     "twice, A then B, to compare two builds of a companion module)")
        ->allow_extra_args(false)
        ->type_name("PATH");
    std::vector<std::string> diffScripts;
    diff->add_option("SCRIPT", diffScripts,
                     "scripts whose steps to play (default: the default session); - reads "
                     "standard input");
    std::string diffFormat = "text";
    diff->add_option("--format", diffFormat, "text, or json: one object for tools")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();

    CLI::App* scaffold = app.add_subcommand(
        "new", "write a new module project that builds against the installed package and "
               "passes its own ctest (validation and a script); overwrites nothing");
    HostSim::NewProjectOptions project;
    std::string projectKind;
    scaffold->add_option("KIND", projectKind, "addin or companion")
        ->required()
        ->check(CLI::IsMember({"addin", "companion"}));
    scaffold->add_option("NAME", project.name, "the module's name (a C++ identifier)")->required();
    scaffold->add_option("DIR", project.folder, "where the project goes (default: ./NAME)");

    CLI::App* view = app.add_subcommand(
        "view", "serve a live view of a session to the browser, on the loopback address: its URL, "
                "with the access token, goes to standard error; the page's quit or Ctrl-C ends it");
    view->fallthrough();
    HostSim::ViewCommandOptions viewing;
    view->add_option("FILE", viewing.scripts, "script files played first, in one session");
    view->add_option("--port", viewing.port, "the port to listen on (default: any free one)")
        ->check(CLI::Range(0, 65535));
    view->add_option("--address", viewing.address,
                     "listen on ADDRESS instead of 127.0.0.1 (with a warning: whoever reaches it "
                     "with the token drives the session)")
        ->capture_default_str();
    // How the server starts each session it serves; not for users.
    bool viewSession = false;
    view->add_flag("--view-session", viewSession)->group("");

    CLI::App* fuzz = app.add_subcommand(
        "fuzz", "play random sessions drawn from the command table against the module and its "
                "companions, each step judged as run judges it and held to the host's laws; a "
                "finding is shrunk and written as a script that replays it (status 1)");
    fuzz->fallthrough();
    HostSim::FuzzOptions fuzzing;
    std::string fuzzAgainstModule;
    std::string fuzzAgainstCompanion;
    fuzz->add_option("--against-module", fuzzAgainstModule,
                     "a second build of the module: every step is compared, as diff compares")
        ->type_name("PATH");
    fuzz->add_option("--against-companion", fuzzAgainstCompanion,
                     "[NAME=]PATH: a second build of a companion module, compared the same way")
        ->type_name("[NAME=]PATH");
    fuzz->add_option("--seed", fuzzing.seed,
                     "the first session's seed; the same seed plays "
                     "the same sessions")
        ->capture_default_str();
    auto* fuzzRuns = fuzz->add_option("--runs", fuzzing.runs, "sessions to play");
    fuzz->add_option("--time", fuzzing.seconds, "seconds to fuzz (default 60)")
        ->check(CLI::PositiveNumber)
        ->excludes(fuzzRuns);
    fuzz->add_option("--jobs", fuzzing.jobs, "children side by side")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    fuzz->add_option("--out", fuzzing.out, "where findings are written")->capture_default_str();
    fuzz->add_option("--corpus", fuzzing.corpus,
                     "a folder of sessions that reached new edges, kept and reused by the next "
                     "run");

    CLI::App* help = app.add_subcommand("help", "show this help, a subcommand's, or a script "
                                                "command's (host-sim help drag)");
    help->fallthrough();
    std::vector<std::string> topic;
    help->add_option("COMMAND", topic, "a subcommand or a script command (expect value)");
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& call) {
        return app.exit(call);
    } catch (const CLI::CallForVersion& call) {
        return app.exit(call);
    } catch (const CLI::ExtrasError&) {
        std::cerr << "host-sim: " << unexpectedArgument(app, argc, argv)
                  << "\nRun host-sim --help for the subcommands and options.\n";
        return HostSim::code(HostSim::ExitStatus::BadInput);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return HostSim::code(HostSim::ExitStatus::BadInput);
    }

    options.companionPaths["companion"] =
        HostSim::moduleBeside(HOSTSIM_HOST_LIBRARY, HOSTSIM_COMPANION);
    // NAME=PATH, or a path alone (a '=' after a '/' belongs to the path), in
    // the order given; a later one for the same name wins, except that diff
    // compares a companion given twice.
    std::vector<std::pair<std::string, std::string>> namedCompanions;
    for (const std::string& given : companions) {
        const auto equals = given.find('=');
        if (equals != std::string::npos && equals > 0 &&
            given.rfind('/', equals) == std::string::npos)
            namedCompanions.emplace_back(given.substr(0, equals), given.substr(equals + 1));
        else
            namedCompanions.emplace_back("companion", given);
    }
    for (const auto& [name, path] : namedCompanions)
        options.companionPaths[name] = path;

    // Too few descriptors for host-sim's own: said before any module loads,
    // rather than found as a failing call halfway through a session.
    if (const std::string problem = HostSim::descriptorLimitProblem(); !problem.empty()) {
        std::cerr << "host-sim: host-sim itself failed: " << problem << '\n';
        return HostSim::code(HostSim::ExitStatus::HostSimFailed);
    }

    // A module built with a sanitizer needs its runtime first in the process:
    // host-sim runs itself again with it preloaded (SanitizerRuntime.h).
    if (!*help && !*scaffold) {
        std::vector<std::string> modules = {options.modulePath};
        for (const auto& [name, path] : options.companionPaths)
            modules.push_back(path);
        modules.insert(modules.end(), validated.begin(), validated.end());
        modules.insert(modules.end(), builds.begin(), builds.end());
        modules.push_back(fuzzAgainstModule);
        modules.push_back(fuzzAgainstCompanion.substr(fuzzAgainstCompanion.find('=') + 1));
        if (const std::vector<std::string> runtimes = HostSim::missingSanitizerRuntimes(modules);
            !runtimes.empty()) {
            const std::string problem = HostSim::rerunWithRuntimes(runtimes, argv);
            std::cerr << "host-sim: " << problem << '\n';
        }
    }

    if (interactive && (*run || *validate || *view)) {
        std::cerr << "host-sim: -i reads commands at the prompt; it does not go with "
                  << (*run    ? "run"
                      : *view ? "view"
                              : "validate")
                  << "\n";
        return HostSim::code(HostSim::ExitStatus::BadInput);
    }

    try {
        if (*help) {
            // The main command's help as --help gives it (app.help() would
            // give the help subcommand's own, since it was the one parsed).
            const std::vector<std::string> subcommands = subcommandNames(app);
            if (topic.empty()) {
                std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                            CLI::AppFormatMode::Normal);
            } else if (topic.size() == 1 && std::find(subcommands.begin(), subcommands.end(),
                                                      topic[0]) != subcommands.end()) {
                std::cout << app.get_subcommand(topic[0])->help();
            } else {
                std::cout << HostSim::helpText(HostSim::commandTable(), topic);
            }
            return HostSim::code(HostSim::ExitStatus::Success);
        }
        if (*scaffold) {
            project.kind = projectKind == "companion" ? HostSim::NewProjectOptions::Kind::Companion
                                                      : HostSim::NewProjectOptions::Kind::AddIn;
            project.libraryFolder = HostSim::loadedLibraryFolder(HOSTSIM_HOST_LIBRARY);
            HostSim::writeNewProject(project, std::cout);
            return HostSim::code(HostSim::ExitStatus::Success);
        }
        if (*validate) {
            validation.timeoutSeconds = timeoutSeconds;
            validation.format = format == "json" ? HostSim::ValidateOptions::Format::Json
                                                 : HostSim::ValidateOptions::Format::Table;
            return HostSim::validateModules(validated, validation, std::cout);
        }

        if (*diff) {
            HostSim::DiffOptions comparison = diffSides(builds, options, namedCompanions);
            comparison.timeoutSeconds = timeoutSeconds;
            comparison.json = diffFormat == "json";
            if (diffScripts.empty()) {
                std::istringstream script(HostSim::defaultSessionScript);
                comparison.steps =
                    HostSim::parseScript(HostSim::commandTable(), script, "default-session");
            } else {
                comparison.steps = readScripts(diffScripts).steps;
            }
            return HostSim::diffModules(comparison, std::cout);
        }

        if (*fuzz) {
            fuzzing.session = options;
            fuzzing.timeoutSeconds = timeoutSeconds;
            fuzzing.companionArguments = namedCompanions;
            fuzzing.hostSim = argv[0];
            fuzzing.progress = ::isatty(STDERR_FILENO) != 0;
            if (!fuzzAgainstModule.empty() && !fuzzAgainstCompanion.empty())
                throw std::invalid_argument("fuzz compares one thing at a time: give "
                                            "--against-module or --against-companion, not both");
            if (!fuzzAgainstModule.empty())
                fuzzing.againstModule = fuzzAgainstModule;
            if (!fuzzAgainstCompanion.empty()) {
                const auto equals = fuzzAgainstCompanion.find('=');
                const bool named = equals != std::string::npos && equals > 0 &&
                                   fuzzAgainstCompanion.rfind('/', equals) == std::string::npos;
                fuzzing.againstCompanionName =
                    named ? fuzzAgainstCompanion.substr(0, equals) : std::string("companion");
                fuzzing.againstCompanionPath =
                    named ? fuzzAgainstCompanion.substr(equals + 1) : fuzzAgainstCompanion;
                if (options.companionPaths.count(*fuzzing.againstCompanionName) == 0)
                    throw std::invalid_argument("--against-companion " +
                                                *fuzzing.againstCompanionName +
                                                "=...: no companion of that name to compare "
                                                "with; give --companion " +
                                                *fuzzing.againstCompanionName + "=PATH too");
            }
            return HostSim::fuzzModules(fuzzing, std::cout, std::cerr);
        }

        if (*view) {
            if (std::find(viewing.scripts.begin(), viewing.scripts.end(), "-") !=
                viewing.scripts.end())
                throw std::invalid_argument("view reads no script from standard input (-)");
            viewing.session = options;
            viewing.companionArguments = companions;
            viewing.record = record;
            viewing.timeoutSeconds = timeoutSeconds;
            const std::vector<HostSim::Step> steps = readScripts(viewing.scripts).steps;
            if (viewSession)
                return HostSim::runViewSessionCommand(viewing, steps);
            // A path that cannot be recorded to is bad input before serving.
            if (!record.empty())
                HostSim::RecordingFile probe(record);
            return HostSim::serveViewCommand(viewing);
        }

        const auto mode = trace == "jsonl" ? HostSim::Presenter::Mode::Trace
                          : quiet          ? HostSim::Presenter::Mode::Quiet
                                           : HostSim::Presenter::Mode::Narration;
        // Scripts are read here, before the session starts: a bad line is
        // the input's fault, whatever the module would have done.
        std::vector<HostSim::Step> steps;
        // A recording replays against the builds it names, or another build
        // of the same file names; another module is refused here.
        std::vector<std::string> otherBuilds;
        if (*run) {
            ReadScripts read = readScripts(scripts);
            otherBuilds = replayBuildNotes(read, options);
            steps = std::move(read.steps);
        } else if (!interactive) {
            std::istringstream script(HostSim::defaultSessionScript);
            steps = HostSim::parseScript(HostSim::commandTable(), script, "default-session");
        }
        // Made here, so that a path that cannot be written is bad input
        // before the session starts; the session's child writes it, and this
        // process, which sees how the child ended, finishes it.
        std::optional<HostSim::RecordingFile> recording;
        std::string heading;
        if (!record.empty()) {
            recording.emplace(record);
            HostSim::GivenBuilds given;
            if (app.get_option("--module")->count() != 0)
                given.module = options.modulePath;
            given.companions = namedCompanions;
            heading = HostSim::recordingHeading(HostSim::sessionBuilds(options),
                                                HostSim::replayCommand(given));
        }
        // The session runs in a child, so that a module that crashes, hangs or
        // ends the process takes only the session down, and host-sim says so.
        const auto session = [&](HostSim::StepChannel& channel) {
            HostSim::Presenter presenter(mode, interactive, std::cout);
            HostSim::Session driver(options, presenter);
            std::optional<HostSim::Recorder> recorder;
            if (recording)
                recorder.emplace(driver, recording->stream(), heading);
            HostSim::Recorder* recorderOrNull = recorder ? &*recorder : nullptr;
            if (!*run && !interactive && mode == HostSim::Presenter::Mode::Narration)
                std::cout << "host-sim: the default session (host-sim --help shows what else it "
                             "does)\n";
            const int status =
                interactive
                    ? HostSim::runInteractive(driver, {mode == HostSim::Presenter::Mode::Trace,
                                                       &channel, recorderOrNull})
                    : HostSim::runSteps(driver, steps, &channel, recorderOrNull);
            channel.beginSessionEnd();
            driver.finish();
            channel.end();
            return status;
        };
        // The parent knows a script's steps: the child marks them by number,
        // and the parent names them from its own copy when it must.
        HostSim::SuperviseOptions supervision;
        supervision.stepTimeoutSeconds = timeoutSeconds;
        supervision.readsStandardInput = interactive;
        if (!interactive)
            supervision.script = HostSim::ScriptSteps{
                steps.size(), [&steps](std::size_t index, std::string& where, std::string& text) {
                    where = steps[index].where();
                    text = HostSim::shown(steps[index].text());
                }};
        supervision.cut = [&](const std::string& during, const std::string& how) {
            recording->markCut(during, how);
        };
        if (!recording)
            supervision.cut = nullptr;
        int status = HostSim::superviseSession(session, supervision, std::cerr);
        for (const std::string& note : otherBuilds)
            std::cerr << "host-sim: " << HostSim::shown(note) << '\n';
        if (recording) {
            try {
                recording->commit();
            } catch (const std::runtime_error& error) {
                // The path was fine when the session began: the machine
                // stopped the write (a full disk, ulimit -f).
                std::cerr << "host-sim: " << HostSim::shown(error.what()) << '\n';
                if (status == HostSim::code(HostSim::ExitStatus::Success) ||
                    status == HostSim::code(HostSim::ExitStatus::Failed))
                    status = HostSim::code(HostSim::ExitStatus::HostSimFailed);
            }
        }
        return status;
    } catch (const std::bad_alloc&) {
        std::cerr << "host-sim: out of memory\n";
        return HostSim::code(HostSim::ExitStatus::OutOfMemory);
    } catch (const HostSim::HostSimFailure& failure) {
        std::cerr << "host-sim: host-sim itself failed: " << HostSim::shown(failure.what()) << '\n';
        return HostSim::code(HostSim::ExitStatus::HostSimFailed);
    } catch (const std::exception& error) {
        std::cerr << "host-sim: " << HostSim::shown(error.what()) << '\n';
        return HostSim::code(HostSim::ExitStatus::BadInput);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // What could not be written to standard output is said once the command
    // is done (StandardOutput.h), whichever command it was.
    HostSim::watchStandardOutput();
    const int status = hostSimMain(argc, argv);
    return HostSim::finishStandardOutput(status, std::cerr);
}
