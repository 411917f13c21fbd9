// The validator's results as a table for people or one JSON object for tools
// (fields in hostsim/README.md), and the exit status they call for.
#pragma once

#include "validate/Options.h"
#include "validate/Reports.h"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

struct Results {
    const ValidateOptions& options;
    const std::vector<RoundResult>& rounds;
    std::string afterwards; // what happened after the last report; empty when nothing
    Verdict afterwardsVerdict = Verdict::Pass;
};

void writeTable(const Results& results, std::ostream& out);
void writeJson(const Results& results, std::ostream& out);
// The object writeJson() prints.
nlohmann::json resultJson(const Results& results);

// The worst status a listed row or what happened afterwards calls for
// (Outcomes.h).
ExitStatus exitStatus(const Results& results);

} // namespace HostSim
