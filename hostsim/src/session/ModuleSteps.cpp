// The module steps: loading and unloading modules, the host's registrations,
// the add-in and its answers; and what the session tells of the modules it
// loaded.
#include "session/Session.h"

#include "module/Registrations.h"
#include "session/SessionSteps.h"
#include "util/Numbers.h"
#include "util/ShellWords.h"
#include "util/Text.h"
#include "util/Threads.h"

#include "Ks/AddIn.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ks/Units/ComplexUnit.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace HostSim {

namespace {

// Writes a count with its noun; only 1 takes the singular, so 0 gives "0 companion creators".
std::string creators(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " companion creator" : " companion creators");
}

} // namespace

// Loads the add-in module or a companion. Everything that can be refused without opening the
// library is checked before act; inside it the session's members are set only once the library is
// open and, for the add-in, has shown its entry point.
void Session::load(const Step& step)
{
    const bool companion = step.word(1) == "companion";
    const auto as = step.option("as");
    if (!companion && as)
        throw StepError("as=NAME names a companion module; the add-in module is always `module`");
    // The name is the key for later steps and for the path table. "load companion PATH as=soft"
    // gives "soft", the same without as= gives "companion", and the add-in is always "module".
    const std::string name = !companion ? std::string("module")
                             : as       ? std::string(*as)
                                        : std::string("companion");
    // A companion called "module" would share the add-in's key in m_mapsPaths, and unload would
    // take the word for the add-in. An empty as= is refused here too.
    if (companion && (name == "module" || name.empty()))
        throw StepError("'module' is the add-in module's name: give the companion another "
                        "(as=NAME)");
    // A path in the step wins. Without one the add-in takes the path from the options, and a
    // companion the path listed there under its own name.
    std::string path = step.wordCount() > 2 ? step.word(2) : std::string();
    if (path.empty() && !companion)
        path = m_options.modulePath;
    if (path.empty() && companion) {
        const auto known = m_options.companionPaths.find(name);
        if (known != m_options.companionPaths.end())
            path = known->second;
    }
    if (path.empty())
        throw StepError(companion ? "no path for the companion module '" + name +
                                        "': give one (load companion PATH as=" + name +
                                        ") or start host-sim with --companion " +
                                        shellWord(name + "=PATH")
                                  : std::string("no path for the module: give one (load module "
                                                "PATH)"));
    if (companion) {
        if (!m_module)
            throw StepError("load the module first: a companion module builds on it");
        // Names must be unique among loaded companions, since findCompanion returns the first
        // match and a second one could not be reached. Once a companion is unloaded its name is
        // free again.
        if (findCompanion(name) != nullptr)
            throw StepError("a companion module named '" + name +
                            "' is loaded already (load another under another name: as=NAME)");
    } else if (m_module) {
        throw StepError("the module is loaded already");
    }

    // The snapshot is taken before the library is opened, so names registered while it loads count
    // as its own.
    auto before = Ks::InterfaceRegister::entries();
    // The default name is not doubled: "companion" stays as it is, while "soft" becomes "companion
    // soft". For a path without a slash, npos + 1 wraps to 0 and the whole path is shown.
    const std::string label = companion && name != "companion" ? "companion " + name : name;
    act(step, "load " + label + " " + path.substr(path.find_last_of('/') + 1), [&] {
        // Counted before the library is opened, so creators that its initialisers add are included
        // in the difference.
        const std::size_t creatorsBefore = creatorCount();
        auto library = std::make_unique<LoadedLibrary>(path);
        std::string outcome = "loaded";
        if (companion) {
            const ModuleApi::GetRegistry registry = ModuleApi::findRegistry(*library);
            m_mapsPaths[name] = library->resolvedPath();
            // Loading a name again replaces its path without changing the size of the table, but
            // this counter still moves.
            ++m_mapsPathsWritten;
            // The counts are unsigned, so a registry that shrank gives 0 here and not a huge
            // wrapped number.
            const std::size_t added =
                creatorCount() >= creatorsBefore ? creatorCount() - creatorsBefore : 0;
            // Library is empty after this move, which is why the registry and the resolved path
            // are read from it first. The creators added are kept with the companion for unload to
            // compare.
            m_companions.push_back({name, std::move(library), added});
            // A companion linked to another copy of the module finds a different registry
            // function. Its creators then go into that copy's registry, so the count taken through
            // m_api says nothing about them.
            if (m_api && registry != nullptr && registry != m_api->getRegistry)
                outcome += "; it builds on another copy of the soft-select module, so its "
                           "creators never reach this module's handles";
            else if (m_api)
                outcome += "; it added " + creators(added) + " to the module's registry (" +
                           std::to_string(creatorCount()) + " in all)";
        } else {
            // This check comes before any member is set: when it throws, the local library is
            // released and the session still has no module.
            if (ownAddInEntry(*library) == nullptr)
                throw StepError("'" + path +
                                "' has no GetIAddIn export: it is not an add-in module");
            // A module without the soft-select classes still loads. m_api then stays empty and
            // m_apiMissing names what was not found, which api() repeats when a later step needs
            // those classes.
            m_api = ModuleApi::find(*library, &m_apiMissing);
            m_entriesBeforeModule = before;
            m_mapsPaths[name] = library->resolvedPath();
            ++m_mapsPathsWritten;
            m_module = std::move(library);
            outcome += "; GetIAddIn found by its plain name";
            if (!m_api)
                outcome += "; it does not provide the soft-select classes (no " + m_apiMissing +
                           "), so the commands that make radius inputs and handles are not "
                           "available";
        }
        const auto made = addedEntries(before, Ks::InterfaceRegister::entries());
        // The add-in's count is given even when it is 0; a companion's is mentioned only if it
        // registered something.
        if (!companion || !made.empty())
            outcome += "; it registered " + std::to_string(made.size()) + " interface name" +
                       (made.size() == 1 ? "" : "s");
        return outcome;
    });
}

