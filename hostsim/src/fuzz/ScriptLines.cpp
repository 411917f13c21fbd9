#include "fuzz/ScriptLines.h"

#include "language/Parser.h"
#include "session/CommandTable.h"

#include <sstream>

namespace HostSim {

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool parses(const std::string& line)
{
    try {
        return parseLine(commandTable(), line, "fuzz", 1).has_value();
    } catch (const ParseError&) {
        return false;
    }
}

Plan fixedPlan(const std::vector<std::string>& lines)
{
    Plan plan;
    for (const std::string& line : lines)
        plan.items.push_back({false, line});
    return plan;
}

} // namespace HostSim
