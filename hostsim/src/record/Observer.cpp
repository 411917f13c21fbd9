#include "record/Observer.h"

#include "session/Facts.h"
#include "session/Session.h"

#include "util/Writable.h"

#include <algorithm>

namespace HostSim {

namespace {

// Takes `value` as the last seen, its name copied, without copying a text
// that is not there.
void keep(FactValue& seen, const FactValue& value)
{
    seen.kind = value.kind;
    seen.yes = value.yes;
    seen.count = value.count;
    seen.measure = value.measure;
    seen.name = nullptr;
    if (value.kind == FactValue::Kind::Name)
        seen.text = value.name != nullptr ? *value.name : value.text;
    else if (value.kind == FactValue::Kind::Text)
        seen.text = value.text;
}

} // namespace

void Observer::compare(const FactRow& row, const FactSubject& subject, Seen& seen,
                       const FactValue& value, const ChangeVisitor& changed, LeftOut& left)
{
    // A fact not seen yet holds Absent, which no value read is the same as.
    if (value.kind == FactValue::Kind::Absent || sameValueInline(seen.value, value))
        return;
    changedValue(row, subject, seen, value, changed, left);
}

void Observer::changedValue(const FactRow& row, const FactSubject& subject, Seen& seen,
                            const FactValue& value, const ChangeVisitor& changed, LeftOut& left)
{
    if (!seen.known()) {
        if (row.zeroUnseen && value.kind == FactValue::Kind::Count && value.count == 0)
            return;
        // A fact not seen before counts as having been empty text.
        if (value.kind == FactValue::Kind::Text && value.text.empty()) {
            seen.value = value;
            return;
        }
    }
    keep(seen.value, value);
    // Text a script cannot write back, or an address no name stands for,
    // would not replay: the recording says it left it out.
    if (row.value == FactRow::Value::Text && !plainWords(value.text)) {
        if (!writableInScript(value.text)) {
            left.unwritable = true;
            return;
        }
        if (holdsAddress(value.text)) {
            left.addressed = true;
            return;
        }
    }
    // The words that pin the fact, written the first time it is told.
    constexpr std::size_t before = sizeof "expect " - 1;
    if (seen.expectation.empty()) {
        seen.expectation = "expect ";
        writeFactKey(row, subject, seen.expectation);
        seen.expectation += ' ';
    }
    const std::string& expectation = seen.expectation;
    changed(value, std::string_view(expectation.data() + before, expectation.size() - before - 1),
            expectation);
}

Observer::Observer(Session& session) : m_session(session)
{
    // Each object's rows, looked up once, in the table's order.
    for (const FactRow& row : factRows()) {
        switch (row.about) {
        case FactRow::About::Input:
            m_inputRows.push_back(&row);
            break;
        case FactRow::About::Manipulator:
        case FactRow::About::Companion:
        case FactRow::About::Subscription:
            m_manipulatorRows.push_back(&row);
            break;
        case FactRow::About::Session:
        case FactRow::About::Module:
            m_sessionRows.push_back(&row);
            break;
        }
    }
    m_sessionFacts.resize(m_sessionRows.size());
}

Observer::LeftOut Observer::changes(const ChangeVisitor& changed)
{
    LeftOut left;
    using About = FactRow::About;
    const auto& inputs = m_session.inputs();
    const auto& manipulators = m_session.manipulators();

    // Objects made since the last step are new: every fact of theirs is
    // written, also at a place an object of an ended command had. The lists
    // only grow, until the end of a command empties them; an object is known
    // by its name, which the session never gives twice.
    const auto track = [](std::vector<ObjectSeen>& seen, std::size_t& counted, const auto& objects,
                          std::size_t facts) {
        counted = std::min(counted, objects.size());
        seen.resize(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (i < counted && seen[i].name == objects[i]->name)
                continue;
            seen[i] = ObjectSeen();
            seen[i].name = objects[i]->name;
            seen[i].facts.resize(facts);
        }
        counted = objects.size();
    };
    // While the session made nothing and ended no command, its objects are
    // the ones seen last.
    if (m_session.objectsMade() != m_objectsMade || inputs.size() != m_inputsSeen ||
        manipulators.size() != m_manipulatorsSeen) {
        track(m_inputs, m_inputsSeen, inputs, m_inputRows.size());
        track(m_manipulators, m_manipulatorsSeen, manipulators, m_manipulatorRows.size());
        m_objectsMade = m_session.objectsMade();
    }

    // Every fact, whether or not the step's journal names its object: a
    // change that no event announces (a companion's description while its
    // handle is held) is pinned after the step that made it. The loops read
    // their rows and places once: a fact's read may run any code, so the
    // compiler would read every vector's bounds again after each.
    FactSubject subject;
    const std::size_t inputCount = inputs.size();
    for (std::size_t i = 0; i < inputCount; ++i) {
        const InputRecord& input = *inputs[i];
        if (input.real == nullptr)
            continue;
        subject.input = &input;
        Seen* seen = m_inputs[i].facts.data();
        for (const FactRow* row : m_inputRows)
            compare(*row, subject, *seen++, read(*row, subject), changed, left);
    }
    subject.input = nullptr;
    const std::size_t manipulatorCount = manipulators.size();
    for (std::size_t i = 0; i < manipulatorCount; ++i) {
        const ManipulatorRecord& manipulator = *manipulators[i];
        subject.manipulator = &manipulator;
        ObjectSeen& seen = m_manipulators[i];
        Seen* fact = seen.facts.data();
        for (const FactRow* row : m_manipulatorRows) {
            Seen& fixed = *fact++;
            if (row->about == About::Manipulator) {
                compare(*row, subject, fixed, read(*row, subject), changed, left);
            } else if (row->about == About::Companion) {
                const std::size_t count = manipulator.linear->companions().size();
                if (seen.companions.size() < count)
                    seen.companions.resize(count);
                for (subject.companion = 1; subject.companion <= count; ++subject.companion)
                    compare(*row, subject, seen.companions[subject.companion - 1],
                            read(*row, subject), changed, left);
                subject.companion = 0;
            } else {
                for (std::size_t j = 0; j < inputCount; ++j) {
                    subject.input = inputs[j].get();
                    if (seen.subscriptions.size() <= j)
                        seen.subscriptions.emplace_back(subject.input, Seen());
                    auto& [input, subscription] = seen.subscriptions[j];
                    if (input != subject.input)
                        subscription = Seen();
                    input = subject.input;
                    compare(*row, subject, subscription, read(*row, subject), changed, left);
                }
                subject.input = nullptr;
            }
        }
    }
    subject.manipulator = nullptr;

    // The session's own facts. Whether a module is mapped is read from the
    // process's map only when the loader mapped or unmapped something since
    // the last read (or the name stands for another file now).
    const std::uint64_t generation = loaderGeneration();
    const bool loaderChanged = generation != m_loaderGeneration;
    m_loaderGeneration = generation;
    const bool mapsChanged = m_session.mapsPathsWritten() != m_mapsPathsWritten;
    m_mapsPathsWritten = m_session.mapsPathsWritten();
    Seen* fact = m_sessionFacts.data();
    for (const FactRow* row : m_sessionRows) {
        Seen& seen = *fact++;
        if (row->about == About::Session) {
            compare(*row, subject, seen, read(*row, subject), changed, left);
            continue;
        }
        if (!loaderChanged && !mapsChanged)
            continue;
        std::size_t place = 0;
        for (const auto& [name, path] : m_session.mapsPaths()) {
            // Names are only ever added, in their sorted place.
            if (place == m_modules.size() || m_modules[place].name != name)
                m_modules.insert(m_modules.begin() + static_cast<std::ptrdiff_t>(place),
                                 ModuleSeen{name, std::string(), Seen()});
            ModuleSeen& module = m_modules[place++];
            if (module.mapped.known() && !loaderChanged && module.path == path)
                continue;
            module.path = path;
            FactSubject named;
            named.module = name;
            compare(*row, named, module.mapped, read(*row, named), changed, left);
        }
    }
    return left;
}

} // namespace HostSim