// Unloads one library and reports what it left behind: creators in the registry, the mapping
// itself, and threads. The order is fixed: first the command ends, then the companions go, and the
// module last, because each runs or builds on the code of the next.
void Session::unload(const Step& step)
{
    const std::string& name = step.word(1);
    if (m_command)
        throw StepError("end the command first: its inputs and manipulators run the modules' code");
    CompanionModule* companion = nullptr;
    if (name == "module") {
        if (!m_module)
            throw StepError("the module is not loaded");
        if (!m_companions.empty())
            throw StepError("unload the companion modules first (" + companionNames() +
                            "): they build on the module");
    } else {
        companion = findCompanion(name);
        if (companion == nullptr)
            throw StepError(
                "no module named '" + name + "' is loaded (" +
                (m_module ? "loaded: module" + (m_companions.empty() ? "" : ", " + companionNames())
                          : std::string("none is")) +
                ")");
    }

    act(step, "unload " + name, [&] {
        LoadedLibrary& library = companion ? *companion->library : *m_module;
        // Path, resolved path and thread list are copied now, since unloading destroys the
        // LoadedLibrary that the reference points to. None of them could be read through it
        // afterwards.
        const std::string path = library.path();
        const std::string mapsPath = library.resolvedPath();
        const std::vector<long> threadsAtLoad = library.threadsAtLoad();
        std::string outcome = "dlclose; ";
        if (companion) {
            const std::size_t creatorsBefore = creatorCount();
            // Copied for the same reason: unloadCompanion erases the record, and the pointer may
            // be used afterwards only to tell whether this was a companion.
            const std::size_t added = companion->creatorsAdded;
            unloadCompanion(*companion);
            if (m_api) {
                const std::size_t now = creatorCount();
                const std::size_t removed = now <= creatorsBefore ? creatorsBefore - now : 0;
                outcome +=
                    "it removed " + creators(removed) + " (" + std::to_string(now) + " left); ";
                // With 2 creators added at load and 1 gone after the unload, 1 is left whose code
                // went with the library. The step then carries a warning as well as its outcome.
                if (removed < added) {
                    outcome += "it added " + std::to_string(added) +
                               ", so a new handle would call into the unloaded library; ";
                    m_stepWarning = "it left " + creators(added - removed) + " of the unloaded " +
                                    fileName(path) + " in the registry";
                }
            }
        } else {
            unloadModule();
        }
        // The loader and the process's memory map are asked separately, and either one still
        // showing the file is enough to call it loaded. Closing a library only drops a reference,
        // so it may well stay.
        const bool held = loaderHolds(mapsPath);
        const bool mapped = isMapped(mapsPath);
        outcome += held || mapped ? "the library is still loaded" : "the library is unmapped";
        // Named, not numbered: ids change from run to run, and a step's
        // outcome is compared across builds.
        std::vector<std::string> left;
        std::vector<ThreadInfo> running;
        try {
            running = threadsOfThisProcess();
        } catch (const std::runtime_error&) {
            // No listing, no names: the unload itself went as it says.
        }
        // Threads are told apart by id, and each one not running at load time counts, whoever
        // started it. Only the names go into the text.
        for (const ThreadInfo& thread : running)
            if (std::find(threadsAtLoad.begin(), threadsAtLoad.end(), thread.id) ==
                threadsAtLoad.end())
                left.push_back("\"" + thread.name + "\"");
        if (!left.empty()) {
            const std::string threads =
                std::to_string(left.size()) + (left.size() == 1 ? " thread" : " threads") +
                " started since it loaded still running (" + join(left, ", ") + ")";
            outcome += "; " + threads;
            // A warning about creators left behind is kept, as there is room for one; the threads
            // are in the outcome either way.
            if (m_stepWarning.empty())
                m_stepWarning = "it left " + threads;
        }
        return outcome;
    });
}

