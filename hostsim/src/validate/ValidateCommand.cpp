/*
 * Binds the command line of `validate` to this object's members, which CLI11 fills as it parses;
 * run() must therefore come after parsing, and passes them to validateModules(), whose status it
 * returns.
 */
#include "validate/ValidateCommand.h"

#include "util/Numbers.h"
#include "util/Text.h"
#include "validate/Validator.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>

namespace HostSim {

namespace {

CLI::Validator roundCount()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // An empty string tells CLI11 the value is accepted. Text that does not parse and a
            // number out of range, such as 0, both end at the message below.
            try {
                const int rounds = parseInteger(text);
                if (rounds >= 1 && rounds <= maximumRounds)
                    return {};
            } catch (const std::invalid_argument&) {
            }
            return "'" + shown(text) + "' is not a whole number from 1 to " +
                   std::to_string(maximumRounds);
        },
        "N");
}

} // namespace

void ValidateCommand::addOptions(CLI::App& command)
{
    command
        .add_option("MODULE", m_modules,
                    "the module's path; several are validated one after another, with a "
                    "summary")
        ->required();
    command.add_option("--repeat", m_validation.rounds, "rounds of load, check, unload")
        ->check(roundCount())
        ->capture_default_str();
    command.add_option("--format", m_format, "table, or json: one object with every check")
        ->check(CLI::IsMember({"table", "json"}))
        ->capture_default_str();
}

int ValidateCommand::run(const MainOptions& options)
{
    m_validation.timeoutSeconds = options.timeoutSeconds;
    // IsMember has already refused other words, so what is not "json" here is "table". modulePath
    // stays unset: validateModules() fills it for each module.
    m_validation.format =
        m_format == "json" ? ValidateOptions::Format::Json : ValidateOptions::Format::Table;
    return validateModules(m_modules, m_validation, std::cout);
}

} // namespace HostSim
