#include "session/Session.h"

#include "language/Commands.h"
#include "util/Numbers.h"
#include "util/Writable.h"

#include "Ks/Journal.h"
#include "Ks/Units/ComplexUnit.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <string_view>

namespace HostSim {

using namespace std::string_view_literals;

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

} // namespace

// ---- the session -----------------------------------------------------------

Session::Session(Options options, Presenter& presenter)
    : m_options(std::move(options)), m_presenter(presenter), m_ownThreads(threadsOfThisProcess())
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
    if (step.command() == nullptr || step.command()->run == nullptr)
        throw StepError("'" + step.word(0) + "' is not a command here (try: help)");
    m_stepWarning.clear();
    // A command's journal starts empty, so that one refused before it began
    // does not pass off the previous step's events as its own.
    // `help` shows host-sim's own text: the module's last step stays the last.
    if (!step.isExpectation() && step.word(0) != "help") {
        m_lastEvents.clear();
        m_eventsPending = false;
        m_moves.clear();
    }
    checkNeeds(*step.command());
    step.command()->run(*this, step);
}

void Session::observeJournal(bool completed)
{
    m_takenVersion = Ks::Journal::takeEvents(m_journal);
    // Name companions and registrations first, so that the events show them
    // by name.
    if (completed)
        for (const Ks::JournalEvent& event : m_journal) {
            if (event.kind == "companion-append"sv && event.peer != nullptr)
                nameCompanion(static_cast<const Ks::RefCounted*>(event.peer));
            if (event.kind == "register"sv)
                m_names.add("registration", {event.subject});
        }
    m_lastEvents.clear();
    m_eventsPending = true;
    // Every distance write is in the journal, so the handles that may have
    // moved are found there, without visiting every handle the session made.
    m_moves.clear();
    for (const Ks::JournalEvent& event : m_journal) {
        if (event.kind != "distance"sv)
            continue;
        const auto it = m_manipulatorAt.find(event.subject);
        if (it != m_manipulatorAt.end() &&
            std::none_of(m_moves.begin(), m_moves.end(),
                         [&](const Move& move) { return move.record == it->second; }))
            m_moves.push_back({it->second, 0.0});
    }
    std::sort(m_moves.begin(), m_moves.end(),
              [](const Move& a, const Move& b) { return a.record->order < b.record->order; });
    for (Move& move : m_moves) {
        move.before = move.record->settledDistance;
        move.record->settledDistance = move.record->linear->distance();
    }
}

void Session::report(const Step& step, const std::string& description, const std::string& outcome)
{
    ++m_stepNumber;
    if (m_presenter.showsSteps()) {
        StepReport stepReport;
        stepReport.number = m_stepNumber;
        if (m_presenter.tracesSources())
            stepReport.source = step.where();
        stepReport.action = description;
        // Not rewritten: what the user typed stays as typed (a module's own
        // text had its addresses named where the session quoted it).
        stepReport.outcome = outcome;
        stepReport.events = &lastEvents();
        m_presenter.step(stepReport);
        if (m_presenter.wantsHandles())
            m_presenter.handles(handleViews());
    }
    // A removed registration's object and a destroyed add-in are gone; their
    // addresses may come back. The step's events show them by the names they
    // had.
    for (const Ks::JournalEvent& event : m_journal)
        if (event.kind == "unregister"sv || event.kind == "addin-destruct"sv) {
            lastEvents();
            m_names.forget(event.subject);
        }
}

const std::vector<ObservedEvent>& Session::lastEvents() const
{
    if (!m_eventsPending)
        return m_lastEvents;
    m_eventsPending = false;
    // Each event is copied once, from the journal's own record of it.
    m_lastEvents.resize(m_journal.size());
    for (std::size_t i = 0; i < m_journal.size(); ++i) {
        const Ks::JournalEvent& event = m_journal[i];
        ObservedEvent& observed = m_lastEvents[i];
        observed.kind = event.kind;
        if (event.subject != nullptr)
            observed.subject = m_names.nameOf(event.subject);
        else
            observed.subject.clear();
        if (event.peer != nullptr)
            observed.peer = m_names.nameOf(event.peer);
        else
            observed.peer.clear();
        observed.text = event.text;
        observed.hasNumber = eventHasNumber(event.kind);
        observed.number = event.number;
    }
    return m_lastEvents;
}

