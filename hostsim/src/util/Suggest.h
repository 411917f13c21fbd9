// "Did you mean ...?" for a mistyped subcommand, option or script command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// The edit distance between `a` and `b`: insertions, deletions, substitutions
// and swaps of two neighbouring characters, each counting one. Linear memory;
// time a.size() * b.size().
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, when it is near enough to be a typo: at
// most one edit for words up to four characters, two up to eight, three
// beyond; the first of equally near ones. Empty when none is.
std::string nearest(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean NEAREST?)" or, when nothing is near, an empty string.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

} // namespace HostSim
