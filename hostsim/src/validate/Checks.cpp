/*
 * Holds the bodies of the validator's checks, the table that orders them and the function that
 * runs one. Bodies talk through the `Round` they are given: `loads` records the state before the
 * module arrives, `knowsItsKind` sets the kind that selects later rows, `oneAddIn` stores the
 * object the identifier checks question, and `unloads` closes the library so that the rest can
 * compare what is left with the first snapshot. Table order is therefore part of the logic.
 * `runCheck` skips a body whose needs are not met and turns exceptions into failures. The `verify`
 * functions judge the same leftovers from the validator's own readings.
 */
#include "validate/Checks.h"

#include "util/FileChecks.h"
#include "util/ProcFiles.h"
#include "validate/Causes.h"

#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"
#include "Ku/LinearManipulator.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

// The fix stays empty here and in `skip`; it is looked up only for a failure.
Outcome pass(std::string detail) { return {Verdict::Pass, std::move(detail), {}}; }
// A body that knows the particular cause passes its own `fix`. Left empty, it is filled in by
// `runCheck` from the check's id.
Outcome fail(std::string detail, std::string fix)
{
    return {Verdict::Fail, std::move(detail), std::move(fix)};
}
Outcome skip(std::string detail) { return {Verdict::Skip, std::move(detail), {}}; }

// Expects one kind bit, not a mask: AddInKind | CompanionKind is 3, equals neither bit and gives
// "unknown".
const char* kindName(unsigned kind)
{
    return kind == AddInKind ? "add-in" : kind == CompanionKind ? "companion" : "unknown";
}

