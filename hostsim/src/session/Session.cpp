#include "session/Session.h"

#include "language/Commands.h"
#include "language/Step.h"
#include "session/Registrations.h"
#include "util/Numbers.h"

#include "Ks/AddIn.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ks/Units/ComplexUnit.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace HostSim {

InputRecord::~InputRecord() = default;

std::string InputRecord::unitSymbol() const { return unit ? " " + unit->symbol() : std::string(); }

namespace {

// At most a few names, for a message that says what exists instead.
template <class Records>
std::string someNames(const Records& records)
{
    constexpr std::size_t shown = 6;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < records.size() && i < shown; ++i)
        names.push_back(records[i]->name);
    std::string out = join(names, ", ");
    if (records.size() > shown)
        out += ", ... " + records.back()->name + " (" + std::to_string(records.size()) + ")";
    return out;
}

using AddInEntry = Ks::IAddIn* (*)();

// Names a companion by each part the journal may show it by: the list holds
// it as a reference-counted object, and one that subscribes to inputs does so
// as an event site (often before it is appended).
void nameCompanion(Names& names, const Ks::RefCounted* companion)
{
    if (names.knows(companion))
        return;
    const auto* site = dynamic_cast<const Ku::CommandInputEventSite*>(companion);
    if (site != nullptr && static_cast<const void*>(site) != companion)
        names.add("companion", {companion, site});
    else
        names.add("companion", {companion});
}

} // namespace

// ---- the session -----------------------------------------------------------

Session::Session(Options options, Presenter& presenter)
    : m_options(std::move(options)), m_presenter(presenter)
{
    Ks::Journal::enable(true);
}

Session::~Session() { finish(); }

void Session::finish() noexcept
{
    destroyCommand();
    // Newest first: a later companion may build on an earlier one.
    while (!m_companions.empty())
        unloadCompanion(m_companions.back());
    unloadModule();
}

void Session::run(const Step& step)
{
    if (step.command == nullptr)
        throw StepError("'" + step.words.at(0) + "' is not a command here (try: help)");
    // A command's journal starts empty, so that one refused before it began
    // does not pass off the previous step's events as its own.
    // `help` shows host-sim's own text: the module's last step stays the last.
    if (findExpectation(step.command->name) != step.command && step.words[0] != "help")
        m_lastEvents.clear();
    step.command->run(*this, step);
}

template <class Body>
void Session::act(const Step& step, const std::string& description, Body body)
{
    Ks::Journal::clear();
    std::string outcome;
    try {
        outcome = body();
    } catch (...) {
        // What the host saw before the failure still counts for the message.
        observeJournal();
        throw;
    }
    report(step, description, outcome);
}

void Session::observeJournal()
{
    const std::vector<Ks::JournalEvent>& events = stepJournal();
    m_lastEvents.clear();
    m_lastEvents.reserve(events.size());
    for (const Ks::JournalEvent& event : events) {
        ObservedEvent observed;
        observed.kind = event.kind;
        observed.subject = event.subject ? m_names.of(event.subject) : std::string();
        observed.peer = event.peer ? m_names.of(event.peer) : std::string();
        observed.text = event.text;
        observed.hasNumber = event.kind == "distance" || event.kind == "value";
        observed.number = event.number;
        m_lastEvents.push_back(std::move(observed));
    }
    for (ManipulatorRecord* record : movedThisStep())
        record->settledDistance = record->linear->distance();
}

void Session::report(const Step& step, const std::string& description, const std::string& outcome)
{
    ++m_stepNumber;
    // Name companions and registrations first, so that the events show them
    // by name.
    for (const Ks::JournalEvent& event : stepJournal()) {
        if (event.kind == "companion-append" && event.peer != nullptr)
            nameCompanion(m_names, static_cast<const Ks::RefCounted*>(event.peer));
        if (event.kind == "register")
            m_names.add("registration", {event.subject});
    }
    observeJournal();

    StepReport stepReport;
    stepReport.number = m_stepNumber;
    stepReport.source = step.where();
    stepReport.action = description;
    // Not rewritten: what the user typed stays as typed (a module's own text
    // had its addresses named where the session quoted it).
    stepReport.outcome = outcome;
    stepReport.events = &m_lastEvents;
    m_presenter.step(stepReport);
    if (m_presenter.wantsHandles())
        m_presenter.handles(handleViews());
    // A removed registration's object and a destroyed add-in are gone; their
    // addresses may come back.
    for (const Ks::JournalEvent& event : stepJournal())
        if (event.kind == "unregister" || event.kind == "addin-destruct")
            m_names.forget(event.subject);
}

