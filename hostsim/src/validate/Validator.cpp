#include "validate/Validator.h"

#include "child/ReportChannel.h"
#include "session/LoadedLibrary.h"
#include "session/ModuleApi.h"
#include "session/Registrations.h"
#include "util/ExitStatus.h"
#include "util/FileChecks.h"
#include "util/Numbers.h"

#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"
#include "Ku/LinearManipulator.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace HostSim {

namespace {

// ---- what a check finds ----------------------------------------------------

struct Outcome {
    enum Kind { Pass, Fail, Skip } kind = Pass;
    std::string detail;
};

Outcome pass(std::string detail = {}) { return {Outcome::Pass, std::move(detail)}; }
Outcome fail(std::string detail) { return {Outcome::Fail, std::move(detail)}; }
Outcome skip(std::string detail) { return {Outcome::Skip, std::move(detail)}; }

// Module kinds, as bits: a check names the kinds it runs for.
enum : unsigned {
    AddInKind = 1,     // exports its own GetIAddIn
    CompanionKind = 2, // builds on the soft-select module's companion registry
    UnknownKind = 4,   // neither, or not known yet
    AnyKnownKind = AddInKind | CompanionKind,
    EveryKind = AddInKind | CompanionKind | UnknownKind,
};

const char* kindName(unsigned kind)
{
    return kind == AddInKind ? "add-in" : kind == CompanionKind ? "companion" : "unknown";
}

std::string names(const RegisterEntries& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += (out.empty() ? "" : ", ") + entry.name;
    return out;
}

std::string idName(Ks::InterfaceId id) { return id != nullptr ? id->text() : "null"; }

std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The threads of this process.
std::size_t threadCount()
{
    struct Close {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Close> tasks(::opendir("/proc/self/task"));
    if (!tasks)
        throw std::runtime_error(std::string("cannot read /proc/self/task: ") +
                                 std::strerror(errno));
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(tasks.get()))
        if (entry->d_name[0] != '.')
            ++count;
    return count;
}

// The file a loaded address lies in, as /proc/self/maps shows it.
std::string libraryOf(const void* address)
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(info.dli_fname, nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

// ---- the child: what the checks of one round share --------------------------

// Kept for the whole child: the soft-select module a companion builds on stays
// loaded from the first round that finds it, so that the companion's own
// unload can be told apart from the module's and the checks after the unload
// can still make handles.
struct Dependency {
    std::optional<LoadedLibrary> library;
    std::optional<ModuleApi> api;
    std::string missing; // what it lacks, when `api` is empty
};

struct Round {
    Round(const std::string& modulePath, Dependency& held) : path(modulePath), dependency(held) {}

    const std::string& path;
    Dependency& dependency;
    RegisterEntries before;
    std::size_t threadsBefore = 0;
    std::size_t creatorsBefore = 0;
    std::size_t creatorsAdded = 0;
    std::optional<LoadedLibrary> library;
    std::string resolvedPath;
    unsigned kind = UnknownKind;
    Ks::IAddIn* (*entry)() = nullptr;
    Ks::IAddIn* addIn = nullptr;
    const void* self = nullptr;

    // What the module registered since `before`; for a companion, not what
    // the module it builds on registered when the loader brought it in.
    RegisterEntries registered() const
    {
        RegisterEntries out = addedEntries(before, Ks::InterfaceRegister::entries());
        if (dependency.library) {
            const std::string& other = dependency.library->resolvedPath();
            out.erase(std::remove_if(out.begin(), out.end(),
                                     [&](const auto& made) {
                                         return libraryOf(reinterpret_cast<const void*>(
                                                    made.query)) == other;
                                     }),
                      out.end());
        }
        return out;
    }
};

// A fresh soft-select handle, made by the module, run as the host runs a new
// handle's deferred callbacks (that is where companions are made), and
// destroyed with its companions when it goes out of scope.
class FreshHandle {
public:
    explicit FreshHandle(const ModuleApi& api) : m_handle(api.makeForOwner(nullptr, 0, 350))
    {
        if (m_handle == nullptr)
            throw std::runtime_error("make(owner, a, b) returned null");
        m_handle->runDeferredCallbacks();
    }
    ~FreshHandle() { delete static_cast<Ks::Object*>(static_cast<Ku::Manipulator*>(m_handle)); }
    FreshHandle(const FreshHandle&) = delete;
    FreshHandle& operator=(const FreshHandle&) = delete;

    const Ku::CompanionList& companions() const { return m_handle->companions(); }

private:
    ModuleApi::Manipulator* m_handle;
};

// ---- the checks ------------------------------------------------------------

Outcome loads(Round& round)
{
    round.before = Ks::InterfaceRegister::entries();
    round.threadsBefore = threadCount();
    if (round.dependency.api)
        round.creatorsBefore = round.dependency.api->creatorCount();
    round.library.emplace(round.path);
    round.resolvedPath = round.library->resolvedPath();
    return pass();
}

Outcome knowsItsKind(Round& round)
{
    LoadedLibrary& library = *round.library;
    round.entry = reinterpret_cast<Ks::IAddIn* (*)()>(library.ownSymbol("GetIAddIn"));
    if (round.entry != nullptr) {
        round.kind = AddInKind;
        return pass("an add-in module: it exports its own GetIAddIn");
    }
    const ModuleApi::GetRegistry registry = ModuleApi::findRegistry(library);
    if (registry == nullptr) {
        if (library.symbol("GetIAddIn") != nullptr)
            return fail("no GetIAddIn of its own (the loader finds one only in a library it "
                        "depends on), and it does not build on the soft-select module");
        return fail("neither kind: it exports no GetIAddIn, and it does not build on the "
                    "soft-select module's companion registry");
    }
    Dependency& dependency = round.dependency;
    if (!dependency.library) {
        const std::string other = libraryOf(reinterpret_cast<const void*>(registry));
        dependency.library.emplace(other);
        dependency.api = ModuleApi::find(*dependency.library, &dependency.missing);
    }
    if (!dependency.api)
        return fail("it builds on " + dependency.library->fileName() +
                    ", which has a companion registry but not the soft-select classes (no " +
                    dependency.missing + ")");
    round.kind = CompanionKind;
    return pass("a companion module: it builds on " + dependency.library->fileName());
}

Outcome oneAddIn(Round& round)
{
    Ks::IAddIn* first = round.entry();
    Ks::IAddIn* second = round.entry();
    Ks::IAddIn* third = round.entry();
    if (first == nullptr)
        return fail("GetIAddIn returned null");
    if (first != second || first != third)
        return fail("GetIAddIn returned different objects");
    round.addIn = first;
    round.self = dynamic_cast<const void*>(first);
    return pass();
}

Outcome ownIdentifier(Round& round)
{
    Ks::IAddIn* addIn = round.addIn;
    const Ks::InterfaceId id = addIn->getInterfaceId();
    if (id == nullptr)
        return fail("getInterfaceId() is null");
    if (addIn->queryInterface(id) != round.self)
        return fail("queryInterface(" + idName(id) + ") does not give the add-in");
    if (addIn->isSameOrDerivedFrom(id) != round.self)
        return fail("isSameOrDerivedFrom(" + idName(id) + ") does not give the add-in");
    return pass(idName(id));
}

// The identifiers an add-in could wrongly claim: every name in the host's
// register (the module's own among them) and the host's add-in classes.
std::vector<Ks::InterfaceId> probeIdentifiers()
{
    std::vector<Ks::InterfaceId> ids = Ks::IExtensionUIAddIn::staticInterfaceIds();
    ids.push_back(Ks::IExtensionUIAddIn::interfaceId());
    ids.push_back(Ks::Object::interfaceId());
    for (const auto& entry : Ks::InterfaceRegister::entries())
        ids.push_back(Ks::UniqueString::find(entry.name, true));
    return ids;
}

Outcome ancestryAgrees(Round& round)
{
    Ks::IAddIn* addIn = round.addIn;
    Ks::InterfaceIdList ids;
    addIn->getInterfaces(ids, true);
    // A null identifier of its own is own-identifier's to report.
    if (const Ks::InterfaceId own = addIn->getInterfaceId(); own != nullptr)
        ids.insert(ids.begin(), own);
    for (Ks::InterfaceId id : ids) {
        if (id == nullptr)
            return fail("getInterfaces lists a null identifier");
        if (addIn->isSameOrDerivedFrom(id) != round.self)
            return fail("getInterfaces lists " + idName(id) + " but isSameOrDerivedFrom denies it");
        if (addIn->queryInterface(id) == nullptr)
            return fail("getInterfaces lists " + idName(id) + " but queryInterface denies it");
    }
    for (Ks::InterfaceId id : probeIdentifiers())
        if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
            addIn->isSameOrDerivedFrom(id) != nullptr)
            return fail("isSameOrDerivedFrom claims " + idName(id) +
                        ", which getInterfaces does not list");
    std::string list;
    for (Ks::InterfaceId id : ids)
        list += (list.empty() ? "" : " > ") + idName(id);
    return pass(list);
}

Outcome answersToIAddIn(Round& round)
{
    if (round.addIn->isSameOrDerivedFrom(Ks::IAddIn::interfaceId()) == nullptr)
        return fail("isSameOrDerivedFrom(IAddIn) is null");
    if (round.addIn->queryInterface(Ks::IAddIn::interfaceId()) == nullptr)
        return fail("queryInterface(IAddIn) is null");
    return pass();
}

Outcome unknownAndNull(Round& round)
{
    Ks::IAddIn* addIn = round.addIn;
    const Ks::InterfaceId unknown = Ks::UniqueString::find("host-sim.unknown-interface", true);
    if (addIn->queryInterface(unknown) != nullptr)
        return fail("queryInterface(unknown) is not null");
    if (addIn->isSameOrDerivedFrom(unknown) != nullptr)
        return fail("isSameOrDerivedFrom(unknown) is not null");
    if (addIn->queryInterface(nullptr) != nullptr)
        return fail("queryInterface(null) is not null");
    if (addIn->isSameOrDerivedFrom(nullptr) != nullptr)
        return fail("isSameOrDerivedFrom(null) is not null");
    return pass();
}

Outcome stableAnswers(Round& round)
{
    Ks::IAddIn* addIn = round.addIn;
    const Ks::InterfaceId id = addIn->getInterfaceId();
    Ks::InterfaceIdList all, allAgain, parent, parentAgain;
    addIn->getInterfaces(all, true);
    addIn->getInterfaces(parent, false);
    for (int i = 0; i < 3; ++i) {
        if (addIn->getInterfaceId() != id)
            return fail("getInterfaceId() changed between calls");
        if (addIn->queryInterface(id) != addIn->queryInterface(id))
            return fail("queryInterface(own) changed between calls");
        allAgain.clear();
        parentAgain.clear();
        addIn->getInterfaces(allAgain, true);
        addIn->getInterfaces(parentAgain, false);
        if (allAgain != all || parentAgain != parent)
            return fail("getInterfaces changed between calls");
    }
    return pass();
}

Outcome registeredQueries(Round& round)
{
    const RegisterEntries registered = round.registered();
    if (registered.empty())
        return pass("it registered no interface name");
    alignas(std::max_align_t) static unsigned char dummy[64];
    for (const auto& registration : registered) {
        if (registration.query == nullptr)
            return fail(registration.name + " was registered without a query function");
        const Ks::InterfaceId own = Ks::UniqueString::find(registration.name, true);
        if (registration.query(dummy, own, nullptr, false) != dummy)
            return fail("the query of " + registration.name + " does not answer for " +
                        registration.name);
    }
    return pass(names(registered));
}

Outcome addsCreators(Round& round)
{
    const std::size_t now = round.dependency.api->creatorCount();
    if (now <= round.creatorsBefore)
        return fail("it added no companion creator when it loaded");
    round.creatorsAdded = now - round.creatorsBefore;
    return pass("it added " + plural(round.creatorsAdded, "creator", "creators"));
}

Outcome companionsHeldByHandle(Round& round)
{
    const std::size_t creators = round.dependency.api->creatorCount();
    FreshHandle handle(*round.dependency.api);
    std::size_t index = 0;
    for (const Ks::StrongRefBase& reference : handle.companions()) {
        ++index;
        const Ks::RefCounted* companion = reference.get(false);
        if (companion == nullptr)
            return fail("companion " + std::to_string(index) + " of a new handle is null");
        if (companion->refCount() != 1)
            return fail("companion " + std::to_string(index) + " of a new handle has " +
                        std::to_string(companion->refCount()) +
                        " references: something besides the handle's list keeps it");
    }
    return pass(plural(index, "companion", "companions") + " from " +
                plural(creators, "creator", "creators") + ", each held only by its handle");
}

Outcome unloads(Round& round)
{
    round.library->close();
    return pass();
}

Outcome unloadUnregisters(Round& round)
{
    const RegisterEntries left = round.registered();
    return left.empty() ? pass() : fail("still registered: " + names(left));
}

Outcome unloadRemovesCreators(Round& round)
{
    const ModuleApi& api = *round.dependency.api;
    const std::size_t now = api.creatorCount();
    if (now != round.creatorsBefore)
        return fail(plural(now - std::min(now, round.creatorsBefore), "creator", "creators") +
                    " of it still registered after the unload (it added " +
                    std::to_string(round.creatorsAdded) +
                    "); a new handle would call into the unloaded library");
    // The unloaded library's code is gone: a handle made now must not reach it.
    FreshHandle handle(api);
    return pass("it removed " + plural(round.creatorsAdded, "creator", "creators") +
                "; a handle made after the unload ran the " + std::to_string(now) + " left");
}

Outcome leavesNoThread(Round& round)
{
    const std::size_t now = threadCount();
    if (now > round.threadsBefore)
        return fail(plural(now - round.threadsBefore, "thread", "threads") +
                    " still running after the unload (" + std::to_string(round.threadsBefore) +
                    " before it loaded, " + std::to_string(now) + " now)");
    return pass();
}

Outcome unloadUnmaps(Round& round)
{
    if (loaderHolds(round.path))
        return fail("dlopen(RTLD_NOLOAD) still finds it");
    if (isMapped(round.resolvedPath))
        return fail("/proc/self/maps still maps it");
    return pass();
}

// What a check needs from the checks before it; without it, it is skipped.
enum Needs { Nothing, Library, AddInObject, Unloaded };

struct Check {
    const char* id; // stable: scripts and tools match on it
    const char* name;
    unsigned kinds; // the module kinds it runs for
    Needs needs;
    Outcome (*body)(Round&);
};

// Every check, in the order each round runs them.
const std::vector<Check>& checks()
{
    static const std::vector<Check> table = {
        {"load", "loads with dlopen", EveryKind, Nothing, &loads},
        {"kind", "is an add-in module or a companion module", EveryKind, Library, &knowsItsKind},
        {"one-addin", "GetIAddIn gives one object on every call", AddInKind, Library, &oneAddIn},
        {"own-identifier", "its own identifier gives the add-in itself", AddInKind, AddInObject,
         &ownIdentifier},
        {"ancestry", "isSameOrDerivedFrom agrees with getInterfaces", AddInKind, AddInObject,
         &ancestryAgrees},
        {"answers-iaddin", "answers to the host's IAddIn", AddInKind, AddInObject,
         &answersToIAddIn},
        {"unknown-null", "unknown and null identifiers give null", AddInKind, AddInObject,
         &unknownAndNull},
        {"stable", "answers are stable", AddInKind, AddInObject, &stableAnswers},
        {"registered-queries", "each registered name's query answers for itself", AnyKnownKind,
         Library, &registeredQueries},
        {"creators-added", "adds companion creators when it loads", CompanionKind, Library,
         &addsCreators},
        {"companions-held", "each creator's companion is held only by its handle", CompanionKind,
         Library, &companionsHeldByHandle},
        {"unload", "unloads with dlclose", EveryKind, Library, &unloads},
        {"unregisters", "unloading removes every registration it made", EveryKind, Unloaded,
         &unloadUnregisters},
        {"creators-removed", "unloading removes exactly its creators", CompanionKind, Unloaded,
         &unloadRemovesCreators},
        {"threads", "it leaves no thread running after unload", EveryKind, Unloaded,
         &leavesNoThread},
        {"unmaps", "unloading unmaps the library", EveryKind, Unloaded, &unloadUnmaps},
    };
    return table;
}

// ---- the child's reports ----------------------------------------------------
//
// The payloads (each sent as one frame, see ReportChannel.h):
//   B <round> <check>                  the check begins
//   K <round> <kind bits>              the round's module kind is known
//   R <round> <check> <status> <text>  the check's result (pass, fail, skip)

class Reporter {
public:
    explicit Reporter(ReportWriter writer) : m_writer(std::move(writer)) {}

