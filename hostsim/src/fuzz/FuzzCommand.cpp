/*
 * Connects the fuzz subcommand to the fuzzer. addOptions() binds the command line to members, and
 * once it was parsed run() adds what the main options hold, checks the comparison asked for and
 * starts fuzzing. Checks that need both sets of options are made in run(), since they cannot be
 * expressed on a single option.
 */
#include "fuzz/FuzzCommand.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace HostSim {

// The parser keeps references to the members and writes to them while parsing, so this object must
// stay alive and in place until then.
void FuzzCommand::addOptions(CLI::App& command)
{
    command
        .add_option("--against-module", m_againstModule,
                    "a second build of the module: every step is compared, as diff compares")
        ->type_name("PATH");
    command
        .add_option("--against-companion", m_againstCompanion,
                    "[NAME=]PATH: a second build of a companion module, compared the same way")
        ->type_name("[NAME=]PATH");
    command
        .add_option("--seed", m_fuzzing.seed,
                    "the first session's seed; the same seed plays "
                    "the same sessions")
        ->capture_default_str();
    CLI::Option* runs = command.add_option("--runs", m_fuzzing.runs, "sessions to play");
    // A run is bounded by time or by a number of sessions; giving both is refused while parsing.
    command.add_option("--time", m_fuzzing.seconds, "seconds to fuzz (default 60)")
        ->check(CLI::PositiveNumber)
        ->excludes(runs);
    command.add_option("--jobs", m_fuzzing.jobs, "children side by side")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    command.add_option("--out", m_fuzzing.out, "where findings are written")->capture_default_str();
    command.add_option("--corpus", m_fuzzing.corpus,
                       "a folder of sessions that reached new edges, kept and reused by the next "
                       "run");
}

// Both places are filled whichever option was given, so the entry for a module not given is an
// empty string.
std::vector<std::string> FuzzCommand::modulesGiven() const
{
    // The path as run() takes it: a '=' after a '/' belongs to the path.
    return {m_againstModule, namedCompanion(m_againstCompanion).second};
}

int FuzzCommand::run(const MainOptions& options)
{
    m_fuzzing.session = {options.modulePath, options.companionPaths};
    m_fuzzing.timeoutSeconds = options.timeoutSeconds;
    m_fuzzing.companionArguments = options.namedCompanions;
    m_fuzzing.hostSim = options.program;
    // Progress is shown only when standard error is a terminal, which keeps it out of logs and
    // pipes.
    m_fuzzing.progress = ::isatty(STDERR_FILENO) != 0;
    if (!m_againstModule.empty() && !m_againstCompanion.empty())
        throw std::invalid_argument("fuzz compares one thing at a time: give "
                                    "--against-module or --against-companion, not both");
    // Left unset when the option is missing: an empty optional is how the rest of the fuzzer tells
    // that there is no second build.
    if (!m_againstModule.empty())
        m_fuzzing.againstModule = m_againstModule;
    if (!m_againstCompanion.empty()) {
        auto [name, path] = namedCompanion(m_againstCompanion);
        // The second build needs a first one under the same name. replayCommand() relies on this
        // too, as it looks up that name's path in the session's companions. With --companion
        // a=x.so, the option a=y.so is accepted and b=y.so is refused.
        if (options.companionPaths.count(name) == 0)
            throw std::invalid_argument("--against-companion " + name +
                                        "=...: no companion of that name to compare with; "
                                        "give --companion " +
                                        name + "=PATH too");
        m_fuzzing.againstCompanionName = std::move(name);
        m_fuzzing.againstCompanionPath = std::move(path);
    }
    return fuzzModules(m_fuzzing, std::cout, std::cerr);
}

} // namespace HostSim
