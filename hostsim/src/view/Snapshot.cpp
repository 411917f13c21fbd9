#include "view/Snapshot.h"

#include "session/Session.h"

#include "Ku/CommandInputBase.h"
#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <nlohmann/json.hpp>

namespace HostSim {

namespace {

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

nlohmann::json inputFacts(const InputRecord& record)
{
    nlohmann::json input{{"name", record.name}, {"kind", kindName(record.kind)}};
    if (record.real != nullptr) {
        bool inclusive = true;
        double minimum = 0.0, maximum = 0.0;
        input["unit"] = record.unitSymbol();
        input["value"] = record.real->value();
        input["valid"] = record.real->valid();
        input["min"] = record.real->hasMinimumValue(minimum, inclusive) ? nlohmann::json(minimum)
                                                                        : nlohmann::json();
        input["max"] = record.real->hasMaximumValue(maximum, inclusive) ? nlohmann::json(maximum)
                                                                        : nlohmann::json();
    } else if (record.text != nullptr) {
        input["text"] = record.text->text();
    }
    return input;
}

} // namespace

nlohmann::json snapshot(Session& session)
{
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& record : session.inputs())
        inputs.push_back(inputFacts(*record));
    nlohmann::json handles = nlohmann::json::array();
    for (const auto& record : session.manipulators()) {
        const Ku::LinearManipulator& linear = *record->linear;
        const InputRecord* bound = session.boundInput(*record);
        nlohmann::json companions = nlohmann::json::array();
        for (const auto& reference : linear.companions()) {
            const auto* companion = dynamic_cast<const Ku::ScCompanionBase*>(reference.get(false));
            companions.push_back(companion != nullptr
                                     ? session.names().replaceAddresses(companion->description())
                                     : std::string("(not a soft-select companion)"));
        }
        handles.push_back({{"name", record->name},
                           {"distance", linear.distance()},
                           {"axis", linear.axis()},
                           {"length", linear.length()},
                           {"input", bound != nullptr ? bound->name : std::string()},
                           {"held", linear.changing()},
                           {"queued", linear.deferredCallbacks().size()},
                           {"companions", std::move(companions)}});
    }
    return {{"inputs", std::move(inputs)}, {"handles", std::move(handles)}};
}

} // namespace HostSim
