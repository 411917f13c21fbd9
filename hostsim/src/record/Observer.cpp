#include "record/Observer.h"

#include "language/Parser.h"
#include "session/Session.h"
#include "util/Numbers.h"

#include "Ku/CommandInputEventSource.h"
#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace HostSim {

namespace {

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Names of one kind ("input#2", "input#10") in the order they were given.
bool madeEarlier(const InputRecord* a, const InputRecord* b)
{
    return a->name.size() != b->name.size() ? a->name.size() < b->name.size() : a->name < b->name;
}

} // namespace

bool writableInScript(const std::string& text)
{
    // Written as the last words of a line, the text comes back from the
    // parser exactly when no blank leads or trails it (the line's words start
    // after blanks and a line's end is trimmed), no word of it starts a
    // comment, and every quote that opens a word is closed: the tokenizer's
    // own walk, without parsing the line.
    if (text.empty() || hasControlCharacter(text) || text.front() == ' ' || text.back() == ' ')
        return false;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size())
            break;
        if (text[i] == '#')
            return false;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
            if (i == text.size())
                return false;
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ')
                ++i;
        }
    }
    return true;
}

bool writableEvent(const std::string& event)
{
    // `expect journal` splits its list at `;` and squeezes blanks; a
    // writable text has no blank at either end.
    return event.find(';') == std::string::npos && writableInScript(event) &&
           event.find("  ") == std::string::npos;
}

bool holdsAddress(const std::string& text)
{
    for (std::size_t i = text.find('0'); i != std::string::npos; i = text.find('0', i + 1)) {
        const bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (wordStart && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    }
    return false;
}

void Observer::note(Observation& observation, const std::string& name, const std::string& key,
                    Fact fact)
{
    std::string& seen = m_seen[name][key];
    if (seen == fact.value)
        return;
    seen = fact.value;
    observation.facts.push_back(std::move(fact));
}

Observation Observer::observe(const Step& command, bool failed, const std::string& error)
{
    Observation observation;
    observation.command = command.text;
    observation.source = command.where();
    observation.failed = failed;
    observation.error = error;

    // The objects the step named, made or touched.
    std::set<std::string> touched(command.words.begin(), command.words.end());
    for (const auto& option : command.options)
        touched.insert(option.second);
    for (const ObservedEvent& event : m_session.lastEvents()) {
        observation.journal.push_back(eventText(event));
        touched.insert(event.subject);
        touched.insert(event.peer);
    }
    const auto& inputs = m_session.inputs();
    const auto& manipulators = m_session.manipulators();
    // The lists only grow, until the end of a command empties them.
    m_inputsSeen = std::min(m_inputsSeen, inputs.size());
    m_manipulatorsSeen = std::min(m_manipulatorsSeen, manipulators.size());
    for (std::size_t i = m_inputsSeen; i < inputs.size(); ++i) {
        m_seen.erase(inputs[i]->name);
        touched.insert(inputs[i]->name);
    }
    for (std::size_t i = m_manipulatorsSeen; i < manipulators.size(); ++i) {
        m_seen.erase(manipulators[i]->name);
        touched.insert(manipulators[i]->name);
    }
    m_inputsSeen = inputs.size();
    m_manipulatorsSeen = manipulators.size();

    std::vector<const InputRecord*> touchedInputs;
    std::vector<const ManipulatorRecord*> touchedManipulators;
    for (const std::string& name : touched) {
        if (name.empty())
            continue;
        if (const InputRecord* input = m_session.findInput(name))
            touchedInputs.push_back(input);
        else if (const ManipulatorRecord* manipulator = m_session.findManipulator(name))
            touchedManipulators.push_back(manipulator);
    }
    std::sort(touchedInputs.begin(), touchedInputs.end(), madeEarlier);
    std::sort(
        touchedManipulators.begin(), touchedManipulators.end(),
        [](const ManipulatorRecord* a, const ManipulatorRecord* b) { return a->order < b->order; });

    for (const InputRecord* input : touchedInputs) {
        if (input->real == nullptr)
            continue;
        note(observation, input->name, "value",
             {"value " + input->name, formatNumber(input->real->value())});
        note(observation, input->name, "valid",
             {"valid " + input->name, input->real->valid() ? "yes" : "no"});
    }
    for (const ManipulatorRecord* record : touchedManipulators) {
        const std::string& name = record->name;
        const Ku::LinearManipulator& linear = *record->linear;
        note(observation, name, "distance", {"distance " + name, formatNumber(linear.distance())});
        note(observation, name, "axis", {"axis " + name, std::to_string(linear.axis())});
        note(observation, name, "length", {"length " + name, std::to_string(linear.length())});
        const InputRecord* bound = m_session.boundInput(*record);
        note(observation, name, "bound", {"bound " + name, bound ? bound->name : "none"});
        note(observation, name, "queued",
             {"queued " + name, std::to_string(linear.deferredCallbacks().size())});
        const Ku::CompanionList& companions = linear.companions();
        note(observation, name, "companions",
             {"companions " + name, std::to_string(companions.size())});
        for (std::size_t c = 0; c < companions.size(); ++c) {
            const auto* companion =
                dynamic_cast<const Ku::ScCompanionBase*>(companions[c].get(false));
            if (companion == nullptr)
                continue;
            const std::string description =
                m_session.names().replaceAddresses(companion->description());
            if (!writableInScript(description)) {
                observation.unwritable = true;
                continue;
            }
            if (holdsAddress(description)) {
                observation.addressed = true;
                continue;
            }
            note(observation, name, "description " + std::to_string(c),
                 {"description " + name + " " + std::to_string(c + 1), description});
        }
        for (const auto& input : inputs) {
            const std::size_t count =
                Ku::CommandInputEventSource::get()->subscriptionCount(record->site, input->base);
            const std::string key = "subscribed " + input->name;
            const auto& seen = m_seen[name];
            if (count == 0 && seen.find(key) == seen.end())
                continue;
            note(observation, name, key,
                 {"subscribed " + name + " " + input->name, std::to_string(count)});
        }
    }
    note(observation, "", "manipulators", {"manipulators", std::to_string(manipulators.size())});

    // What is mapped and how many creators the registry holds change only
    // when a module loads or unloads.
    if (command.words[0] == "load" || command.words[0] == "unload") {
        for (const auto& [module, path] : m_session.mapsPaths())
            note(observation, "", "mapped " + module,
                 {"mapped " + module, isMapped(path) ? "yes" : "no"});
        // Only while a module with a registry is loaded can a replay check it.
        try {
            m_session.api();
            note(observation, "", "creators",
                 {"creators", std::to_string(m_session.creatorCount())});
        } catch (const StepError&) {
        }
    }
    return observation;
}

} // namespace HostSim