    void begin(int round, std::size_t check)
    {
        m_writer.send("B " + std::to_string(round) + " " + std::to_string(check));
    }
    void kind(int round, unsigned kind)
    {
        m_writer.send("K " + std::to_string(round) + " " + std::to_string(kind));
    }
    void result(int round, std::size_t check, const Outcome& outcome)
    {
        const char* status = outcome.kind == Outcome::Pass   ? "pass"
                             : outcome.kind == Outcome::Fail ? "fail"
                                                             : "skip";
        std::string payload = "R " + std::to_string(round) + " " + std::to_string(check) + " " +
                              status + " " + outcome.detail;
        if (payload.size() > maximumReportPayload)
            payload.resize(maximumReportPayload);
        m_writer.send(payload);
    }

private:
    ReportWriter m_writer;
};

void runRound(const std::string& path, int number, Dependency& dependency, Reporter& report)
{
    Round round(path, dependency);
    for (std::size_t index = 0; index < checks().size(); ++index) {
        const Check& check = checks()[index];
        if ((check.kinds & round.kind) == 0)
            continue;
        report.begin(number, index);
        Outcome outcome;
        const bool loaded = round.library.has_value();
        if (check.needs != Nothing && !loaded) {
            outcome = skip("the module did not load");
        } else if (check.needs == Library && !round.library->open()) {
            outcome = skip("the module is unloaded already");
        } else if (check.needs == AddInObject && round.addIn == nullptr) {
            outcome = skip("no add-in object");
        } else if (check.needs == Unloaded && round.library->open()) {
            outcome = skip("the module did not unload");
        } else {
            try {
                outcome = check.body(round);
            } catch (const std::exception& error) {
                outcome = fail(std::string("threw: ") + error.what());
            } catch (...) {
                outcome = fail("threw an exception that is not a std::exception");
            }
        }
        report.result(number, index, outcome);
        if (check.body == &knowsItsKind)
            report.kind(number, round.kind);
    }
}

// Leaves the child with standard input from /dev/null, standard output sent to
// standard error (so nothing the module prints mixes with the results), and
// the report pipe at a random descriptor above every other, all others closed.
int isolateChild(int reportFd, unsigned random)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        ::_exit(4);
    const int moved = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 100 + static_cast<int>(random % 800));
    if (moved < 0)
        ::_exit(4);
    ::close_range(3, static_cast<unsigned>(moved) - 1, 0);
    ::close_range(static_cast<unsigned>(moved) + 1, ~0U, 0);
    return moved;
}

