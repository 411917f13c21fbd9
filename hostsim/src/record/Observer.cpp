#include "record/Observer.h"

#include "language/Parser.h"
#include "session/Facts.h"
#include "session/Session.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace HostSim {

namespace {

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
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

Observation Observer::observe(const Step& command, bool failed, const std::string& error)
{
    Observation observation;
    observation.command = command.text;
    observation.source = command.where();
    observation.failed = failed;
    observation.error = error;
    for (const ObservedEvent& event : m_session.lastEvents())
        observation.journal.push_back(eventText(event));

    // Objects made since the last step are new: every fact of theirs is
    // written, also under a name an object of an ended command had. The lists
    // only grow, until the end of a command empties them.
    const auto& inputs = m_session.inputs();
    const auto& manipulators = m_session.manipulators();
    m_inputsSeen = std::min(m_inputsSeen, inputs.size());
    m_manipulatorsSeen = std::min(m_manipulatorsSeen, manipulators.size());
    for (std::size_t i = m_inputsSeen; i < inputs.size(); ++i)
        m_seen.erase(inputs[i]->name);
    for (std::size_t i = m_manipulatorsSeen; i < manipulators.size(); ++i)
        m_seen.erase(manipulators[i]->name);
    m_inputsSeen = inputs.size();
    m_manipulatorsSeen = manipulators.size();

    // Every fact, whether or not the step's journal names its object: a
    // change that no event announces (a companion's description while its
    // handle is held) is pinned after the step that made it.
    static const std::string noOwner;
    eachFact(
        m_session, [&](const FactRow& row, const FactSubject& subject, const std::string& value) {
            const std::string& owner = subject.manipulator != nullptr ? subject.manipulator->name
                                       : subject.input != nullptr     ? subject.input->name
                                                                      : noOwner;
            auto& seen = m_seen[owner];
            std::string key = factKey(row, subject);
            auto it = seen.find(key);
            if (it == seen.end()) {
                if (row.unseen != nullptr && value == row.unseen)
                    return;
                it = seen.emplace(std::move(key), std::string()).first;
            }
            if (it->second == value)
                return;
            it->second = value;
            // Text a script cannot write back, or an address no name stands
            // for, would not replay: the recording says it left it out.
            if (row.value == FactRow::Value::Text && !writableInScript(value)) {
                observation.unwritable = true;
                return;
            }
            if (row.value == FactRow::Value::Text && holdsAddress(value)) {
                observation.addressed = true;
                return;
            }
            observation.facts.push_back({it->first, value});
        });
    return observation;
}

} // namespace HostSim