// Lists every registered interface name. With the module loaded it also counts those added since
// the snapshot load took, which includes names from companions loaded later.
void Session::showRegistrations(const Step& step)
{
    act(step, "list the host's interface registrations", [&] {
        const auto entries = Ks::InterfaceRegister::entries();
        std::vector<std::string> names;
        for (const auto& entry : entries)
            names.push_back(entry.name);
        if (names.empty())
            return std::string("none");
        std::string outcome = std::to_string(names.size()) + ", oldest first: " + join(names, ", ");
        if (m_module)
            outcome += " (" + std::to_string(addedEntries(m_entriesBeforeModule, entries).size()) +
                       " since the module loaded)";
        return outcome;
    });
}

// Calls the module's entry point and keeps the add-in it returns for the steps that need one. Only
// a new address is named and described; a repeated call that gives the same object just says so.
void Session::getAddIn(const Step& step)
{
    act(step, "call GetIAddIn", [&] {
        const AddInEntry entry = ownAddInEntry(*m_module);
        Ks::IAddIn* addIn = entry();
        if (addIn == nullptr)
            throw StepError("GetIAddIn returned null");
        std::string outcome;
        if (m_addIn == addIn) {
            outcome = "the same add-in object as before";
        } else {
            // The old name is dropped before the new object takes it, so "addin" does not stand
            // for two addresses.
            if (m_addIn != nullptr)
                m_names.forget(m_addIn);
            m_addIn = addIn;
            m_names.add("addin", {addIn}, false);
            const Ks::InterfaceId id = addIn->getInterfaceId();
            const std::wstring wide = addIn->toString();
            outcome = "the add-in, interface " + (id != nullptr ? id->text() : "(none)") +
                      ", toString \"" + std::string(wide.begin(), wide.end()) + "\"";
            if (addIn->queryInterface(Ks::IAddIn::interfaceId()) == nullptr)
                outcome += ", but it does not answer to IAddIn";
            else
                outcome += ", answers to IAddIn";
        }
        return outcome;
    });
}

// Asks the add-in for an interface in two ways, queryInterface and isSameOrDerivedFrom, and shows
// both answers side by side so that a difference is visible.
void Session::query(const Step& step)
{
    Ks::IAddIn* target = addIn();
    const std::string& name = step.word(1);
    act(step, "ask the add-in for " + name, [&] {
        const Ks::InterfaceId id = Ks::UniqueString::find(name, true);
        // Casting to void dynamically gives the address of the whole object, whichever base target
        // points to. The answers are untyped addresses, so "the add-in itself" means exactly that
        // address.
        const void* self = dynamic_cast<const void*>(target);
        auto answer = [&](const void* given) {
            return given == nullptr ? std::string("null")
                   : given == self  ? std::string("the add-in itself")
                                    : std::string("another object");
        };
        return "queryInterface gives " + answer(target->queryInterface(id)) +
               ", isSameOrDerivedFrom gives " + answer(target->isSameOrDerivedFrom(id));
    });
}