[[noreturn]] void runChild(const ValidateOptions& options, int reportFd, pid_t parent,
                           const std::string& nonce, unsigned random)
{
    // Die with the validator, and lead a process group of our own that the
    // validator can kill whole.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(4);
    ::setpgid(0, 0);
    Reporter report(ReportWriter(isolateChild(reportFd, random), nonce));
    Dependency dependency;
    for (int round = 1; round <= options.rounds; ++round)
        runRound(options.modulePath, round, dependency, report);
    // No exit handlers: the module's teardown already ran at unload, and a
    // module that stayed loaded must not run code at our exit.
    ::_exit(0);
}

// ---- the parent: collects the reports ---------------------------------------

struct Row {
    enum Status { Pass, Fail, Skip, NotRun } status = NotRun;
    std::string detail;
    bool begun = false;
    bool reported = false;
};

struct RoundResult {
    unsigned kind = UnknownKind;
    std::vector<Row> rows = std::vector<Row>(checks().size());
};

// Parses one payload into `rounds`; false when it does not parse. Sets
// `running` for a check that began.
bool apply(const std::string& payload, std::vector<RoundResult>& rounds)
{
    const auto space = [&](std::size_t from) { return payload.find(' ', from); };
    if (payload.size() < 2 || payload[1] != ' ')
        return false;
    const char tag = payload[0];
    const std::size_t roundEnd = space(2);
    const std::string roundText = payload.substr(2, roundEnd - 2);
    const std::size_t secondEnd = roundEnd == std::string::npos ? roundEnd : space(roundEnd + 1);
    const std::string second = roundEnd == std::string::npos
                                   ? std::string()
                                   : payload.substr(roundEnd + 1, secondEnd - roundEnd - 1);
    if (!isNumber(roundText) || !isNumber(second))
        return false;
    const double roundNumber = parseNumber(roundText);
    const double value = parseNumber(second);
    if (roundNumber < 1 || roundNumber > static_cast<double>(rounds.size()) ||
        roundNumber != static_cast<int>(roundNumber) || value < 0 ||
        value != static_cast<unsigned>(value))
        return false;
    RoundResult& round = rounds[static_cast<std::size_t>(roundNumber) - 1];
    if (tag == 'K') {
        const auto kind = static_cast<unsigned>(value);
        if (kind != AddInKind && kind != CompanionKind && kind != UnknownKind)
            return false;
        round.kind = kind;
        return true;
    }
    if (value >= static_cast<double>(checks().size()))
        return false;
    Row& row = round.rows[static_cast<std::size_t>(value)];
    if (tag == 'B') {
        row.begun = true;
        return secondEnd == std::string::npos;
    }
    if (tag != 'R' || secondEnd == std::string::npos)
        return false;
    const std::size_t statusEnd = space(secondEnd + 1);
    const std::string status = payload.substr(secondEnd + 1, statusEnd - secondEnd - 1);
    if (status != "pass" && status != "fail" && status != "skip")
        return false;
    row.status = status == "pass" ? Row::Pass : status == "fail" ? Row::Fail : Row::Skip;
    row.detail = statusEnd == std::string::npos ? std::string() : payload.substr(statusEnd + 1);
    row.reported = true;
    return true;
}

