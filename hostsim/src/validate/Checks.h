// The validator's checks: one table of id, name, the module kinds a check
// runs for, what it needs from the checks before it, and its body. A round
// runs the rows of its module's kind in order, in the checking process; a new
// check is one body and one row.
#pragma once

#include "module/LoadedLibrary.h"
#include "module/ModuleApi.h"
#include "module/Registrations.h"
#include "util/Threads.h"
#include "validate/Outcomes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Ks {
class IAddIn;
}

namespace HostSim {

// Module kinds, as bits: a check names the kinds it runs for.
enum : unsigned {
    AddInKind = 1,     // exports its own GetIAddIn
    CompanionKind = 2, // builds on the soft-select module's companion registry
    UnknownKind = 4,   // neither, or not known yet
    AnyKnownKind = AddInKind | CompanionKind,
    EveryKind = AddInKind | CompanionKind | UnknownKind,
};

const char* kindName(unsigned kind);

// Kept for the whole checking process: the soft-select module a companion
// builds on stays loaded from the first round that finds it, so that the
// companion's own unload can be told apart from the module's and the checks
// after the unload can still make handles.
struct Dependency {
    std::optional<LoadedLibrary> library;
    std::optional<ModuleApi> api;
    std::string missing; // what it lacks, when `api` is empty
};

// What the checks of one round share.
struct Round {
    Round(const std::string& modulePath, Dependency& held) : path(modulePath), dependency(held) {}

    const std::string& path;
    Dependency& dependency;
    RegisterEntries before;
    std::vector<ThreadInfo> threadsBefore;
    std::size_t creatorsBefore = 0;
    std::size_t creatorsAdded = 0;
    std::optional<LoadedLibrary> library;
    std::string resolvedPath;
    unsigned kind = UnknownKind;
    AddInEntry entry = nullptr;
    Ks::IAddIn* addIn = nullptr;
    const void* self = nullptr;

    // What the module registered since `before`; for a companion, not what
    // the module it builds on registered when the loader brought it in.
    RegisterEntries registered() const;
};

// What a check needs from the checks before it; without it, it is skipped.
enum class Needs { Nothing, Library, AddInObject, Unloaded };

// What the validator sees of the checking process on its own, in
// /proc/<pid>/, when a check that it verifies begins (and before the module
// loads): the process stops itself for it.
struct Look {
    bool stopped = false; // it stopped for the look, and was not exiting
    std::vector<ThreadInfo> threads;
    std::size_t processes = 0; // those it started that still run, wherever they moved
    bool mapped = false;       // the module's file is in its maps
};

struct Check {
    const char* id; // stable: scripts and tools match on it
    const char* name;
    unsigned kinds; // the module kinds it runs for
    Needs needs;
    Outcome (*body)(Round&);
    // The validator's own finding from what it sees before the module loaded
    // and as the check begins: a failure's message, or empty. A check with
    // one cannot pass on the checking process's word alone.
    std::string (*verify)(const Look& before, const Look& now) = nullptr;
};

// Every check, in the order each round runs them.
const std::vector<Check>& checks();

// The row whose body finds the module's kind: after it, the round's kind is
// known.
bool findsTheKind(const Check& check);

// The row whose body unloads the module. The module's threads are let settle
// before it begins, and the validator looks at the process then, so that a
// thread running as the unload began is known by the validator's own reading
// if the unload or what follows never reports.
bool unloadsTheModule(const Check& check);

// The threads of `now` that `before` lacks, as the validator words them:
// `1 thread still running after the unload (1 before it loaded, 2 now): 12
// "worker"`; empty when there are none.
std::string threadsLeftRunning(const std::vector<ThreadInfo>& before,
                               const std::vector<ThreadInfo>& now);

// Runs one check of `round`: skipped when what it needs is missing, failed
// when its body throws.
Outcome runCheck(const Check& check, Round& round);

// The checks the validator looks at the checking process for: the first of a
// round (before the module loads), the unload and those it verifies.
bool looksAt(std::size_t check);

} // namespace HostSim
