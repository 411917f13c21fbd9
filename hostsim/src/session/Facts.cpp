#include "session/Facts.h"

#include "session/Session.h"
#include "util/Numbers.h"

#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <stdexcept>

namespace HostSim {

namespace {

using Subject = FactSubject;
using Read = std::optional<std::string>;

std::string yesNo(bool value) { return value ? "yes" : "no"; }

const Ku::LinearManipulator& linear(const Subject& subject) { return *subject.manipulator->linear; }

Read value(const Session&, const Subject& subject)
{
    return formatNumber(subject.input->real->value());
}

Read valid(const Session&, const Subject& subject) { return yesNo(subject.input->real->valid()); }

Read distance(const Session&, const Subject& subject)
{
    return formatNumber(linear(subject).distance());
}

Read axis(const Session&, const Subject& subject) { return std::to_string(linear(subject).axis()); }

Read length(const Session&, const Subject& subject)
{
    return std::to_string(linear(subject).length());
}

Read bound(const Session& session, const Subject& subject)
{
    const InputRecord* input = session.boundInput(*subject.manipulator);
    return input != nullptr ? input->name : std::string("none");
}

Read queued(const Session&, const Subject& subject)
{
    return std::to_string(linear(subject).deferredCallbacks().size());
}

Read companions(const Session&, const Subject& subject)
{
    return std::to_string(linear(subject).companions().size());
}

Read description(const Session& session, const Subject& subject)
{
    return session.companionDescription(*subject.manipulator, subject.companion - 1);
}

Read subscribed(const Session& session, const Subject& subject)
{
    return std::to_string(session.subscriptionCount(*subject.manipulator, *subject.input));
}

Read manipulators(const Session& session, const Subject&)
{
    return std::to_string(session.manipulatorCount());
}

Read mapped(const Session& session, const Subject& subject)
{
    return yesNo(session.isModuleMapped(subject.module));
}

Read creators(const Session& session, const Subject&)
{
    // Only while a module with a registry is loaded is there a count to check.
    if (!session.hasSoftSelect())
        return std::nullopt;
    return std::to_string(session.creatorCount());
}

Read threads(const Session& session, const Subject&)
{
    return std::to_string(session.threadsBesidesOwn());
}

using About = FactRow::About;
using Value = FactRow::Value;

} // namespace

const std::vector<FactRow>& factRows()
{
    static const std::vector<FactRow> rows = {
        {"value", About::Input, Value::Number, &value},
        {"valid", About::Input, Value::YesNo, &valid},
        {"distance", About::Manipulator, Value::Number, &distance},
        {"axis", About::Manipulator, Value::Number, &axis},
        {"length", About::Manipulator, Value::Number, &length},
        {"bound", About::Manipulator, Value::Name, &bound},
        {"queued", About::Manipulator, Value::Number, &queued},
        {"companions", About::Manipulator, Value::Number, &companions},
        {"description", About::Companion, Value::Text, &description},
        {"subscribed", About::Subscription, Value::Number, &subscribed, "0"},
        {"manipulators", About::Session, Value::Number, &manipulators},
        {"mapped", About::Module, Value::YesNo, &mapped},
        {"creators", About::Session, Value::Number, &creators},
        // Written only once a module left a thread running.
        {"threads", About::Session, Value::Number, &threads, "0"},
    };
    return rows;
}

const FactRow& factRow(std::string_view name)
{
    for (const FactRow& row : factRows())
        if (name == row.name)
            return row;
    throw std::logic_error("no fact named '" + std::string(name) + "'");
}

std::string factKey(const FactRow& row, const FactSubject& subject)
{
    std::string key = row.name;
    switch (row.about) {
    case About::Input:
        key += " " + subject.input->name;
        break;
    case About::Manipulator:
        key += " " + subject.manipulator->name;
        break;
    case About::Companion:
        key += " " + subject.manipulator->name + " " + std::to_string(subject.companion);
        break;
    case About::Subscription:
        key += " " + subject.manipulator->name + " " + subject.input->name;
        break;
    case About::Module:
        key += " " + subject.module;
        break;
    case About::Session:
        break;
    }
    return key;
}

std::optional<std::string> readFact(const Session& session, const FactRow& row,
                                    const FactSubject& subject)
{
    return row.read(session, subject);
}

bool factHolds(const FactRow& row, const std::string& read, const std::string& written)
{
    switch (row.value) {
    case Value::Number:
        return isNumber(read) && isNumber(written) &&
               sameNumber(parseNumber(read), parseNumber(written));
    case Value::YesNo:
        return read == yesNo(written == "yes" || written == "true");
    case Value::Name:
    case Value::Text:
        break;
    }
    return read == written;
}

void eachFact(const Session& session, const FactVisitor& seen)
{
    const auto visit = [&](const FactRow& row, const FactSubject& subject) {
        if (const auto fact = row.read(session, subject))
            seen(row, subject, *fact);
    };
    const auto& rows = factRows();
    for (const auto& input : session.inputs()) {
        if (input->real == nullptr)
            continue;
        FactSubject subject;
        subject.input = input.get();
        for (const FactRow& row : rows)
            if (row.about == About::Input)
                visit(row, subject);
    }
    for (const auto& manipulator : session.manipulators()) {
        FactSubject subject;
        subject.manipulator = manipulator.get();
        for (const FactRow& row : rows) {
            if (row.about == About::Manipulator) {
                visit(row, subject);
            } else if (row.about == About::Companion) {
                const std::size_t count = manipulator->linear->companions().size();
                for (subject.companion = 1; subject.companion <= count; ++subject.companion)
                    visit(row, subject);
                subject.companion = 0;
            } else if (row.about == About::Subscription) {
                for (const auto& input : session.inputs()) {
                    subject.input = input.get();
                    visit(row, subject);
                }
                subject.input = nullptr;
            }
        }
    }
    for (const FactRow& row : rows) {
        if (row.about == About::Session) {
            visit(row, {});
        } else if (row.about == About::Module) {
            for (const auto& module : session.mapsPaths()) {
                FactSubject subject;
                subject.module = module.first;
                visit(row, subject);
            }
        }
    }
}

} // namespace HostSim