// ---- helpers ---------------------------------------------------------------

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

const std::string& Session::mapsPath(const std::string& module) const
{
    const auto it = m_mapsPaths.find(module);
    if (it == m_mapsPaths.end())
        throw StepError("no module named '" + module + "' was ever loaded");
    return it->second;
}

Ks::IAddIn* Session::addIn() const
{
    if (m_addIn == nullptr)
        throw StepError("there is no add-in yet: call GetIAddIn first (addin)");
    return m_addIn;
}

void Session::requireCommand(const char* what) const
{
    if (!m_command)
        throw StepError(std::string(what) +
                        " needs a command: start one with `command interactive`");
}

InputRecord* Session::findInput(const std::string& name) const
{
    const auto it = m_inputAt.find(m_names.find(name));
    return it == m_inputAt.end() ? nullptr : it->second;
}

ManipulatorRecord* Session::findManipulator(const std::string& name) const
{
    const auto it = m_manipulatorAt.find(m_names.find(name));
    return it == m_manipulatorAt.end() ? nullptr : it->second;
}

InputRecord& Session::input(const std::string& name) const
{
    if (InputRecord* record = findInput(name))
        return *record;
    throw StepError("there is no input named '" + name + "'" +
                    (m_inputs.empty() ? std::string(" (no input made yet: use `input radius ...`)")
                                      : " (inputs: " + someNames(m_inputs) + ")"));
}

ManipulatorRecord& Session::manipulator(const std::string& name) const
{
    if (ManipulatorRecord* record = findManipulator(name))
        return *record;
    throw StepError("there is no manipulator named '" + name + "'" +
                    (m_manipulators.empty()
                         ? std::string(" (none exists yet: ask the inputs for "
                                       "manipulators with `manipulators`)")
                         : " (manipulators: " + someNames(m_manipulators) + ")"));
}

InputRecord* Session::boundInput(const ManipulatorRecord& record) const
{
    const ModuleApi::Input* bound = m_api ? m_api->bound(record.module) : nullptr;
    if (bound == nullptr)
        return nullptr;
    const auto it = m_inputAt.find(static_cast<const Ku::CommandInputBase*>(bound));
    return it == m_inputAt.end() ? nullptr : it->second;
}

ManipulatorRecord& Session::track(ModuleApi::Manipulator* made, bool ownedByCommand)
{
    auto record = std::make_unique<ManipulatorRecord>();
    record->module = made;
    record->linear = made;
    record->site = made;
    record->ownedByCommand = ownedByCommand;
    record->order = m_manipulators.size();
    record->settledDistance = made->distance();
    const auto* key = static_cast<const Ku::Manipulator*>(made);
    record->name =
        m_names.add("manipulator", {key, static_cast<const Ku::CommandInputEventSite*>(made)});
    m_manipulatorAt[key] = record.get();
    // The journal reports distance writes by the linear part.
    m_manipulatorAt[static_cast<const Ku::LinearManipulator*>(made)] = record.get();
    m_manipulators.push_back(std::move(record));
    return *m_manipulators.back();
}

std::string Session::describeInput(const InputRecord& record) const
{
    if (record.text != nullptr)
        return record.name + " text \"" + record.text->text() + "\"";
    std::string out =
        record.name + " = " + formatNumber(record.real->value()) + record.unitSymbol();
    if (!record.real->valid())
        out += " (invalid)";
    return out;
}

const std::vector<Ks::JournalEvent>& Session::stepJournal() const
{
    if (m_journalVersion != Ks::Journal::version())
        m_journalVersion = Ks::Journal::copyEvents(m_journal);
    return m_journal;
}

