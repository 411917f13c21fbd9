// Conformance checks for any add-in module: the entry point, the add-in's
// answers to the interface query protocol, the interface names the module
// registers at load, and a clean unload.
//
// The module is loaded in a child process, which reports each check over a
// pipe, so a module that crashes or hangs fails the check it was in (with its
// signal, or a time-out) instead of taking the validator down. The whole
// battery can run several rounds in the same child (load, check, unload,
// again), which catches state that survives an unload.
#pragma once

#include <iosfwd>
#include <string>

namespace HostSim {

struct ValidateOptions {
    std::string modulePath;
    int rounds = 1;
    double timeoutSeconds = 10.0; // per check
};

// Prints a table of checks to `out`; returns 0 when every check passed and 1
// otherwise.
int validateModule(const ValidateOptions& options, std::ostream& out);

} // namespace HostSim
