// What the browser view shows of a session after a step: every input and
// every handle with the facts the page draws (value, limits, validity,
// distance, binding, axis, companions and their descriptions). Addresses are
// already short names, as everywhere else host-sim reports.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace HostSim {

class Session;
struct FactValue;

// A number fact as the page draws it: a measure as it is, a count as a
// double; 0 for a fact that is not a number or does not apply.
double factNumber(const FactValue& value) noexcept;

// The session's inputs and handles as JSON: {"inputs": [...], "handles":
// [...]}. Reads the session only; UI thread.
nlohmann::json snapshot(Session& session);

} // namespace HostSim
