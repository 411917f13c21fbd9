// `host-sim diff`: the same steps (scripts, or the default session) played
// against two builds, of the module (--module twice) or of one companion
// module (--companion twice for one name), compared step by step (Diff.h).
#pragma once

#include "util/Subcommand.h"

#include <string>
#include <vector>

namespace HostSim {

class DiffCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    std::vector<std::string> modulesGiven() const override { return m_builds; }
    int run(const MainOptions& options) override;

private:
    std::vector<std::string> m_builds; // diff's own --module
    std::vector<std::string> m_scripts;
    std::string m_format = "text";
};

} // namespace HostSim
