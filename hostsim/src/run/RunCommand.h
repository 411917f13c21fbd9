// `host-sim run FILE...`, `host-sim -i` and the default session: the steps
// read first, then played in a supervised child (Supervisor.h), so that a
// module that crashes, hangs or ends the process takes only the session
// down, and --record's file finished by this process, which sees how the
// child ended.
#pragma once

#include "util/Subcommand.h"

#include <string>
#include <vector>

namespace HostSim {

class RunCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    // Without scripts (no `run`): the prompt with -i, else the default session.
    int run(const MainOptions& options) override;

private:
    std::vector<std::string> m_scripts;
};

} // namespace HostSim
