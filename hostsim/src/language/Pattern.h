// A row's words and options as the parser checks a line against them: its
// pattern (`drag MANIPULATOR NUMBER ?quiet`) and keys (`min:limit`) split
// once, when the command table is indexed.
#pragma once

#include <string_view>
#include <vector>

namespace HostSim {

struct Command;

struct PatternWord {
    enum class Kind { Name, Choice, Number, Integer, Rest } kind;
    bool optional;
    std::string_view text; // without its `?`
};

struct OptionKey {
    std::string_view name;
    bool numeric; // a number, or for a limit a number or `none`
    bool limit;
};

struct Pattern {
    std::vector<PatternWord> words;
    bool rest = false;
    // Every word a name or a number, none optional: a line with as many
    // words needs only its numbers checked.
    bool fixed = false;
    std::vector<OptionKey> keys;
};

// The row's pattern and keys, split. The views point into the row's text.
Pattern compile(const Command& syntax);

} // namespace HostSim
