// host-sim's command line: its own options, the subcommands of a table that
// main() holds (as ninja's Tool table and git's cmd_struct), the parse and the
// wording of a command line it refuses, the checks made before any module
// loads, and how a subcommand's failure becomes host-sim's exit status.
#pragma once

#include "util/Subcommand.h"

#include <memory>
#include <span>
#include <string>

namespace HostSim {

// One subcommand: what `host-sim --help` lists, how its glue is made, and what
// the command line does around it.
struct SubcommandRow {
    const char* name;
    const char* summary;
    std::unique_ptr<Subcommand> (*make)();
    // Options after the subcommand's own are host-sim's.
    bool takesMainOptions = true;
    // It loads the modules it is given, so a module built with a sanitizer
    // needs its runtime in the process first.
    bool loadsModules = true;
    // -i (the prompt) does not go with it.
    bool refusesPrompt = false;
    // It plays when no subcommand is given (with no arguments of its own).
    bool playsWithoutSubcommand = false;
};

// The module files of host-sim's own build, by file name: they lie beside the
// host library host-sim was loaded with (InstallLayout.h).
struct BuiltModules {
    std::string hostLibrary;
    std::string module;
    std::string companion;
};

// Parses the command line against `subcommands` and runs the one given (or
// the one that plays without one); returns host-sim's exit status
// (ExitStatus.h), having said on standard error what went wrong.
int runCommandLine(int argc, char** argv, std::span<const SubcommandRow> subcommands,
                   const BuiltModules& built);

} // namespace HostSim
