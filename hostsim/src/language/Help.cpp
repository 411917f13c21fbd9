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
    // Help starts at column 58: a line of 57 characters gets one blank, while 58 or more put the
    // help on a line of its own, indented to match.
    if (line.size() < 58)
        line.resize(58, ' ');
    else
        line += "\n" + std::string(58, ' ');
    return line + syntax.help + "\n";
}

} // namespace

std::string helpText(const CommandTable& table, const std::vector<std::string>& topic)
{
    if (topic.empty()) {
        std::string out = "Commands (one a line; # starts a comment; names are input#N, "
                          "manipulator#N):\n";
        // A parent row stands for its sub-table's rows.
        for (const Command& syntax : table.rows())
            if (syntax.rows == nullptr)
                out += helpLine(syntax);
            else
                for (const Command& child : *syntax.rows)
                    out += helpLine(child);
        return out;
    }
    const CommandTable::Entry* parent = table.find(topic[0]);
    if (parent != nullptr && parent->rows == nullptr)
        parent = nullptr;
    if (parent != nullptr && topic.size() == 1) {
        std::string out = "Expectations (a failed one is reported and the script goes on):\n";
        for (const Command& syntax : parent->rows->rows())
            out += helpLine(syntax);
        return out;
    }
    const std::string& name = parent != nullptr ? topic[1] : topic[0];
    const CommandTable& rows = parent != nullptr ? *parent->rows : table;
    const Command* row = rows.command(name);
    if (row == nullptr || topic.size() > (parent != nullptr ? 2U : 1U)) {
        const std::string prefix = parent != nullptr ? std::string(parent->name) + " " : "";
        const std::string near = row != nullptr ? std::string() : nearest(name, names(rows.rows()));
        throw StepError("no help for '" + prefix + name + "'" +
                        (near.empty() ? " (help lists the commands)"
                                      : " (did you mean " + prefix + near + "?)"));
    }
    return helpLine(*row);
}

} // namespace HostSim
