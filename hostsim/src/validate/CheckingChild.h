// The checking process: runs the rounds of checks against the module and
// reports every check over its report channel (Reports.h reads them).
#pragma once

#include "validate/Validator.h"

#include <sys/types.h>

#include <string>

namespace HostSim {

// The checking process's whole life, after the fork: it isolates itself,
// runs `options.rounds` rounds and exits with status 0 without running exit
// handlers.
[[noreturn]] void runCheckingChild(const ValidateOptions& options, int reportFd, pid_t parent,
                                   const std::string& nonce, unsigned random);

} // namespace HostSim
