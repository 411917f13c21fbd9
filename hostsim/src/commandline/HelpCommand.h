// `host-sim help [COMMAND]`: host-sim's help as --help gives it, a
// subcommand's, or a script command's (help drag, help expect value).
#pragma once

#include "util/Subcommand.h"

#include <string>
#include <vector>

namespace HostSim {

// The names of `app`'s subcommands, in the order they were added.
std::vector<std::string> subcommandNames(const CLI::App& app);

class HelpCommand final : public Subcommand {
public:
    void addOptions(CLI::App& command) override;
    int run(const MainOptions& options) override;

private:
    const CLI::App* m_main = nullptr; // host-sim's own command, whose subcommands are topics
    std::vector<std::string> m_topic;
};

} // namespace HostSim
