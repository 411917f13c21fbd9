/*
 * Answers the help subcommand by printing one of three texts to standard output, chosen by the
 * topic words that the parse leaves in m_topic.
 */
#include "commandline/HelpCommand.h"

#include "language/Help.h"
#include "session/CommandTable.h"
#include "util/ExitStatus.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace HostSim {

std::vector<std::string> subcommandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    // The empty filter makes CLI11 list every subcommand; without an argument it would list only
    // those parsed.
    for (const CLI::App* sub : app.get_subcommands({}))
        names.push_back(sub->get_name());
    return names;
}

void HelpCommand::addOptions(CLI::App& command)
{
    // run() reads the subcommands through this pointer, so addOptions must come first.
    m_main = command.get_parent();
    command.add_option("COMMAND", m_topic, "a subcommand or a script command (expect value)");
}

int HelpCommand::run(const MainOptions&)
{
    // The main command's help as --help gives it (help() would give the help
    // subcommand's own, since it was the one parsed).
    const std::vector<std::string> subcommands = subcommandNames(*m_main);
    if (m_topic.empty()) {
        std::cout << m_main->get_formatter()->make_help(m_main, m_main->get_name(),
                                                        CLI::AppFormatMode::Normal);
    } else if (m_topic.size() == 1 &&
               std::find(subcommands.begin(), subcommands.end(), m_topic[0]) != subcommands.end()) {
        // A single word naming both a subcommand and a script command gets the subcommand's help;
        // "expect value", two words, goes to helpText.
        std::cout << m_main->get_subcommand(m_topic[0])->help();
    } else {
        std::cout << helpText(commandTable(), m_topic);
    }
    return code(ExitStatus::Success);
}

} // namespace HostSim
