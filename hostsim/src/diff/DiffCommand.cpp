#include "diff/DiffCommand.h"

#include "diff/Diff.h"
#include "run/ScriptFiles.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <stdexcept>

namespace HostSim {

namespace {

// The two sides of a diff: two builds of the module (--module twice), or two
// builds of one companion module (--companion twice for one name) beside one
// build of the module. Throws std::invalid_argument for anything else.
DiffOptions diffSides(const std::vector<std::string>& builds, const MainOptions& options)
{
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [name, path] : options.namedCompanions)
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
    DiffOptions comparison;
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

} // namespace

void DiffCommand::addOptions(CLI::App& command)
{
    command
        .add_option("--module", m_builds,
                    "a build of the module: give it twice, A then B (or give --companion "
                    "twice, A then B, to compare two builds of a companion module)")
        ->allow_extra_args(false)
        ->type_name("PATH");
    command.add_option("SCRIPT", m_scripts,
                       "scripts whose steps to play (default: the default session); - reads "
                       "standard input");
    command.add_option("--format", m_format, "text, or json: one object for tools")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
}

int DiffCommand::run(const MainOptions& options)
{
    DiffOptions comparison = diffSides(m_builds, options);
    comparison.timeoutSeconds = options.timeoutSeconds;
    comparison.json = m_format == "json";
    comparison.steps = m_scripts.empty() ? defaultSessionSteps() : readScripts(m_scripts).steps;
    return diffModules(comparison, std::cout);
}

} // namespace HostSim
