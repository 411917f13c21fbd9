// Conformance checks for any add-in module a user writes: an add-in module
// (it exports its own GetIAddIn) or a companion module (no entry point of its
// own; it builds on the soft-select module and adds companion creators to its
// registry when it loads). The checks are one table of id, name and body; the
// module's kind decides which rows run, and the rows both kinds share run for
// both: it loads, what it registered answers for itself, unloading removes
// every registration, creator, thread and mapping it made.
//
// The module runs in a child process, so a crash, an exit or a hang fails the
// check it happened in (with the signal, the exit status or a time-out)
// instead of taking the validator down. Every check reports over a channel the
// module's code is not given: a pipe moved to a random descriptor after every
// other inherited descriptor is closed, and each report framed with its length
// and a random nonce the parent made for this run. Anything else on that
// channel, a forged report included, fails the check it came during. A check
// that never reported fails, whatever the child's exit status. The child dies
// with the validator (PR_SET_PDEATHSIG) and is killed with its process group
// on a time-out, so nothing the module starts outlives the run; nothing the
// validator does blocks outside the time-out.
#pragma once

#include "validate/Options.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

// Prints the results to `out` as a table or as one JSON object (fields in
// hostsim/README.md); returns 0 when every check passed and 1 otherwise.
// Throws std::runtime_error, before anything runs, for a path that is not a
// regular file or for bad options.
int validateModule(const ValidateOptions& options, std::ostream& out);

// Validates each module of `paths` in turn, each in a checking process of its
// own, with `options` (but its modulePath). One module prints exactly what
// validateModule() prints. Several print one table each and a summary line,
// or one JSON object holding each module's object (`modules`) and the summary
// (`result`, `status`, `passed`, `failed`); the status is the worst of them.
// Throws, before any module runs, for any path that is not a library.
int validateModules(const std::vector<std::string>& paths, const ValidateOptions& options,
                    std::ostream& out);

} // namespace HostSim
