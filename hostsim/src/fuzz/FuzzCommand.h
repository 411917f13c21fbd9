// `host-sim fuzz`: a campaign of random sessions against the module and its
// companions (Fuzzer.h), alone or compared with a second build of one of them.
#pragma once

#include "fuzz/Fuzzer.h"
#include "util/Subcommand.h"

#include <string>
#include <vector>

namespace HostSim {

class FuzzCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    std::vector<std::string> modulesGiven() const override;
    int run(const MainOptions& options) override;

private:
    FuzzOptions m_fuzzing;
    std::string m_againstModule;
    std::string m_againstCompanion; // [NAME=]PATH as given
};

} // namespace HostSim