std::vector<ManipulatorRecord*> Session::movedThisStep() const
{
    // Every distance write is in the journal, so the handles that may have
    // moved are found there, without visiting every handle the session made.
    std::vector<ManipulatorRecord*> moved;
    for (const Ks::JournalEvent& event : stepJournal()) {
        if (event.kind != "distance")
            continue;
        const auto it = m_manipulatorAt.find(event.subject);
        if (it != m_manipulatorAt.end() &&
            std::find(moved.begin(), moved.end(), it->second) == moved.end())
            moved.push_back(it->second);
    }
    std::sort(
        moved.begin(), moved.end(),
        [](const ManipulatorRecord* a, const ManipulatorRecord* b) { return a->order < b->order; });
    return moved;
}

std::string Session::describeMoves() const
{
    std::vector<std::string> moves;
    for (const ManipulatorRecord* record : movedThisStep()) {
        const double now = record->linear->distance();
        if (!sameNumber(record->settledDistance, now))
            moves.push_back(record->name + " moves to " + formatNumber(now));
    }
    if (moves.empty())
        return m_manipulators.empty() ? std::string() : "no handle moves";
    return join(moves, ", ");
}

// ---- modules ---------------------------------------------------------------

Session::CompanionModule* Session::findCompanion(const std::string& name)
{
    for (CompanionModule& companion : m_companions)
        if (companion.name == name)
            return &companion;
    return nullptr;
}

std::string Session::companionNames() const
{
    std::vector<std::string> names;
    for (const CompanionModule& companion : m_companions)
        names.push_back(companion.name);
    return join(names, ", ");
}

std::size_t Session::creatorCount() const
{
    if (!m_api)
        return 0;
    return m_api->creatorCount();
}

namespace {

std::string creators(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " companion creator" : " companion creators");
}

} // namespace

void Session::load(const Step& step)
{
    const bool companion = step.words.at(1) == "companion";
    const auto as = step.options.find("as");
    if (!companion && as != step.options.end())
        throw StepError("as=NAME names a companion module; the add-in module is always `module`");
    const std::string name = !companion                 ? std::string("module")
                             : as != step.options.end() ? as->second
                                                        : std::string("companion");
    if (companion && (name == "module" || name.empty()))
        throw StepError("'module' is the add-in module's name: give the companion another "
                        "(as=NAME)");
    std::string path = step.words.size() > 2 ? step.words[2] : std::string();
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
                                        ") or start host-sim with --companion " + name + "=PATH"
                                  : std::string("no path for the module: give one (load module "
                                                "PATH)"));
    if (companion) {
        if (!m_module)
            throw StepError("load the module first: a companion module builds on it");
        if (findCompanion(name) != nullptr)
            throw StepError("a companion module named '" + name +
                            "' is loaded already (load another under another name: as=NAME)");
    } else if (m_module) {
        throw StepError("the module is loaded already");
    }

    auto before = Ks::InterfaceRegister::entries();
    const std::string label = companion && name != "companion" ? "companion " + name : name;
    act(step, "load " + label + " " + path.substr(path.find_last_of('/') + 1), [&] {
        const std::size_t creatorsBefore = creatorCount();
        auto library = std::make_unique<LoadedLibrary>(path);
        std::string outcome = "loaded";
        if (companion) {
            const ModuleApi::GetRegistry registry = ModuleApi::findRegistry(*library);
            m_mapsPaths[name] = library->resolvedPath();
            const std::size_t added =
                creatorCount() >= creatorsBefore ? creatorCount() - creatorsBefore : 0;
            m_companions.push_back({name, std::move(library), added});
            if (m_api && registry != nullptr && registry != m_api->getRegistry)
                outcome += "; it builds on another copy of the soft-select module, so its "
                           "creators never reach this module's handles";
            else if (m_api)
                outcome += "; it added " + creators(added) + " to the module's registry (" +
                           std::to_string(creatorCount()) + " in all)";
        } else {
            if (library->ownSymbol("GetIAddIn") == nullptr)
                throw StepError("'" + path +
                                "' has no GetIAddIn export: it is not an add-in module");
            m_api = ModuleApi::find(*library, &m_apiMissing);
            m_entriesBeforeModule = before;
            m_mapsPaths[name] = library->resolvedPath();
            m_module = std::move(library);
            outcome += "; GetIAddIn found by its plain name";
            if (!m_api)
                outcome += "; it does not provide the soft-select classes (no " + m_apiMissing +
                           "), so the commands that make radius inputs and handles are not "
                           "available";
        }
        const auto made = addedEntries(before, Ks::InterfaceRegister::entries());
        if (!companion || !made.empty())
            outcome += "; it registered " + std::to_string(made.size()) + " interface name" +
                       (made.size() == 1 ? "" : "s");
        return outcome;
    });
}

