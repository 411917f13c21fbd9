/*
 * Builds the text that shows a table row to the user: a usage line starts with the row's title,
 * then takes the pattern's words and the option keys in the order the row lists them.
 */
#include "language/Syntax.h"

#include "language/Commands.h"

#include <sstream>

namespace HostSim {

std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::string title(const Command& syntax)
{
    return syntax.kind == Command::Kind::Expectation ? std::string("expect ") + syntax.name
                                                     : std::string(syntax.name);
}

std::string usage(const Command& syntax)
{
    std::string out = title(syntax);
    // Appended piece by piece: g++ 12 at -O3 misreads the concatenated form
    // as an overlapping copy (-Wrestrict).
    for (const std::string& word : split(syntax.pattern)) {
        out += ' ';
        // A leading `?` marks an optional word: `?NUMBER` becomes [NUMBER]. split never yields an
        // empty word, so word[0] is a real character.
        if (word[0] == '?') {
            out += '[';
            out.append(word, 1);
            out += ']';
        } else {
            out += word;
        }
    }
    for (const char* key : syntax.keys) {
        std::string k = key;
        // What follows the colon picks the placeholder: `as:name` gives [as=NAME], a bare `as`
        // gives [as=TEXT], and a suffix other than limit or name gives N.
        const auto colon = k.find(':');
        out += " [" + k.substr(0, colon) + "=" +
               (colon == std::string::npos       ? "TEXT"
                : k.substr(colon + 1) == "limit" ? "N|none"
                : k.substr(colon + 1) == "name"  ? "NAME"
                                                 : "N") +
               "]";
    }
    return out;
}

std::vector<std::string> names(const std::vector<Command>& table)
{
    std::vector<std::string> out;
    // An upper bound, since rows with a sub-table are skipped.
    out.reserve(table.size());
    for (const Command& row : table)
        if (row.rows == nullptr)
            out.emplace_back(row.name);
    return out;
}

} // namespace HostSim