namespace {

std::string names(const RegisterEntries& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += (out.empty() ? "" : ", ") + entry.name;
    return out;
}

// Lets a failure message name an identifier without first testing it for null.
std::string idName(Ks::InterfaceId id) { return id != nullptr ? id->text() : "null"; }

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

namespace {

// The file a loaded address lies in, as /proc/self/maps shows it.
std::string libraryOf(const void* address)
{
    // Gives an empty string for a null address or one that lies in no loaded library. After an
    // unload, an address in the library that has gone is such a case.
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    // With a null buffer, realpath allocates its result with malloc, so it has to be released with
    // free and not delete. When the path cannot be resolved, the name the loader knows is used
    // instead.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(info.dli_fname, nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

// A fresh soft-select handle, made by the module, run as the host runs a new
// handle's deferred callbacks (that is where companions are made), and
// destroyed with its companions when it goes out of scope.
class FreshHandle {
public:
    // A null handle throws before the object is complete, so the destructor does not run for it;
    // `runCheck` reports the exception as a failure. Companions exist only once the deferred
    // callbacks have run, so `companions()` can be read as soon as construction ends.
    explicit FreshHandle(const ModuleApi& api) : m_handle(api.makeForOwner(nullptr, 0, 350))
    {
        if (m_handle == nullptr)
            throw std::runtime_error("make(owner, a, b) returned null");
        m_handle->runDeferredCallbacks();
    }
    // The handle is owned here and deleted as a `Ks::Object`, reached by way of `Ku::Manipulator`.
    ~FreshHandle() { delete static_cast<Ks::Object*>(static_cast<Ku::Manipulator*>(m_handle)); }
    // A copy would delete the same handle a second time.
    FreshHandle(const FreshHandle&) = delete;
    FreshHandle& operator=(const FreshHandle&) = delete;

    const Ku::CompanionList& companions() const { return m_handle->companions(); }

private:
    ModuleApi::Manipulator* m_handle;
};

// ---- the checks ------------------------------------------------------------

Outcome loads(Round& round)
{
    // These snapshots have to come before the library is opened. Static initialisers run inside
    // dlopen, so whatever they register or start would otherwise count as having been there
    // already, and the checks after the unload would not notice it left behind.
    round.before = Ks::InterfaceRegister::entries();
    round.threadsBefore = threadsOfThisProcess();
    // In the first round of a companion the module it builds on is not known yet, so
    // `creatorsBefore` stays 0. Later rounds find it still loaded and take a real count.
    if (round.dependency.api)
        round.creatorsBefore = round.dependency.api->creatorCount();
    try {
        // The library lives in the round, not in this body, because later checks call into it and
        // `unloads` closes it. If opening throws, the optional stays empty and `runCheck` skips
        // the checks that need a library.
        round.library.emplace(round.path);
    } catch (const std::runtime_error& error) {
        return loadFailure(round.path, error.what());
    }
    // Kept apart from the library because the checks after the unload compare it with the
    // process's maps.
    round.resolvedPath = round.library->resolvedPath();
    return pass();
}

Outcome knowsItsKind(Round& round)
{
    LoadedLibrary& library = *round.library;
    // An entry of its own decides the matter first: a module that has one and also builds on the
    // companion registry counts as an add-in.
    round.entry = ownAddInEntry(library);
    if (round.entry != nullptr) {
        round.kind = AddInKind;
        return pass("an add-in module: it exports its own GetIAddIn");
    }
    const ModuleApi::GetRegistry registry = ModuleApi::findRegistry(library);
    if (registry == nullptr) {
        // A symbol lookup through a library's handle also searches the libraries it depends on, so
        // a hit here with no own entry means that the function belongs to one of those. It gets
        // its own message because the module may seem to export it.
        if (library.symbol(addInEntryName) != nullptr)
            return fail("no GetIAddIn of its own (the loader finds one only in a library it "
                        "depends on), and it does not build on the soft-select module");
        return fail("neither kind: it exports no GetIAddIn, and it does not build on the "
                    "soft-select module's companion registry");
    }
    Dependency& dependency = round.dependency;
    // Done once per process. The address of the registry function tells which file it came from,
    // and opening that file again takes a separate hold on it, so closing the companion does not
    // unload it too. Later rounds reuse this hold, and also the reason in `missing` if the classes
    // were not found.
    if (!dependency.library) {
        const std::string other = libraryOf(reinterpret_cast<const void*>(registry));
        dependency.library.emplace(other);
        dependency.api = ModuleApi::find(*dependency.library, &dependency.missing);
    }
    if (!dependency.api)
        return fail("it builds on " + dependency.library->fileName() +
                    ", which has a companion registry but not the soft-select classes (no " +
                    dependency.missing + ")");
    // Set only after the soft-select classes were found, so companion checks may use
    // `dependency.api` without testing it. On the failures above the kind stays unknown and only
    // the rows for every kind still run.
    round.kind = CompanionKind;
    return pass("a companion module: it builds on " + dependency.library->fileName());
}

Outcome oneAddIn(Round& round)
{
    // Three calls, so that an entry which changes its answer only after the second call is caught
    // as well.
    Ks::IAddIn* first = round.entry();
    Ks::IAddIn* second = round.entry();
    Ks::IAddIn* third = round.entry();
    if (first == nullptr)
        return fail("GetIAddIn returned null");
    if (first != second || first != third)
        return fail("GetIAddIn returned different objects");
    round.addIn = first;
    // The cast to void gives the address of the complete object, whichever base `first` points to.
    // The identifier checks compare the untyped answers of the add-in with this address. It needs
    // a non-null object of a polymorphic class, and null was ruled out above.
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
    // Looks only for false claims: an identifier the add-in rightly answers to may be here too,
    // since `ancestryAgrees` passes over those that `getInterfaces` lists. Duplicates cost a
    // repeated question and nothing else.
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
    // First direction: what is listed must be answered. `isSameOrDerivedFrom` has to give the
    // add-in's own address, while `queryInterface` need only give something other than null.
    for (Ks::InterfaceId id : ids) {
        if (id == nullptr)
            return fail("getInterfaces lists a null identifier");
        if (addIn->isSameOrDerivedFrom(id) != round.self)
            return fail("getInterfaces lists " + idName(id) + " but isSameOrDerivedFrom denies it");
        if (addIn->queryInterface(id) == nullptr)
            return fail("getInterfaces lists " + idName(id) + " but queryInterface denies it");
    }
    // Second direction: what is answered must be listed. If the add-in lists A and B but also
    // claims C from the register, this loop finds C. Identifiers are compared as they are, not by
    // their text.
    for (Ks::InterfaceId id : probeIdentifiers())
        if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
            addIn->isSameOrDerivedFrom(id) != nullptr)
            return fail("isSameOrDerivedFrom claims " + idName(id) +
                        ", which getInterfaces does not list");
    // Own identifier first, then the rest in the order the add-in listed them, such as "A > B >
    // C".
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
    // A name made up for this check, which no module is expected to implement. An add-in that
    // returns itself without looking at the identifier fails here.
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
    // The first answers are the reference, and each pass of the loop is compared with them. The
    // full list and the one asked for with `false` are kept apart, as they may differ.
    Ks::InterfaceIdList all, allAgain, parent, parentAgain;
    addIn->getInterfaces(all, true);
    addIn->getInterfaces(parent, false);
    for (int i = 0; i < 3; ++i) {
        if (addIn->getInterfaceId() != id)
            return fail("getInterfaceId() changed between calls");
        if (addIn->queryInterface(id) != addIn->queryInterface(id))
            return fail("queryInterface(own) changed between calls");
        // Emptied so that a pass compares the result of one call only; an implementation that
        // appends would otherwise seem to change.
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
    // A query gets an object pointer and an identifier, and for its own name it should hand the
    // pointer back. No real object is needed to test that, only an address to recognise, aligned
    // for whatever type the query may take it for.
    alignas(std::max_align_t) static unsigned char dummy[64];
    for (const auto& registration : registered) {
        if (registration.query == nullptr)
            return fail(registration.name + " was registered without a query function");
        const Ks::InterfaceId own = Ks::UniqueString::find(registration.name, true);
        if (registration.query(dummy, own, nullptr, false) != dummy) {
            // The description is added only when it begins with "the query of ", that is, when it
            // recognises the function as belonging to some name. This shows a name registered with
            // another class's query; other descriptions are left out.
            const std::string query = describeQuery(registration.query);
            return fail("the query of " + registration.name + " does not answer for " +
                        registration.name +
                        (query.rfind("the query of ", 0) == 0 ? ": it is " + query : ""));
        }
    }
    // Asked last, when each query is known to be present and to answer for its own name, so those
    // plainer faults are reported first.
    if (Outcome cause = registrationCause(registered); cause.verdict == Verdict::Fail)
        return cause;
    return pass(names(registered));
}

Outcome addsCreators(Round& round)
{
    const std::size_t now = round.dependency.api->creatorCount();
    // With 3 creators before the load and 5 now, the module added 2. An equal or smaller count
    // fails before the unsigned subtraction below could wrap.
    if (now <= round.creatorsBefore)
        return fail("it added no companion creator when it loaded");
    // Kept for the wording of `unloadRemovesCreators`, which runs when the module can no longer be
    // asked.
    round.creatorsAdded = now - round.creatorsBefore;
    return pass("it added " + plural(round.creatorsAdded, "creator", "creators"));
}

Outcome companionsHeldByHandle(Round& round)
{
    const std::size_t creators = round.dependency.api->creatorCount();
    // Making the handle runs the creators, so the companions examined below are new and nothing
    // but the handle's list should hold them. They are destroyed with the handle when this body
    // returns, before the module is unloaded.
    FreshHandle handle(*round.dependency.api);
    std::size_t index = 0;
    for (const Ks::StrongRefBase& reference : handle.companions()) {
        ++index;
        const Ks::RefCounted* companion = reference.get(false);
        if (companion == nullptr)
            return fail("companion " + std::to_string(index) + " of a new handle is null");
        // One reference is the handle's own. With a second holder the companion could outlive the
        // handle, and its code could be gone by the time it is released.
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
    // Passing means only that the close was carried out. Whether the library really went is for
    // the later checks, which find the closed library still in the round and so can tell an
    // unloaded module from one that never loaded.
    round.library->close();
    return pass();
}

Outcome unloadUnregisters(Round& round)
{
    // The same comparison as before the unload, now expected to be empty. Only the names are read:
    // the query functions may lie in code that is gone and must not be called.
    const RegisterEntries left = round.registered();
    if (left.empty())
        return pass();
    Outcome failed = fail("still registered: " + names(left));
    // A library the loader keeps was never torn down: that is the cause.
    return loaderHolds(round.path) ? explainKeptLibrary(round.resolvedPath, std::move(failed))
                                   : failed;
}

Outcome unloadRemovesCreators(Round& round)
{
    const ModuleApi& api = *round.dependency.api;
    // The count has to return exactly to where it was: too many means creators left behind, too
    // few means that the module removed someone else's. This is settled before a handle is made,
    // because making one calls the creators still registered, and a leftover one would jump into
    // unmapped code.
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
    const std::string left = threadsLeftRunning(round.threadsBefore, threadsOfThisProcess());
    return left.empty() ? pass() : fail(left);
}

// The processes this process started that still run.
std::size_t childCount()
{
    std::size_t count = 0;
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are added up. A thread that ends in between leaves a file that cannot be opened, which
    // counts as none.
    for (const long task : taskIds("/proc/self")) {
        std::ifstream children("/proc/self/task/" + std::to_string(task) + "/children");
        for (long pid = 0; children >> pid;)
            ++count;
    }
    return count;
}

// Shared by the child's check and the validator's, so that both word the finding alike.
std::string processesLeft(std::size_t count)
{
    return plural(count, "process", "processes") + " still running after the unload";
}

Outcome leavesNoProcess(Round&)
{
    const std::size_t now = childCount();
    return now == 0 ? pass() : fail(processesLeft(now));
}

std::string verifyThreads(const Look& before, const Look& now)
{
    return threadsLeftRunning(before.threads, now.threads);
}

std::string verifyProcesses(const Look&, const Look& now)
{
    return now.processes != 0 ? processesLeft(now.processes) : "";
}

std::string verifyUnmapped(const Look&, const Look& now)
{
    return now.mapped ? "the validator finds it still mapped in the checking process" : "";
}

Outcome unloadUnmaps(Round& round)
{
    // Asks the loader first, then the maps. A library can be mapped although the loader no longer
    // finds it under this path, so the second question is not covered by the first.
    if (loaderHolds(round.path))
        return explainKeptLibrary(round.resolvedPath, fail("dlopen(RTLD_NOLOAD) still finds it"));
    if (isMapped(round.resolvedPath))
        return explainKeptLibrary(round.resolvedPath, fail("/proc/self/maps still maps it"));
    return pass();
}

} // namespace

RegisterEntries Round::registered() const
{
    // Works by difference: if the register held A and now holds A, B and C, this gives B and C.
    // After the unload the same call gives what was left behind.
    RegisterEntries out = addedEntries(before, Ks::InterfaceRegister::entries());
    if (dependency.library) {
        const std::string& other = dependency.library->resolvedPath();
        // Entries are told apart by the file their query function lies in. One whose address lies
        // in no loaded library gives an empty path, matches nothing here and stays, so a
        // registration left by the unloaded module is still reported.
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const auto& made) {
                                     return libraryOf(reinterpret_cast<const void*>(made.query)) ==
                                            other;
                                 }),
                  out.end());
    }
    return out;
}

