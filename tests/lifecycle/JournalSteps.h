// The host journal reduced to what the lifecycle tests compare: one line per
// event, the kind followed by the event's text when it has one.
#pragma once

#include "Ks/Journal.h"

#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

inline std::vector<std::string> journalSteps()
{
    std::vector<std::string> steps;
    for (const Ks::JournalEvent& event : Ks::Journal::events())
        steps.push_back(event.text.empty() ? event.kind : event.kind + " " + event.text);
    return steps;
}

// The interface names the module registers, in the order it registers them.
inline const std::vector<std::string>& moduleInterfaceNames()
{
    static const std::vector<std::string> names = {
        "VudadiVIvizavIRAddIn", "SoftSelectRadiusCommandInput", "SoftSelectRadiusManipulator"};
    return names;
}

} // namespace KaVudadiVIvizavIR::testing
