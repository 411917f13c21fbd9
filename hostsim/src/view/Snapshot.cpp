/*
 * Turns the current state of a session into the JSON the page draws. snapshot() walks the
 * session's inputs and manipulators and builds one object for each through inputFacts() and
 * handleFacts(). These name what they ask about in a FactSubject and read most values through the
 * shared rows(), while limits, units, text and the held flag come straight from the objects.
 */
#include "view/Snapshot.h"

#include "session/Facts.h"
#include "session/Session.h"

#include "Ku/CommandInputBase.h"
#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <nlohmann/json.hpp>

namespace HostSim {

namespace {

// The switch has no default, so a compiler can warn when a new kind is not handled; a value
// outside the enumeration falls through to "real".
const char* kindName(InputRecord::Kind kind)
{
    switch (kind) {
    case InputRecord::Kind::Radius:
        return "radius";
    case InputRecord::Kind::Real:
        return "real";
    case InputRecord::Kind::Text:
        return "text";
    }
    return "real";
}

// The facts are read through the fact table, so that the page shows what
// `expect` checks and a recording pins.
std::string fact(const Session& session, const FactRow& row, const FactSubject& subject)
{
    // A fact without a value becomes an empty string, so callers here cannot tell the two apart.
    return readFact(session, row, subject).value_or(std::string());
}

double number(const Session& session, const FactRow& row, const FactSubject& subject)
{
    return factNumber(readValue(session, row, subject));
}

// The rows the page shows, looked up once.
struct Rows {
    const FactRow& value = factRow("value");
    const FactRow& valid = factRow("valid");
    const FactRow& distance = factRow("distance");
    const FactRow& axis = factRow("axis");
    const FactRow& length = factRow("length");
    const FactRow& bound = factRow("bound");
    const FactRow& queued = factRow("queued");
    const FactRow& companions = factRow("companions");
    const FactRow& description = factRow("description");
};

const Rows& rows()
{
    // Built on the first call rather than at program start, so the lookups do not depend on the
    // order in which static objects of other source files are constructed.
    static const Rows found;
    return found;
}

nlohmann::json inputFacts(const Session& session, const InputRecord& record)
{
    nlohmann::json input{{"name", record.name}, {"kind", kindName(record.kind)}};
    // An input with neither pointer set yields its name and kind alone.
    if (record.real != nullptr) {
        FactSubject subject;
        subject.input = &record;
        input["value"] = number(session, rows().value, subject);
        input["valid"] = readValue(session, rows().valid, subject).yes;
        // The limits and the unit are how the input was made, not facts a
        // step changes; they are read from the input itself.
        bool inclusive = true;
        double minimum = 0.0, maximum = 0.0;
        input["unit"] = record.unitSymbol();
        // A missing limit is sent as null, not as 0, which could be a real limit: a minimum of 0
        // without a maximum gives "min": 0.0 and "max": null. Whether the limit is inclusive is
        // not passed on.
        input["min"] = record.real->hasMinimumValue(minimum, inclusive) ? nlohmann::json(minimum)
                                                                        : nlohmann::json();
        input["max"] = record.real->hasMaximumValue(maximum, inclusive) ? nlohmann::json(maximum)
                                                                        : nlohmann::json();
    } else if (record.text != nullptr) {
        input["text"] = record.text->text();
    }
    return input;
}

nlohmann::json handleFacts(const Session& session, const ManipulatorRecord& record)
{
    FactSubject subject;
    subject.manipulator = &record;
    const std::string bound = fact(session, rows().bound, subject);
    // factNumber() gives 0 for a fact that is not a number, in which case the loop does not run
    // and the list stays empty.
    const auto count = static_cast<std::size_t>(number(session, rows().companions, subject));
    nlohmann::json companions = nlohmann::json::array();
    for (std::size_t place = 1; place <= count; ++place) {
        // The copy keeps the manipulator and adds the place. Facts count companions from 1 but
        // companionModule() from 0, so place 2 asks for module index 1.
        FactSubject companion = subject;
        companion.companion = place;
        const auto description = readFact(session, rows().description, companion);
        const auto module = session.companionModule(record, place - 1);
        companions.push_back(
            {{"description", description ? *description : "(does not describe itself)"},
             {"module", module ? nlohmann::json(*module) : nlohmann::json()}});
    }
    return {{"name", record.name},
            {"distance", number(session, rows().distance, subject)},
            {"axis", number(session, rows().axis, subject)},
            {"length", number(session, rows().length, subject)},
            {"input", bound == "none" ? std::string() : bound},
            // Whether the user holds the handle is the host's state, not a
            // fact a script pins.
            {"held", record.linear->changing()},
            {"queued", number(session, rows().queued, subject)},
            {"companions", std::move(companions)}};
}

} // namespace

double factNumber(const FactValue& value) noexcept
{
    switch (value.kind) {
    case FactValue::Kind::Measure:
        return value.measure;
    case FactValue::Kind::Count:
        return static_cast<double>(value.count);
    default:
        return 0.0;
    }
}

nlohmann::json snapshot(Session& session)
{
    // Created as an array so that a session without inputs gives [] rather than null; the handles
    // below do the same.
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& record : session.inputs())
        inputs.push_back(inputFacts(session, *record));
    nlohmann::json handles = nlohmann::json::array();
    for (const auto& record : session.manipulators())
        handles.push_back(handleFacts(session, *record));
    return {{"inputs", std::move(inputs)}, {"handles", std::move(handles)}};
}

} // namespace HostSim