std::string describeStatus(int status, bool during)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return std::string("crashed: SIG") + (name ? name : "?") + " (" + ::strsignal(signal) + ")";
    }
    return "the checking process exited with status " + std::to_string(WEXITSTATUS(status)) +
           (during ? " during this check" : " before this check reported");
}

// How the child's run ended, as the parent saw it.
struct Ending {
    enum Kind { Exited, TimedOut, Garbage } kind = Exited;
    int status = 0;      // the wait status
    std::string message; // for TimedOut and Garbage
};

// Waits up to `deadline` for the child to exit; true when it did.
bool waitUntil(pid_t child, int pidFd, std::chrono::steady_clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch{pidFd, POLLIN, 0};
        // Without a process descriptor, look again every 10 ms.
        ::poll(pidFd >= 0 ? &watch : nullptr, pidFd >= 0 ? 1 : 0,
               static_cast<int>(std::min<long long>(left.count(), pidFd >= 0 ? left.count() : 10)));
    }
}

Ending collect(pid_t child, int fd, const std::string& nonce, double timeoutSeconds,
               std::vector<RoundResult>& rounds)
{
    using Clock = std::chrono::steady_clock;
    const auto timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    // Read what is there, never wait for more: the waiting is poll's, with
    // the time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ReportReader reader(nonce);
    Ending ending;
    bool open = true;
    bool exited = false;
    std::vector<std::string> payloads;

    // Reads what is there; false when the channel carried garbage.
    auto drain = [&]() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    open = false;
                return true;
            }
            payloads.clear();
            const bool good = reader.feed(chunk, static_cast<std::size_t>(got), payloads);
            for (const std::string& payload : payloads)
                if (!apply(payload, rounds))
                    return reader.reject(payload);
            if (!good)
                return false;
            if (!payloads.empty())
                deadline = Clock::now() + timeout; // a check began or ended
        }
    };

    while (open && !exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ending.kind = Ending::TimedOut;
            break;
        }
        pollfd watch[2] = {{fd, POLLIN, 0}, {pidFd, POLLIN, 0}};
        const int ready = ::poll(watch, pidFd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain()) {
            ending.kind = Ending::Garbage;
            break;
        }
        if (pidFd >= 0 && (watch[1].revents & POLLIN) != 0) {
            exited = true;
            if (!drain())
                ending.kind = Ending::Garbage;
        }
    }
    if (ending.kind == Ending::Exited && !waitUntil(child, pidFd, deadline, ending.status))
        ending.kind = Ending::TimedOut;
    if (ending.kind != Ending::Exited) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, &ending.status, 0);
    }
    // Whatever the module started in the child's group goes too.
    ::kill(-child, SIGKILL);
    if (pidFd >= 0)
        ::close(pidFd);
    if (ending.kind == Ending::TimedOut)
        ending.message = "timed out after " + formatNumber(timeoutSeconds) + " s";
    else if (ending.kind == Ending::Garbage)
        ending.message = "the checking process wrote something that is not a report on the "
                         "report channel: " +
                         reader.garbage();
    else if (reader.partial())
        ending.message = "a report was cut off";
    return ending;
}

