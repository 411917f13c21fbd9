#include "record/Observer.h"

#include "language/Parser.h"
#include "session/Facts.h"
#include "session/Session.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace HostSim {

namespace {

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

bool writableInScript(std::string_view text)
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

bool writableEvent(std::string_view event)
{
    // `expect journal` splits its list at `;` and squeezes blanks; a
    // writable text has no blank at either end.
    return event.find(';') == std::string_view::npos && writableInScript(event) &&
           event.find("  ") == std::string_view::npos;
}

bool holdsAddress(std::string_view text)
{
    for (std::size_t i = text.find('0'); i != std::string_view::npos; i = text.find('0', i + 1)) {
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
    observation.command = command.text();
    observation.source = command.where();
    observation.failed = failed;
    observation.error = error;
    for (const ObservedEvent& event : m_session.lastEvents())
        observation.journal.push_back(eventText(event));
    const LeftOut left =
        changes([&](const FactRow& row, const FactSubject& subject, const FactValue& value) {
            observation.facts.push_back({factKey(row, subject), valueText(value)});
        });
    observation.unwritable = left.unwritable;
    observation.addressed = left.addressed;
    return observation;
}

void Observer::compare(const FactRow& row, const FactSubject& subject, Seen& seen,
                       const FactValue& value, const ChangeVisitor& changed, LeftOut& left)
{
    if (value.kind == FactValue::Kind::Absent)
        return;
    if (!seen.known) {
        if (row.zeroUnseen && value.kind == FactValue::Kind::Count && value.count == 0)
            return;
        seen.known = true;
        // A fact not seen before counts as having been empty text.
        if (value.kind == FactValue::Kind::Text && value.text.empty()) {
            seen.value = value;
            return;
        }
    } else if (sameValue(seen.value, value)) {
        return;
    }
    seen.value = value.kept();
    // Text a script cannot write back, or an address no name stands for,
    // would not replay: the recording says it left it out.
    if (row.value == FactRow::Value::Text && !writableInScript(value.text)) {
        left.unwritable = true;
        return;
    }
    if (row.value == FactRow::Value::Text && holdsAddress(value.text)) {
        left.addressed = true;
        return;
    }
    changed(row, subject, value);
}

Observer::LeftOut Observer::changes(const ChangeVisitor& changed)
{
    LeftOut left;
    using About = FactRow::About;
    const auto& rows = factRows();
    const auto& inputs = m_session.inputs();
    const auto& manipulators = m_session.manipulators();

    // Objects made since the last step are new: every fact of theirs is
    // written, also at a place an object of an ended command had. The lists
    // only grow, until the end of a command empties them; an object is known
    // by its name, which the session never gives twice.
    const auto track = [](std::vector<ObjectSeen>& seen, std::size_t& counted,
                          const auto& objects) {
        counted = std::min(counted, objects.size());
        seen.resize(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (i < counted && seen[i].name == objects[i]->name)
                continue;
            seen[i] = ObjectSeen();
            seen[i].name = objects[i]->name;
        }
        counted = objects.size();
    };
    track(m_inputs, m_inputsSeen, inputs);
    track(m_manipulators, m_manipulatorsSeen, manipulators);

    // Every fact, whether or not the step's journal names its object: a
    // change that no event announces (a companion's description while its
    // handle is held) is pinned after the step that made it.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputRecord& input = *inputs[i];
        if (input.real == nullptr)
            continue;
        FactSubject subject;
        subject.input = &input;
        ObjectSeen& seen = m_inputs[i];
        std::size_t slot = 0;
        for (const FactRow& row : rows) {
            if (row.about != About::Input)
                continue;
            if (seen.facts.size() <= slot)
                seen.facts.resize(slot + 1);
            compare(row, subject, seen.facts[slot++], row.read(m_session, subject), changed, left);
        }
    }
    for (std::size_t i = 0; i < manipulators.size(); ++i) {
        const ManipulatorRecord& manipulator = *manipulators[i];
        FactSubject subject;
        subject.manipulator = &manipulator;
        ObjectSeen& seen = m_manipulators[i];
        std::size_t slot = 0;
        for (const FactRow& row : rows) {
            if (row.about == About::Manipulator) {
                if (seen.facts.size() <= slot)
                    seen.facts.resize(slot + 1);
                compare(row, subject, seen.facts[slot++], row.read(m_session, subject), changed,
                        left);
            } else if (row.about == About::Companion) {
                const std::size_t count = manipulator.linear->companions().size();
                if (seen.companions.size() < count)
                    seen.companions.resize(count);
                for (subject.companion = 1; subject.companion <= count; ++subject.companion)
                    compare(row, subject, seen.companions[subject.companion - 1],
                            row.read(m_session, subject), changed, left);
                subject.companion = 0;
            } else if (row.about == About::Subscription) {
                for (std::size_t j = 0; j < inputs.size(); ++j) {
                    subject.input = inputs[j].get();
                    if (seen.subscriptions.size() <= j)
                        seen.subscriptions.emplace_back(subject.input, Seen());
                    auto& [input, subscription] = seen.subscriptions[j];
                    if (input != subject.input)
                        subscription = Seen();
                    input = subject.input;
                    compare(row, subject, subscription, row.read(m_session, subject), changed,
                            left);
                }
                subject.input = nullptr;
            }
        }
    }

    // The session's own facts. Whether a module is mapped is read from the
    // process's map only when the loader mapped or unmapped something since
    // the last read (or the name stands for another file now).
    const std::uint64_t generation = loaderGeneration();
    const bool loaderChanged = generation != m_loaderGeneration;
    m_loaderGeneration = generation;
    m_sessionFacts.resize(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const FactRow& row = rows[r];
        if (row.about == About::Session) {
            compare(row, {}, m_sessionFacts[r], row.read(m_session, {}), changed, left);
        } else if (row.about == About::Module) {
            std::size_t place = 0;
            for (const auto& [name, path] : m_session.mapsPaths()) {
                // Names are only ever added, in their sorted place.
                if (place == m_modules.size() || m_modules[place].name != name)
                    m_modules.insert(m_modules.begin() + static_cast<std::ptrdiff_t>(place),
                                     ModuleSeen{name, std::string(), Seen()});
                ModuleSeen& module = m_modules[place++];
                if (module.mapped.known && !loaderChanged && module.path == path)
                    continue;
                module.path = path;
                FactSubject subject;
                subject.module = name;
                compare(row, subject, module.mapped, row.read(m_session, subject), changed, left);
            }
        }
    }
    return left;
}

} // namespace HostSim
