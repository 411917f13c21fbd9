// The records of the JSON Lines trace as JSON values, made in one place for
// every reader: the trace writer prints them (its keys in this order), and the
// browser view's frames carry them as they are, without printing and reading
// them back. Every record carries the schema version and every key of its type
// (trace.schema.json); a key with nothing to say is null.
#pragma once

#include "report/Presenter.h"

#include <nlohmann/json.hpp>

namespace HostSim {

// The step's own record. Json is nlohmann::json or nlohmann::ordered_json.
template <class Json>
Json stepRecord(const StepReport& report)
{
    return {{"schema", traceSchemaVersion},
            {"record", "step"},
            {"step", report.number},
            {"source", report.source},
            {"action", std::string(report.action)},
            {"outcome", std::string(report.outcome)}};
}

// The record of one of the step's journal events.
template <class Json>
Json eventRecord(const StepReport& report, const ObservedEvent& event)
{
    const bool hasText =
        event.kind == "register" || event.kind == "unregister" || event.kind == "text";
    const auto nameOrNull = [](const std::string& name) {
        return name.empty() ? Json() : Json(name);
    };
    return {{"schema", traceSchemaVersion},
            {"record", "event"},
            {"step", report.number},
            {"source", report.source},
            {"kind", event.kind},
            {"subject", nameOrNull(event.subject)},
            {"peer", nameOrNull(event.peer)},
            {"text", hasText ? Json(event.text) : Json()},
            {"number", event.hasNumber ? Json(event.number) : Json()}};
}

// Hands `each` the step's record, then one record for each of its events.
template <class Json, class Each>
void forEachTraceRecord(const StepReport& report, Each&& each)
{
    each(stepRecord<Json>(report));
    if (report.events != nullptr)
        for (const ObservedEvent& event : *report.events)
            each(eventRecord<Json>(report, event));
}

} // namespace HostSim
