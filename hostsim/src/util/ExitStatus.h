// host-sim's exit statuses: one table, the same for every subcommand, for
// scripts, for the prompt (also reading from a pipe) and for the default
// session. `--help` and the man page print this table.
#pragma once

#include <string>

namespace HostSim {

enum class ExitStatus : int {
    Success = 0,     // everything held
    Failed = 1,      // an expectation or a validation check failed
    BadInput = 2,    // bad usage or input: an option, a path, an input that cannot be read,
                     // a script line, a step, a recording cut short or a recording path that
                     // cannot be written to
    ModuleEnded = 3, // the module crashed, hung or ended the process
    OutOfMemory = 4, // host-sim ran out of memory
    // host-sim itself failed: one of its own system calls failed (standard
    // output that cannot be written among them), or a limit of the machine
    // stopped it (the call and errno are named)
    HostSimFailed = 5,
};

struct ExitStatusRow {
    ExitStatus status;
    const char* meaning;
};

inline constexpr ExitStatusRow exitStatusTable[] = {
    {ExitStatus::Success, "everything held"},
    {ExitStatus::Failed, "an expectation or a validation check failed"},
    {ExitStatus::BadInput,
     "bad usage or input: an unknown option or command, a path that is no library, a script or "
     "standard input that cannot be read, a script line that does not parse, a step that cannot "
     "run (out of order, a name not made yet, refused by the module), a recording that was cut "
     "short or a recording path that cannot be written to"},
    {ExitStatus::ModuleEnded, "the module crashed, hung (past --timeout) or ended the process "
                              "during a step or a validation check"},
    {ExitStatus::OutOfMemory, "host-sim ran out of memory"},
    {ExitStatus::HostSimFailed,
     "host-sim itself failed: one of its own system calls failed (a write to standard output "
     "among them: a full disk, /dev/full) or a limit of the machine (descriptors, file size) "
     "stopped it; the message names the call and its errno, and neither the module nor the "
     "input is at fault"},
};

inline int code(ExitStatus status) noexcept { return static_cast<int>(status); }

// The worse of two statuses, for a run that keeps going after a failure: a
// higher status always says more about what went wrong.
inline ExitStatus worse(ExitStatus a, ExitStatus b) noexcept { return code(a) >= code(b) ? a : b; }

// The table as `--help` and `help` show it: a heading and one line a row.
inline std::string exitStatusHelp()
{
    std::string out = "Exit status:\n";
    for (const ExitStatusRow& row : exitStatusTable)
        out += "  " + std::to_string(code(row.status)) + "  " + row.meaning + "\n";
    return out;
}

} // namespace HostSim
