// What a validation run is asked to do: the module, the rounds, the time-out
// per check and the output's form. Shared by the validator's front and its
// output, which both read it.
#pragma once

#include <string>

namespace HostSim {

struct ValidateOptions {
    enum class Format { Table, Json };
    std::string modulePath;
    int rounds = 1;
    double timeoutSeconds = 10.0; // per check
    Format format = Format::Table;
};

} // namespace HostSim