// The rows a round lists: those of its kind, or, while the kind is not known,
// those every kind runs.
bool listed(const Check& check, const RoundResult& round)
{
    return (check.kinds & round.kind) != 0;
}

// Gives the blame to the first check without a report, whatever the child's
// exit status: it fails with what happened, and the checks after it did not
// run. Returns false when every check reported.
bool blame(const Ending& ending, std::vector<RoundResult>& rounds)
{
    bool blamed = false;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        RoundResult& round = rounds[r];
        // A round that never began lists what the one before it listed.
        if (r > 0 && round.kind == UnknownKind && !round.rows[0].begun)
            round.kind = rounds[r - 1].kind;
        for (std::size_t i = 0; i < checks().size(); ++i) {
            Row& row = round.rows[i];
            if (!listed(checks()[i], round) || row.reported)
                continue;
            if (!blamed) {
                blamed = true;
                row.status = Row::Fail;
                row.detail = ending.kind == Ending::Exited
                                 ? describeStatus(ending.status, row.begun)
                                 : ending.message;
                if (ending.kind == Ending::Exited && !ending.message.empty())
                    row.detail += " (" + ending.message + ")";
            } else {
                row.status = Row::NotRun;
                row.detail = "the checking process ended";
            }
        }
    }
    return blamed;
}