bool Session::writeLastEvent(std::size_t i, std::string& out) const
{
    const std::size_t begin = out.size();
    if (!m_eventsPending) {
        writeEventText(m_lastEvents[i], out);
        return plainWords(std::string_view(out).substr(begin));
    }
    // The names are the ones lastEvents() would give: nothing forgets a name
    // between the step and its first reader without naming the events first.
    const Ks::JournalEvent& event = m_journal[i];
    if (!event.text.empty()) {
        // A module's own words: written and told each time.
        writeEventText(event.kind, m_names.nameOf(event.subject), m_names.nameOf(event.peer),
                       event.text, eventHasNumber(event.kind), event.number, out);
        return plainWords(std::string_view(out).substr(begin));
    }
    const std::uint64_t names = m_names.version() + 1; // never 0
    const EventHead* kept = nullptr;
    for (const EventHead& head : m_eventHeads)
        if (head.subject == event.subject && head.peer == event.peer && head.names == names &&
            head.kind == event.kind) {
            kept = &head;
            break;
        }
    if (kept == nullptr) {
        EventHead& head = m_eventHeads[m_nextEventHead];
        m_nextEventHead = (m_nextEventHead + 1) % m_eventHeads.size();
        head.kind = event.kind;
        head.subject = event.subject;
        head.peer = event.peer;
        head.names = names;
        head.head.clear();
        head.hasNumber =
            writeEventHead(event.kind, m_names.nameOf(event.subject), m_names.nameOf(event.peer),
                           {}, eventHasNumber(event.kind), head.head);
        head.plain = plainWords(head.head);
        // A number's text is plain words, and so is a plain text, a blank
        // and a plain word: the blank is kept with the text before it.
        if (head.hasNumber)
            head.head += ' ';
        kept = &head;
    }
    out += kept->head;
    if (kept->hasNumber)
        appendNumber(out, event.number);
    return kept->plain;
}

void Session::checkNeeds(const Command& row) const
{
    if ((row.needs & Command::RunningCommand) != 0 && !m_command)
        throw StepError(std::string(row.needer) +
                        " needs a command: start one with `command interactive`");
    if ((row.needs & Command::Module) != 0 && !m_module)
        throw StepError("the module is not loaded (load module first)");
    if ((row.needs & Command::SoftSelect) != 0)
        api();
    if ((row.needs & Command::AddIn) != 0)
        addIn();
}

std::size_t Session::subscriptionCount(const ManipulatorRecord& manipulator,
                                       const InputRecord& input) const
{
    return Ku::CommandInputEventSource::get()->subscriptionCount(manipulator.site, input.base);
}

std::optional<std::string> Session::companionDescription(const ManipulatorRecord& manipulator,
                                                         std::size_t index) const
{
    const Ku::CompanionList& list = manipulator.linear->companions();
    if (index >= list.size())
        return std::nullopt;
    const auto* companion = dynamic_cast<const Ku::ScCompanionBase*>(list[index].get(false));
    if (companion == nullptr)
        return std::nullopt;
    return m_names.replaceAddresses(companion->description());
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
    ++m_objectsMade;
    return *m_manipulators.back();
}

void Session::describeInput(std::string& out, const InputRecord& record) const
{
    out += record.name;
    if (record.text != nullptr) {
        out += " text \"";
        out += record.text->text();
        out += '"';
        return;
    }
    out += " = ";
    appendNumber(out, record.real->value());
    if (record.unit) {
        out += ' ';
        out += record.unit->symbol();
    }
    if (!record.real->valid())
        out += " (invalid)";
}

void Session::describeMoves(std::string& out) const
{
    bool moved = false;
    for (const Move& move : m_moves) {
        const double now = move.record->settledDistance;
        if (sameNumber(move.before, now))
            continue;
        out += moved ? ", " : "; ";
        moved = true;
        out += move.record->name;
        out += " moves to ";
        appendNumber(out, now);
    }
    if (!moved && !m_manipulators.empty())
        out += "; no handle moves";
}

// Names a companion by each part the journal may show it by: the list holds
// it as a reference-counted object, and one that subscribes to inputs does so
// as an event site (often before it is appended).
void Session::nameCompanion(const Ks::RefCounted* companion)
{
    if (m_names.knows(companion))
        return;
    const auto* site = dynamic_cast<const Ku::CommandInputEventSite*>(companion);
    if (site != nullptr && static_cast<const void*>(site) != companion)
        m_names.add("companion", {companion, site});
    else
        m_names.add("companion", {companion});
}

std::size_t Session::threadsBesidesOwn() const { return threadsBesides(m_ownThreads); }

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
