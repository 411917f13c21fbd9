// The checking process: runs the rounds of checks against the module and
// reports every check over the child channel (Reports.h reads them).
//
// The reports, one frame each:
//   B <round> <check>                  the check begins
//   K <round> <kind bits>              the round's module kind is known
//   R <round> <check> <status> <text>  the check's result (pass, fail, skip)
// After the B of a check the validator looks at (looksAt), the process stops
// itself (SIGSTOP); the validator reads /proc/<pid>/ and lets it go on.
#pragma once

#include "child/ChildProcess.h"

#include <string>

namespace HostSim {

// Runs `rounds` rounds against the module at `path` (resolved once, before
// the module could move the working folder), then ends the checking process
// with status 0 without running exit handlers.
[[noreturn]] void runCheckingChild(const std::string& path, int rounds, ChildChannel& channel);

} // namespace HostSim
