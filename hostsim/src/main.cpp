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
// The subcommands are the table below, in the order --help lists them; each
// one's glue lives in the folder of what it runs, and the command line around
// them (host-sim's own options, the parse, the checks before any module
// loads) in commandline/. Exit statuses: ExitStatus.h.
#include "commandline/CommandLine.h"
#include "commandline/HelpCommand.h"
#include "diff/DiffCommand.h"
#include "fuzz/FuzzCommand.h"
#include "run/RunCommand.h"
#include "scaffold/NewCommand.h"
#include "util/StandardOutput.h"
#include "validate/ValidateCommand.h"
#include "view/ViewCommand.h"

#include <iostream>

namespace {

using HostSim::makeSubcommand;

const HostSim::SubcommandRow subcommands[] = {
    {.name = "run",
     .summary = "run script files (commands as at the prompt)",
     .make = makeSubcommand<HostSim::RunCommand>,
     .refusesPrompt = true,
     .playsWithoutSubcommand = true},
    {.name = "validate",
     .summary = "check that a module is a well-behaved add-in module",
     .make = makeSubcommand<HostSim::ValidateCommand>,
     .refusesPrompt = true},
    {.name = "diff",
     .summary = "play the same steps against two builds of a module, each in a child process, "
                "and show the steps whose journals or observations differ (status 1)",
     .make = makeSubcommand<HostSim::DiffCommand>},
    {.name = "new",
     .summary = "write a new module project that builds against the installed package and "
                "passes its own ctest (validation and a script); overwrites nothing",
     .make = makeSubcommand<HostSim::NewCommand>,
     .takesMainOptions = false,
     .loadsModules = false},
    {.name = "view",
     .summary = "serve a live view of a session to the browser, on the loopback address: its "
                "URL, with the access token, goes to standard error; the page's quit or Ctrl-C "
                "ends it",
     .make = makeSubcommand<HostSim::ViewCommand>,
     .refusesPrompt = true},
    {.name = "fuzz",
     .summary = "play random sessions drawn from the command table against the module and its "
                "companions, each step judged as run judges it and held to the host's laws; a "
                "finding is shrunk and written as a script that replays it (status 1)",
     .make = makeSubcommand<HostSim::FuzzCommand>},
    {.name = "help",
     .summary = "show this help, a subcommand's, or a script command's (host-sim help drag)",
     .make = makeSubcommand<HostSim::HelpCommand>,
     .loadsModules = false},
};

} // namespace

int main(int argc, char** argv)
{
    // What could not be written to standard output is said once the command
    // is done (StandardOutput.h), whichever command it was.
    HostSim::watchStandardOutput();
    const int status = HostSim::runCommandLine(
        argc, argv, subcommands, {HOSTSIM_HOST_LIBRARY, HOSTSIM_MODULE, HOSTSIM_COMPANION});
    return HostSim::finishStandardOutput(status, std::cerr);
}