const char* statusWord(Row::Status status, bool forJson)
{
    switch (status) {
    case Row::Pass:
        return "pass";
    case Row::Fail:
        return forJson ? "fail" : "FAIL";
    case Row::Skip:
        return "skip";
    case Row::NotRun:
        break;
    }
    return forJson ? "not-run" : "not run";
}

} // namespace

int validateModule(const ValidateOptions& options, std::ostream& out)
{
    if (options.rounds < 1)
        throw std::invalid_argument("--repeat needs at least 1 round");
    // What needs no loading is the input's fault, not the module's, and is
    // told in this process: no such file, not a library, a library cut short.
    // Nothing here opens a FIFO or a device, so nothing blocks.
    if (const std::string problem = libraryProblem(options.modulePath); !problem.empty())
        throw std::runtime_error("cannot validate '" + options.modulePath + "': " + problem);

    unsigned random = 0;
    const std::string nonce = makeReportNonce(random);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    out.flush();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipeFds[0]);
        runChild(options, pipeFds[1], parent, nonce, random);
    }
    ::close(pipeFds[1]);
    // The child makes its own group too; whichever runs first wins the race.
    ::setpgid(child, child);

    std::vector<RoundResult> rounds(static_cast<std::size_t>(options.rounds));
    Ending ending;
    try {
        ending = collect(child, pipeFds[0], nonce, options.timeoutSeconds, rounds);
    } catch (...) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);
        throw;
    }
    ::close(pipeFds[0]);
    const bool clean = ending.kind == Ending::Exited && ending.message.empty() &&
                       WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0;
    // Every check reported, but the process did not end as it should.
    std::string afterwards;
    const bool blamed = blame(ending, rounds);
    if (!blamed && !clean)
        afterwards =
            ending.kind == Ending::Exited ? describeStatus(ending.status, false) : ending.message;
    // The module crashed, hung or ended the checking process: the status of
    // its own that every subcommand gives for that (ExitStatus.h). Garbage on
    // the channel is a failed check; the validator ended the process itself.
    const bool moduleEnded =
        ending.kind == Ending::TimedOut || (ending.kind == Ending::Exited && (blamed || !clean));
    const auto exitStatus = [&](bool passed) {
        return code(moduleEnded ? ExitStatus::ModuleEnded
                    : passed    ? ExitStatus::Success
                                : ExitStatus::Failed);
    };

    int passed = 0, failed = 0, skipped = 0, notRun = 0;
    for (const RoundResult& round : rounds)
        for (std::size_t i = 0; i < checks().size(); ++i) {
            if (!listed(checks()[i], round))
                continue;
            const Row::Status status = round.rows[i].status;
            passed += status == Row::Pass;
            failed += status == Row::Fail;
            skipped += status == Row::Skip;
            notRun += status == Row::NotRun;
        }
    const bool ok = failed == 0 && notRun == 0 && afterwards.empty();
    const unsigned kind = rounds.front().kind;

    if (options.format == ValidateOptions::Format::Json) {
        nlohmann::json result = {{"module", options.modulePath},
                                 {"kind", kindName(kind)},
                                 {"rounds", options.rounds},
                                 {"timeoutSeconds", options.timeoutSeconds},
                                 {"result", ok ? "pass" : "fail"}};
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t r = 0; r < rounds.size(); ++r)
            for (std::size_t i = 0; i < checks().size(); ++i) {
                if (!listed(checks()[i], rounds[r]))
                    continue;
                const Row& row = rounds[r].rows[i];
                list.push_back({{"round", r + 1},
                                {"id", checks()[i].id},
                                {"name", checks()[i].name},
                                {"status", statusWord(row.status, true)},
                                {"message", row.detail}});
            }
        result["checks"] = std::move(list);
        result["counts"] = {
            {"passed", passed}, {"failed", failed}, {"skipped", skipped}, {"notRun", notRun}};
        if (!afterwards.empty())
            result["afterwards"] = afterwards;
        // What the module wrote may not be UTF-8; JSON must be.
        out << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return exitStatus(ok);
    }

    out << "Validating " << fileName(options.modulePath) << ", "
        << (kind == AddInKind       ? "an add-in module"
            : kind == CompanionKind ? "a companion module"
                                    : "a module of no known kind")
        << " (" << plural(static_cast<std::size_t>(options.rounds), "round", "rounds")
        << ", time-out " << formatNumber(options.timeoutSeconds) << " s per check)\n";
    const bool showRound = options.rounds > 1;
    for (std::size_t r = 0; r < rounds.size(); ++r)
        for (std::size_t i = 0; i < checks().size(); ++i) {
            if (!listed(checks()[i], rounds[r]))
                continue;
            const Row& row = rounds[r].rows[i];
            std::string text = "  ";
            if (showRound) {
                text += std::to_string(r + 1);
                text.resize(6, ' ');
            }
            text += checks()[i].id;
            text.resize(text.size() < (showRound ? 26u : 22u) ? (showRound ? 26u : 22u)
                                                              : text.size() + 1,
                        ' ');
            text += checks()[i].name;
            const std::size_t column = showRound ? 80 : 76;
            text.resize(text.size() < column ? column : text.size() + 1, ' ');
            text += statusWord(row.status, false);
            if (!row.detail.empty()) {
                // One line a row, whatever the module put in its messages.
                std::string detail = row.detail;
                std::replace_if(
                    detail.begin(), detail.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
                text += "  " + detail;
            }
            out << text << '\n';
        }
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped";
    if (notRun != 0)
        out << ", " << notRun << " not run";
    out << '\n';
    if (!afterwards.empty())
        out << "after its last report: " << afterwards << '\n';
    return exitStatus(ok);
}

} // namespace HostSim