// ---- the modules the session loaded ----------------------------------------

const ModuleApi& Session::api() const
{
    if (!m_module)
        throw StepError("the module is not loaded (load module first)");
    if (!m_api)
        throw StepError("the loaded module does not provide the soft-select classes (it does not "
                        "export " +
                        m_apiMissing + ")");
    return *m_api;
}

// Neither unload path removes entries from this table, so a module can still be asked about after
// it is gone. Only a name that was never loaded throws.
const std::string& Session::mapsPath(const std::string& module) const
{
    const auto it = m_mapsPaths.find(module);
    if (it == m_mapsPaths.end())
        throw StepError("no module named '" + module + "' was ever loaded");
    return it->second;
}

bool Session::isModuleMapped(const std::string& module) const { return isMapped(mapsPath(module)); }

// Gives 0 without the soft-select functions, where api() would throw, so load and unload can count
// around any module.
std::size_t Session::creatorCount() const
{
    if (!m_api)
        return 0;
    return m_api->creatorCount();
}

// The pointer leads into m_companions, so it holds only until a companion is loaded or unloaded.
// Null means no such companion.
Session::CompanionModule* Session::findCompanion(const std::string& name)
{
    for (CompanionModule& companion : m_companions)
        if (companion.name == name)
            return &companion;
    return nullptr;
}

// Names come in load order, because load appends and erasing one keeps the others in place.
std::vector<std::string> Session::loadedCompanions() const
{
    std::vector<std::string> names;
    for (const CompanionModule& companion : m_companions)
        names.push_back(companion.name);
    return names;
}

std::string Session::companionNames() const { return join(loadedCompanions(), ", "); }

// Tells which loaded library a handle's companion object came from. The index counts from 0 here.
// There is no answer for an index past the end, for an empty place, or for a type found in none of
// the session's libraries.
std::optional<std::string> Session::companionModule(const ManipulatorRecord& manipulator,
                                                    std::size_t index) const
{
    const Ku::CompanionList& list = manipulator.linear->companions();
    const auto* companion = index < list.size() ? list[index].get(false) : nullptr;
    if (companion == nullptr)
        return std::nullopt;
    // The object's dynamic type lives in the library that made it.
    const void* type = &typeid(*companion);
    for (const CompanionModule& module : m_companions)
        if (module.library && module.library->holds(type))
            return module.name;
    if (m_module && m_module->holds(type))
        return std::string("module");
    return std::nullopt;
}

// The argument must be an element of m_companions itself, not a copy, since its place is worked
// out from its address. The library is closed while the record still exists, and the reference is
// dead after the erase.
void Session::unloadCompanion(CompanionModule& companion) noexcept
{
    companion.library->close();
    m_companions.erase(m_companions.begin() + (&companion - m_companions.data()));
}

void Session::unloadModule() noexcept
{
    // The add-in's name stays until the next load names another one, so
    // that its destruction in the unload's journal shows by name.
    m_addIn = nullptr;
    // The function table goes before the library is closed, as its functions lie in that library.
    // From here on creatorCount gives 0.
    m_api.reset();
    if (m_module)
        m_module->close();
    m_module.reset();
}

// Steps that need an add-in get it here and fail with a hint until getAddIn has run. Unloading the
// module clears the pointer, so it must run again after a reload.
Ks::IAddIn* Session::addIn() const
{
    if (m_addIn == nullptr)
        throw StepError("there is no add-in yet: call GetIAddIn first (addin)");
    return m_addIn;
}

// True when the add-in gives anything but null for the interface; like query it needs an add-in
// and throws without one.
bool Session::answers(const std::string& name) const
{
    return addIn()->queryInterface(Ks::UniqueString::find(name, true)) != nullptr;
}

// The plain names in the register's own order, the same list that showRegistrations joins into its
// outcome.
std::vector<std::string> Session::registrationNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : Ks::InterfaceRegister::entries())
        names.push_back(entry.name);
    return names;
}

} // namespace HostSim