const std::vector<Check>& checks()
{
    // A row's position is also its number in the reports and in `looksAt`. Keep `load` first,
    // `kind` before rows for particular kinds, `one-addin` before rows that need its object, and
    // `unload` after those that use the module and before those that judge what is left.
    static const std::vector<Check> table = {
        {"load", "loads with dlopen", EveryKind, Needs::Nothing, &loads},
        {"kind", "is an add-in module or a companion module", EveryKind, Needs::Library,
         &knowsItsKind},
        {"one-addin", "GetIAddIn gives one object on every call", AddInKind, Needs::Library,
         &oneAddIn},
        {"own-identifier", "its own identifier gives the add-in itself", AddInKind,
         Needs::AddInObject, &ownIdentifier},
        {"ancestry", "isSameOrDerivedFrom agrees with getInterfaces", AddInKind, Needs::AddInObject,
         &ancestryAgrees},
        {"answers-iaddin", "answers to the host's IAddIn", AddInKind, Needs::AddInObject,
         &answersToIAddIn},
        {"unknown-null", "unknown and null identifiers give null", AddInKind, Needs::AddInObject,
         &unknownAndNull},
        {"stable", "answers are stable", AddInKind, Needs::AddInObject, &stableAnswers},
        {"registered-queries", "each registered name's query answers for itself", AnyKnownKind,
         Needs::Library, &registeredQueries},
        {"creators-added", "adds companion creators when it loads", CompanionKind, Needs::Library,
         &addsCreators},
        {"companions-held", "each creator's companion is held only by its handle", CompanionKind,
         Needs::Library, &companionsHeldByHandle},
        {"unload", "unloads with dlclose", EveryKind, Needs::Library, &unloads},
        {"unregisters", "unloading removes every registration it made", EveryKind, Needs::Unloaded,
         &unloadUnregisters},
        {"creators-removed", "unloading removes exactly its creators", CompanionKind,
         Needs::Unloaded, &unloadRemovesCreators},
        {"threads", "it leaves no thread running after unload", EveryKind, Needs::Unloaded,
         &leavesNoThread, &verifyThreads},
        {"processes", "it leaves no process running after unload", EveryKind, Needs::Unloaded,
         &leavesNoProcess, &verifyProcesses},
        {"unmaps", "unloading unmaps the library", EveryKind, Needs::Unloaded, &unloadUnmaps,
         &verifyUnmapped},
    };
    return table;
}