void Session::unload(const Step& step)
{
    const std::string& name = step.words.at(1);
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
        const std::string path = library.path();
        const std::string mapsPath = library.resolvedPath();
        std::string outcome = "dlclose; ";
        if (companion) {
            const std::size_t creatorsBefore = creatorCount();
            const std::size_t added = companion->creatorsAdded;
            unloadCompanion(*companion);
            if (m_api) {
                const std::size_t now = creatorCount();
                const std::size_t removed = now <= creatorsBefore ? creatorsBefore - now : 0;
                outcome +=
                    "it removed " + creators(removed) + " (" + std::to_string(now) + " left); ";
                if (removed < added)
                    outcome += "it added " + std::to_string(added) +
                               ", so a new handle would call into the unloaded library; ";
            }
        } else {
            unloadModule();
        }
        const bool held = loaderHolds(path);
        const bool mapped = isMapped(mapsPath);
        return outcome +
               (held || mapped ? "the library is still loaded" : "the library is unmapped");
    });
}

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
    m_api.reset();
    if (m_module)
        m_module->close();
    m_module.reset();
}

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

void Session::getAddIn(const Step& step)
{
    if (!m_module)
        throw StepError("the module is not loaded (load module first)");
    act(step, "call GetIAddIn", [&] {
        auto entry = reinterpret_cast<AddInEntry>(m_module->ownSymbol("GetIAddIn"));
        Ks::IAddIn* addIn = entry();
        if (addIn == nullptr)
            throw StepError("GetIAddIn returned null");
        std::string outcome;
        if (m_addIn == addIn) {
            outcome = "the same add-in object as before";
        } else {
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

void Session::query(const Step& step)
{
    Ks::IAddIn* target = addIn();
    const std::string& name = step.words.at(1);
    act(step, "ask the add-in for " + name, [&] {
        const Ks::InterfaceId id = Ks::UniqueString::find(name, true);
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

// ---- the command and its inputs --------------------------------------------

void Session::beginCommand(const Step& step)
{
    if (m_command)
        throw StepError("a command is running already (end command first)");
    const bool interactive = step.words.at(1) == "interactive";
    act(step, std::string("start ") + (interactive ? "an interactive" : "a plain") + " command",
        [&] {
            if (interactive) {
                auto command = std::make_unique<Ku::InteractiveCommandBase>();
                m_interactive = command.get();
                m_command = std::move(command);
                return std::string("the command is ready for inputs");
            }
            m_command = std::make_unique<Ku::CommandBase>();
            return std::string("a command that shows no handles");
        });
}

void Session::makeInput(const Step& step)
{
    requireCommand("an input");
    const std::string& kind = step.words.at(1);
    if (kind == "radius")
        api();
    auto record = std::make_unique<InputRecord>();
    record->kind = kind == "radius" ? InputRecord::Kind::Radius
                   : kind == "real" ? InputRecord::Kind::Real
                                    : InputRecord::Kind::Text;
    auto option = [&](const char* key) -> const std::string* {
        auto it = step.options.find(key);
        return it == step.options.end() ? nullptr : &it->second;
    };
    if (const std::string* unit = option("unit"))
        record->unit = std::make_unique<Ks::Units::ComplexUnit>(*unit);
    record->info = std::make_unique<Ku::Info>();
    const std::string* precisionText = option("precision");
    // The host keeps the precision in an unsigned char: reject what does not fit
    // rather than let the conversion wrap or, for a fraction, be undefined.
    const int precisionValue = precisionText ? parseInteger(*precisionText) : 2;
    if (precisionValue < 0 || precisionValue > 255)
        throw StepError("precision must be a whole number from 0 to 255, not " + *precisionText);
    const auto precision = static_cast<unsigned char>(precisionValue);

    const char* what = kind == "radius" ? "soft-select radius input (the module's)"
                       : kind == "real" ? "plain real input (the host's)"
                                        : "text input (the host's)";
    act(step, std::string("add a ") + what, [&] {
        Ku::CommandInputSet* set = &m_command->commandInputs();
        InputRecord& r = *record;
        if (r.kind == InputRecord::Kind::Radius) {
            r.radius = api().makeInput(set, precision, r.info.get(), r.unit.get(), true, nullptr);
            r.real = r.radius;
        } else if (r.kind == InputRecord::Kind::Real) {
            r.real =
                Ku::RealValueCommandInput::make(set, precision, r.info.get(), r.unit.get(), true);
        } else {
            r.text = Ku::TextCommandInput::make(set, r.info.get());
        }
        r.base = r.real != nullptr ? static_cast<Ku::CommandInputBase*>(r.real) : r.text;
        r.name = m_names.add("input", {r.base});
        r.info->name = r.name;
        m_inputAt[r.base] = &r;
        m_inputs.push_back(std::move(record));

        std::string outcome = r.name;
        if (r.real != nullptr) {
            if (const std::string* minimum = option("min"); minimum && *minimum != "none")
                r.real->minimumValue(parseNumber(*minimum));
            if (const std::string* maximum = option("max"); maximum && *maximum != "none")
                r.real->maximumValue(parseNumber(*maximum));
            if (const std::string* value = option("value"))
                r.real->value(parseNumber(*value), true);
            double minimum = 0.0, maximum = 0.0;
            bool inclusive = true;
            const bool hasMinimum = r.real->hasMinimumValue(minimum, inclusive);
            const bool hasMaximum = r.real->hasMaximumValue(maximum, inclusive);
            outcome += r.unit ? ", unit " + r.unit->symbol() : std::string(", no unit");
            if (hasMinimum || hasMaximum)
                outcome += ", limits " + (hasMinimum ? formatNumber(minimum) : "none") + " to " +
                           (hasMaximum ? formatNumber(maximum) : "none");
            else
                outcome += ", no limits";
            outcome +=
                ", value " + formatNumber(r.real->value()) + (r.real->valid() ? "" : " (invalid)");
        }
        return outcome;
    });
}

void Session::setLimits(const Step& step)
{
    InputRecord& record = input(step.words.at(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: it has no limits");
    act(step, "set the limits of " + record.name, [&] {
        for (const char* key : {"min", "max"}) {
            auto it = step.options.find(key);
            if (it == step.options.end())
                continue;
            const bool minimum = key[1] == 'i';
            if (it->second == "none")
                minimum ? record.real->clearMinimumValue() : record.real->clearMaximumValue();
            else if (minimum)
                record.real->minimumValue(parseNumber(it->second));
            else
                record.real->maximumValue(parseNumber(it->second));
        }
        double minimum = 0.0, maximum = 0.0;
        bool inclusive = true;
        const bool hasMinimum = record.real->hasMinimumValue(minimum, inclusive);
        const bool hasMaximum = record.real->hasMaximumValue(maximum, inclusive);
        return "minimum " + (hasMinimum ? formatNumber(minimum) : "none") + ", maximum " +
               (hasMaximum ? formatNumber(maximum) : "none") + "; " + describeInput(record);
    });
}

// ---- manipulators ----------------------------------------------------------

void Session::requestManipulators(const Step& step)
{
    requireCommand("asking for manipulators");
    act(step, "ask the command's inputs for their manipulators", [&] {
        std::vector<std::string> made;
        if (m_interactive != nullptr) {
            const std::size_t before = m_interactive->manipulators().size();
            m_interactive->requestManipulators();
            const auto& all = m_interactive->manipulators();
            const Ks::InterfaceId moduleClass =
                Ks::UniqueString::find("SoftSelectRadiusManipulator", true);
            for (std::size_t i = before; i < all.size(); ++i) {
                void* self = all[i]->queryInterface(moduleClass);
                if (self == nullptr) {
                    made.push_back(m_names.add("foreign-manipulator", {all[i]}));
                    continue;
                }
                ManipulatorRecord& record = track(static_cast<ModuleApi::Manipulator*>(self), true);
                made.push_back(record.name);
            }
        } else {
            // A plain command: ask each input directly; it must make nothing.
            std::vector<Ku::Manipulator*> list;
            for (const auto& record : m_inputs)
                if (record->real != nullptr)
                    record->real->requestManipulators(list);
            for (Ku::Manipulator* stray : list)
                delete static_cast<Ks::Object*>(stray);
            if (!list.empty())
                throw StepError(
                    "an input made a manipulator for a command that is not interactive");
        }
        if (made.empty())
            return std::string("no manipulator made") +
                   (m_interactive == nullptr ? " (the command is not interactive)" : "");
        std::string outcome = "made " + join(made, ", ");
        for (const std::string& name : made) {
            if (name.rfind("manipulator", 0) != 0)
                continue;
            const ManipulatorRecord& record = manipulator(name);
            const auto* bound = api().bound(record.module);
            outcome += "; " + name + " (axis " + std::to_string(record.linear->axis()) +
                       ", length " + std::to_string(record.linear->length()) + ") bound to " +
                       m_names.of(static_cast<const Ku::CommandInputBase*>(bound)) + ", " +
                       std::to_string(record.linear->deferredCallbacks().size()) +
                       " callback queued";
        }
        return outcome;
    });
}

void Session::runDeferred(const Step& step)
{
    std::vector<ManipulatorRecord*> targets;
    if (step.words.size() > 1) {
        targets.push_back(&manipulator(step.words[1]));
    } else {
        for (const auto& record : m_manipulators)
            targets.push_back(record.get());
        if (targets.empty())
            throw StepError("there is no manipulator yet: ask the inputs for manipulators with "
                            "`manipulators`");
    }
    act(step, "the host runs the deferred callbacks", [&] {
        std::size_t ran = 0;
        std::vector<std::size_t> before;
        for (ManipulatorRecord* record : targets)
            before.push_back(record->linear->companions().size());
        for (ManipulatorRecord* record : targets)
            ran += record->linear->runDeferredCallbacks();
        std::string outcome = std::to_string(ran) + (ran == 1 ? " callback ran" : " callbacks ran");
        std::vector<std::string> companions;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Ku::CompanionList& list = targets[i]->linear->companions();
            for (std::size_t c = before[i]; c < list.size(); ++c) {
                Ks::RefCounted* object = list[c].get(false);
                const auto* companion = dynamic_cast<const Ku::ScCompanionBase*>(object);
                nameCompanion(m_names, object);
                companions.push_back(
                    m_names.of(object) + " for " + targets[i]->name + ": \"" +
                    (companion ? m_names.replaceAddresses(companion->description()) : "?") + "\"");
            }
        }
        outcome += companions.empty() ? "; no companion made" : "; " + join(companions, "; ");
        return outcome;
    });
}

void Session::drag(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.words.at(1));
    const double target = parseNumber(step.words.at(2));
    act(step, "drag " + record.name + " to " + formatNumber(target), [&] {
        record.linear->dragTo(target);
        const double now = record.linear->distance();
        std::string outcome = "the handle stands at " + formatNumber(now);
        if (now < target)
            outcome += " (held at the maximum)";
        else if (now > target)
            outcome += " (held at the minimum)";
        if (const InputRecord* in = boundInput(record))
            return outcome + "; " + describeInput(*in);
        return outcome + "; no input written (the handle is not bound)";
    });
}

void Session::typeText(const Step& step)
{
    InputRecord& record = input(step.words.at(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: use `text`");
    const std::string typed = step.words.at(2);
    act(step, "type \"" + typed + "\" into " + record.name, [&] {
        const bool number = record.real->valueFromText(typed);
        std::string outcome =
            number ? describeInput(record) : "not a number: " + describeInput(record);
        const std::string moves = describeMoves();
        return moves.empty() ? outcome : outcome + "; " + moves;
    });
}

void Session::setValue(const Step& step)
{
    InputRecord& record = input(step.words.at(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: use `text`");
    const double value = parseNumber(step.words.at(2));
    const bool quiet = step.words.size() > 3;
    act(step,
        std::string("set ") + record.name + " to " + formatNumber(value) +
            (quiet ? " quietly" : ""),
        [&] {
            record.real->value(value, quiet);
            const std::string moves = describeMoves();
            return describeInput(record) + (moves.empty() ? "" : "; " + moves);
        });
}

void Session::setText(const Step& step)
{
    InputRecord& record = input(step.words.at(1));
    if (record.text == nullptr)
        throw StepError(record.name + " is a real input: use `type` or `value`");
    act(step, "write \"" + step.words.at(2) + "\" into " + record.name, [&] {
        record.text->text(step.words.at(2), false);
        const std::string moves = describeMoves();
        return describeInput(record) + (moves.empty() ? "" : "; " + moves);
    });
}

void Session::bind(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.words.at(1));
    InputRecord* target = nullptr;
    if (step.words.at(2) != "none") {
        target = &input(step.words[2]);
        if (target->radius == nullptr)
            throw StepError("a manipulator binds only to a soft-select radius input; " +
                            target->name + " is not one");
    }
    act(step, "bind " + record.name + " to " + (target ? target->name : "nothing"), [&] {
        api().bind(record.module, target ? target->radius : nullptr);
        const ModuleApi::Input* bound = api().bound(record.module);
        return record.name + " is bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr);
    });
}

void Session::copy(const Step& step)
{
    requireCommand("a copy");
    ManipulatorRecord& original = manipulator(step.words.at(1));
    act(step, "copy " + original.name, [&] {
        void* storage = ::operator new(ModuleApi::manipulatorSize);
        try {
            api().copyConstruct(storage, *original.module);
        } catch (...) {
            ::operator delete(storage);
            throw;
        }
        ManipulatorRecord& copied = track(static_cast<ModuleApi::Manipulator*>(storage), false);
        const ModuleApi::Input* bound = api().bound(copied.module);
        return copied.name + ", bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr) +
               ", " + std::to_string(copied.linear->deferredCallbacks().size()) +
               " callbacks queued, distance " + formatNumber(copied.linear->distance());
    });
}

void Session::makeForOwner(const Step& step)
{
    requireCommand("a manipulator");
    ManipulatorRecord* owner = step.words.at(1) == "none" ? nullptr : &manipulator(step.words[1]);
    const int a = parseInteger(step.words.at(2));
    const int b = parseInteger(step.words.at(3));
    act(step, "make a manipulator for owner " + (owner ? owner->name : std::string("none")), [&] {
        ModuleApi::Manipulator* made = api().makeForOwner(owner ? owner->linear : nullptr, a, b);
        ManipulatorRecord& record = track(made, false);
        return record.name + " (axis " + std::to_string(record.linear->axis()) + ", length " +
               std::to_string(record.linear->length()) + ")";
    });
}

void Session::makeFromPlacement(const Step& step)
{
    requireCommand("a manipulator");
    auto option = [&](const char* key, const char* fallback) {
        auto it = step.options.find(key);
        return it == step.options.end() ? std::string(fallback) : it->second;
    };
    const std::string ownerName = option("manipulator", "none");
    const std::string inputName = option("input", "none");
    ManipulatorRecord* owner = ownerName == "none" ? nullptr : &manipulator(ownerName);
    InputRecord* carried = inputName == "none" ? nullptr : &input(inputName);
    const double axis = parseNumber(option("axis", "0"));
    const double length = parseNumber(option("length", "350"));
    act(step, "make a manipulator from placement data", [&] {
        auto data = std::make_unique<Ku::LinearManipulatorPlacementData>(
            owner ? owner->linear : nullptr, axis, length, carried ? carried->base : nullptr);
        const std::string dataName = m_names.add("placement", {data.get()});
        Ku::LinearManipulatorPlacementData* raw = data.get();
        m_placements.push_back(std::move(data));
        ManipulatorRecord& record = track(api().makeFromPlacement(raw), false);
        const ModuleApi::Input* bound = api().bound(record.module);
        return record.name + " from " + dataName + " (axis " +
               std::to_string(record.linear->axis()) + ", length " +
               std::to_string(record.linear->length()) + "), bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr);
    });
}

void Session::feedPlacement(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.words.at(1));
    const std::string& kind = step.words.at(2);
    auto option = [&](const char* key, const char* fallback) {
        auto it = step.options.find(key);
        return it == step.options.end() ? std::string(fallback) : it->second;
    };
    const std::string inputName = option("input", "none");
    InputRecord* carried = inputName == "none" ? nullptr : &input(inputName);
    const double axis = parseNumber(option("axis", "0"));
    const double length = parseNumber(option("length", "350"));
    act(step, "hand " + kind + " placement data to " + record.name, [&] {
        Ku::ManipulatorPlacementData* data = nullptr;
        if (kind == "plain") {
            m_placements.push_back(std::make_unique<Ku::ManipulatorPlacementData>());
            data = m_placements.back().get();
        } else if (kind == "linear") {
            m_placements.push_back(std::make_unique<Ku::LinearManipulatorPlacementData>(
                record.linear, axis, length, carried ? carried->base : nullptr));
            data = m_placements.back().get();
        }
        if (data != nullptr)
            m_names.add("placement", {data});
        record.linear->fetchPlacementData(data);
        return std::string("handed over");
    });
}

void Session::hold(const Step& step) { holdOrRelease(step, true); }

void Session::release(const Step& step) { holdOrRelease(step, false); }

void Session::holdOrRelease(const Step& step, bool hold)
{
    ManipulatorRecord& record = manipulator(step.words.at(1));
    act(step, (hold ? "grab " : "let go of ") + record.name, [&] {
        hold ? record.linear->beginChange() : record.linear->endChange();
        return record.name +
               (hold ? " is being changed by the user" : " is no longer being changed");
    });
}

void Session::endCommand(const Step& step)
{
    requireCommand("end command");
    act(step, "end the command", [&] {
        std::vector<std::string> gone;
        for (auto it = m_manipulators.rbegin(); it != m_manipulators.rend(); ++it)
            if (!(*it)->ownedByCommand)
                gone.push_back((*it)->name);
        for (auto it = m_manipulators.rbegin(); it != m_manipulators.rend(); ++it)
            if ((*it)->ownedByCommand) {
                const std::size_t companions = (*it)->linear->companions().size();
                gone.push_back((*it)->name +
                               (companions == 0
                                    ? std::string()
                                    : " with " + std::to_string(companions) +
                                          (companions == 1 ? " companion" : " companions")));
            }
        for (auto it = m_inputs.rbegin(); it != m_inputs.rend(); ++it)
            gone.push_back((*it)->name);
        destroyCommand();
        return gone.empty() ? std::string("nothing to destroy")
                            : "destroyed, in order: " + join(gone, ", ");
    });
}

void Session::destroyCommand() noexcept
{
    // Names go first: companions die with their manipulators, and every
    // address may come back for a new object.
    for (const auto& record : m_manipulators) {
        for (const Ks::StrongRefBase& companion : record->linear->companions())
            m_names.forget(companion.get(false));
        m_names.forget(static_cast<const Ku::Manipulator*>(record->linear));
        m_names.forget(record->site);
    }
    // Manipulators made outside the command go first, newest first, while the
    // inputs they may be bound or subscribed to still live; then the command,
    // which destroys its manipulators before its inputs.
    // The command's manipulators that are not the module's go with it too.
    if (m_interactive != nullptr)
        for (const Ku::Manipulator* manipulator : m_interactive->manipulators())
            m_names.forget(manipulator);
    for (auto it = m_manipulators.rbegin(); it != m_manipulators.rend(); ++it)
        if (!(*it)->ownedByCommand)
            delete static_cast<Ks::Object*>(static_cast<Ku::Manipulator*>((*it)->linear));
    m_manipulators.clear();
    m_manipulatorAt.clear();
    m_interactive = nullptr;
    m_command.reset();
    for (const auto& record : m_inputs)
        m_names.forget(record->base);
    m_inputs.clear();
    m_inputAt.clear();
    for (const auto& data : m_placements)
        m_names.forget(data.get());
    m_placements.clear();
}

void Session::say(const Step& step) { m_presenter.said(step.restFrom(1)); }

// ---- what the sliders show -------------------------------------------------

std::vector<HandleView> Session::handleViews() const
{
    std::vector<HandleView> views;
    for (const auto& record : m_manipulators) {
        HandleView view;
        view.name = record->name;
        view.distance = record->linear->distance();
        if (const InputRecord* in = boundInput(*record)) {
            bool inclusive = true;
            view.input = in->name;
            view.hasMinimum = in->real->hasMinimumValue(view.minimum, inclusive);
            view.hasMaximum = in->real->hasMaximumValue(view.maximum, inclusive);
            view.unit = in->unit ? in->unit->symbol() : std::string();
            view.value = in->real->value();
            view.valid = in->real->valid();
        }
        views.push_back(std::move(view));
    }
    return views;
}

} // namespace HostSim
