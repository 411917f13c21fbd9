// `host-sim validate MODULE...`: the conformance checks (Validator.h) of each
// module given, as a table or as JSON.
#pragma once

#include "util/Subcommand.h"
#include "validate/Options.h"

#include <string>
#include <vector>

namespace HostSim {

class ValidateCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    std::vector<std::string> modulesGiven() const override { return m_modules; }
    int run(const MainOptions& options) override;

private:
    ValidateOptions m_validation;
    std::vector<std::string> m_modules;
    std::string m_format = "table";
};

} // namespace HostSim
