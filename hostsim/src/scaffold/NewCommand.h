// `host-sim new addin|companion NAME [DIR]`: writes a new module project
// (Scaffold.h) that builds against the package host-sim runs from.
#pragma once

#include "scaffold/Scaffold.h"
#include "util/Subcommand.h"

#include <string>

namespace HostSim {

class NewCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    int run(const MainOptions& options) override;

private:
    NewProjectOptions m_project;
    std::string m_kind;
};

} // namespace HostSim
