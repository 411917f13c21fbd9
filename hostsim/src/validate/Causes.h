// Why a validation check failed, in words an author can act on: the cause a
// check's body found out (a name registered twice, GNU-unique symbols that
// pin the library, a dependency the run path does not reach, the threads left
// behind) and, for every check, one line of what to do about its failure.
// The check bodies (Checks.cpp) call these; each returns text or an outcome
// and changes nothing.
#pragma once

#include "module/Registrations.h"
#include "validate/Outcomes.h"

#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// One line of what to do when the check `checkId` fails and no cause of its
// own says more: the advice that goes with the check. Empty for an unknown id.
std::string whatToDo(std::string_view checkId);

// The registrations of one module that name a class wrongly: a name
// registered twice, or a name registered with a query that answers for
// another class. Both classes are named, by their C++ names where the
// module's symbols tell them. A passing outcome when neither happened.
Outcome registrationCause(const RegisterEntries& registered);

// What a query function answers for, as the registrations failing it say:
// "the query of NAME" or the interface names it answers for itself.
std::string describeQuery(Ks::InterfaceQueryFunction query);

// When the library at `path` cannot be unloaded because of its GNU-unique
// symbols: `failed` with those named (a few of them) and the fix; otherwise
// `failed` unchanged.
Outcome explainKeptLibrary(const std::string& path, Outcome failed);

// A load that failed with the loader's `message`: when a library the module
// needs was not found, says which, what the module's run path is and how to
// fix it; otherwise the message as it was.
Outcome loadFailure(const std::string& path, const std::string& message);

} // namespace HostSim