bool looksAt(std::size_t check)
{
    // Row 0 is the load, where the look supplies the `before` that the verify functions compare
    // with. The index is not checked against the table's size.
    return check == 0 || unloadsTheModule(checks()[check]) || checks()[check].verify != nullptr;
}

// Rows are recognised by their body, so changing an id or moving a row does not break this.
bool findsTheKind(const Check& check) { return check.body == &knowsItsKind; }

bool unloadsTheModule(const Check& check) { return check.body == &unloads; }

std::string threadsLeftRunning(const std::vector<ThreadInfo>& before,
                               const std::vector<ThreadInfo>& now)
{
    const std::string named = describeNewThreads(before, now);
    if (named.empty())
        return {};
    // Counted by id and not by subtracting sizes, since an earlier thread may have ended
    // meanwhile. With threads 10 and 11 before and 10 and 12 now, the sizes differ by 0 but one
    // thread is new.
    const auto left = static_cast<std::size_t>(
        std::count_if(now.begin(), now.end(), [&](const ThreadInfo& thread) {
            return std::none_of(before.begin(), before.end(),
                                [&](const ThreadInfo& old) { return old.id == thread.id; });
        }));
    return plural(left, "thread", "threads") + " still running after the unload (" +
           std::to_string(before.size()) + " before it loaded, " + std::to_string(now.size()) +
           " now): " + named;
}

Outcome runCheck(const Check& check, Round& round)
{
    // The order matters: whether the library was ever loaded is settled first, because the later
    // conditions look inside the optional. `Unloaded` needs a library that was opened and then
    // closed, so a failed load is not taken for a clean unload.
    const bool loaded = round.library.has_value();
    if (check.needs != Needs::Nothing && !loaded)
        return skip("the module did not load");
    if (check.needs == Needs::Library && !round.library->open())
        return skip("the module is unloaded already");
    if (check.needs == Needs::AddInObject && round.addIn == nullptr)
        return skip("no add-in object");
    if (check.needs == Needs::Unloaded && round.library->open())
        return skip("the module did not unload");
    Outcome outcome;
    // An exception fails this check alone and the round goes on with the next row. That matters
    // most before the unload, which still has to run.
    try {
        outcome = check.body(round);
    } catch (const std::exception& error) {
        outcome = fail(std::string("threw: ") + error.what());
    } catch (...) {
        outcome = fail("threw an exception that is not a std::exception");
    }
    if (outcome.verdict == Verdict::Fail && outcome.fix.empty())
        outcome.fix = whatToDo(check.id);
    return outcome;
}

} // namespace HostSim
