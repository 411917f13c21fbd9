#include "session/Facts.h"

#include "session/Session.h"
#include "util/Numbers.h"

#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <link.h>

#include <charconv>
#include <stdexcept>

namespace HostSim {

namespace {

using Subject = FactSubject;
using Kind = FactValue::Kind;

FactValue yesNo(bool yes)
{
    FactValue value;
    value.kind = Kind::YesNo;
    value.yes = yes;
    return value;
}

FactValue named(const std::string& name)
{
    FactValue value;
    value.kind = Kind::Name;
    value.name = &name;
    return value;
}

template <typename Size>
std::int64_t counted(Size size)
{
    return static_cast<std::int64_t>(size);
}

const Ku::LinearManipulator& linear(const Subject& subject) { return *subject.manipulator->linear; }

FactValue value(const Session&, const Subject& subject)
{
    return measureValue(subject.input->real->value());
}

FactValue valid(const Session&, const Subject& subject)
{
    return yesNo(subject.input->real->valid());
}

FactValue distance(const Session&, const Subject& subject)
{
    return measureValue(linear(subject).distance());
}

FactValue axis(const Session&, const Subject& subject)
{
    return countValue(linear(subject).axis());
}

FactValue length(const Session&, const Subject& subject)
{
    return countValue(linear(subject).length());
}

FactValue bound(const Session& session, const Subject& subject)
{
    static const std::string none = "none";
    const InputRecord* input = session.boundInput(*subject.manipulator);
    return named(input != nullptr ? input->name : none);
}

FactValue queued(const Session&, const Subject& subject)
{
    return countValue(counted(linear(subject).deferredCallbacks().size()));
}

FactValue companions(const Session&, const Subject& subject)
{
    return countValue(counted(linear(subject).companions().size()));
}

FactValue description(const Session& session, const Subject& subject)
{
    FactValue value;
    if (auto text = session.companionDescription(*subject.manipulator, subject.companion - 1)) {
        value.kind = Kind::Text;
        value.text = std::move(*text);
    }
    return value;
}

FactValue subscribed(const Session& session, const Subject& subject)
{
    return countValue(counted(session.subscriptionCount(*subject.manipulator, *subject.input)));
}

FactValue manipulators(const Session& session, const Subject&)
{
    return countValue(counted(session.manipulatorCount()));
}

FactValue mapped(const Session& session, const Subject& subject)
{
    return yesNo(session.isModuleMapped(subject.module));
}

FactValue creators(const Session& session, const Subject&)
{
    // Only while a module with a registry is loaded is there a count to check.
    if (!session.hasSoftSelect())
        return {};
    return countValue(counted(session.creatorCount()));
}

FactValue threads(const Session& session, const Subject&)
{
    return countValue(counted(session.threadsBesidesOwn()));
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
        {"subscribed", About::Subscription, Value::Number, &subscribed, true},
        {"manipulators", About::Session, Value::Number, &manipulators},
        {"mapped", About::Module, Value::YesNo, &mapped},
        {"creators", About::Session, Value::Number, &creators},
        // Written only once a module left a thread running.
        {"threads", About::Session, Value::Number, &threads, true},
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

void writeFactKey(const FactRow& row, const FactSubject& subject, std::string& out)
{
    out += row.name;
    switch (row.about) {
    case About::Input:
        out += ' ';
        out += subject.input->name;
        break;
    case About::Manipulator:
        out += ' ';
        out += subject.manipulator->name;
        break;
    case About::Companion: {
        out += ' ';
        out += subject.manipulator->name;
        out += ' ';
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, subject.companion);
        out.append(digits, written.ptr);
        break;
    }
    case About::Subscription:
        out += ' ';
        out += subject.manipulator->name;
        out += ' ';
        out += subject.input->name;
        break;
    case About::Module:
        out += ' ';
        out += subject.module;
        break;
    case About::Session:
        break;
    }
}

FactValue readValue(const Session& session, const FactRow& row, const FactSubject& subject)
{
    return row.read(session, subject);
}

std::optional<std::string> readFact(const Session& session, const FactRow& row,
                                    const FactSubject& subject)
{
    FactValue value = row.read(session, subject);
    if (value.kind == Kind::Absent)
        return std::nullopt;
    if (value.kind == Kind::Text)
        return std::move(value.text);
    return valueText(value);
}

std::uint64_t loaderGeneration() noexcept
{
    // The loader counts the objects it ever added and removed, and every
    // object's entry carries both counts, so a walk that stops at the first
    // reads them. Both only grow: their sum changes whenever either does.
    std::uint64_t generation = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<std::uint64_t*>(data) = info->dlpi_adds + info->dlpi_subs;
            return 1;
        },
        &generation);
    return generation;
}

} // namespace HostSim
