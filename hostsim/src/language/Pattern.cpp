#include "language/Pattern.h"

#include "language/Commands.h"

#include <algorithm>

namespace HostSim {

Pattern compile(const Command& syntax)
{
    Pattern pattern;
    std::string_view text = syntax.pattern;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::string_view word = text.substr(0, text.find_first_of(" \t\r\n"));
        text.remove_prefix(word.size());
        PatternWord entry{PatternWord::Kind::Name, word[0] == '?', word};
        if (entry.optional)
            entry.text.remove_prefix(1);
        if (entry.text == "REST")
            entry.kind = PatternWord::Kind::Rest;
        else if (entry.text.find('|') != std::string_view::npos)
            entry.kind = PatternWord::Kind::Choice;
        else if (entry.text == "NUMBER")
            entry.kind = PatternWord::Kind::Number;
        else if (entry.text == "INTEGER")
            entry.kind = PatternWord::Kind::Integer;
        pattern.words.push_back(entry);
    }
    // Spelled "REST" as the last word, with or without a `?`.
    pattern.rest = !pattern.words.empty() && !pattern.words.back().optional &&
                   pattern.words.back().kind == PatternWord::Kind::Rest;
    pattern.fixed = std::all_of(pattern.words.begin(), pattern.words.end(), [](const auto& word) {
        return !word.optional && word.kind != PatternWord::Kind::Choice &&
               word.kind != PatternWord::Kind::Rest;
    });
    for (const char* key : syntax.keys) {
        const std::string_view k = key;
        const auto colon = k.find(':');
        const std::string_view kind =
            colon == std::string_view::npos ? std::string_view() : k.substr(colon + 1);
        pattern.keys.push_back(
            {k.substr(0, colon), kind == "number" || kind == "limit", kind == "limit"});
    }
    return pattern;
}

} // namespace HostSim
