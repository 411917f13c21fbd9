#include "language/Help.h"

#include "language/Commands.h"
#include "language/Step.h"
#include "language/Syntax.h"
#include "util/Suggest.h"

namespace HostSim {

namespace {

std::string helpLine(const Command& syntax)
{
    std::string line = "  " + usage(syntax);
    if (line.size() < 58)
        line.resize(58, ' ');
    else
        line += "\n" + std::string(58, ' ');
    return line + syntax.help + "\n";
}

} // namespace

std::string helpText(const std::vector<std::string>& topic)
{
    if (topic.empty()) {
        std::string out = "Commands (one a line; # starts a comment; names are input#N, "
                          "manipulator#N):\n";
        for (const auto* table : {&commands(), &expectations()})
            for (const Command& syntax : *table)
                out += helpLine(syntax);
        return out;
    }
    const bool expectation = topic[0] == "expect";
    if (expectation && topic.size() == 1) {
        std::string out = "Expectations (a failed one is reported and the script goes on):\n";
        for (const Command& syntax : expectations())
            out += helpLine(syntax);
        return out;
    }
    const std::string& name = expectation ? topic[1] : topic[0];
    const Command* row = expectation ? findExpectation(name) : findCommand(name);
    if (row == nullptr || topic.size() > (expectation ? 2U : 1U)) {
        const std::string near =
            row != nullptr ? std::string()
                           : nearest(name, names(expectation ? expectations() : commands()));
        throw StepError("no help for '" + (expectation ? "expect " + name : name) + "'" +
                        (near.empty() ? " (help lists the commands)"
                                      : std::string(" (did you mean ") +
                                            (expectation ? "expect " : "") + near + "?)"));
    }
    return helpLine(*row);
}

} // namespace HostSim
