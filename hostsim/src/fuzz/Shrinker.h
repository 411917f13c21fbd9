// Shrinks a finding to the shortest script that still shows it: each
// candidate is played afresh and judged, and kept when it shows a finding of
// the same tag. Steps go first (blocks from a command to its end, a hold to
// its release, a load to its unload; then halves, quarters and so on; then
// single steps, with the names after a removed one renumbered), until no one
// more can go; then optional words, then numbers made round, then names
// renumbered from 1 in the order the script first names them.
#pragma once

#include "fuzz/Findings.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace HostSim {

class Shrinker {
public:
    // Plays `lines` as a whole session in fresh children and judges it.
    using Trial = std::function<std::optional<Finding>(const std::vector<std::string>& lines)>;

    // Starts from the finding's steps up to and with the one it shows in.
    Shrinker(const Finding& finding, Trial trial);

    std::size_t trials() const { return m_trials; }
    const Finding& best() const { return m_best; }

    // True when the finding shows without the persistent child's past.
    bool reproduces() { return tryLines(m_lines); }

    // Plays no more candidates once the campaign is interrupted, nor more than
    // 5000 in all.
    void shrink();

private:
    bool tryLines(const std::vector<std::string>& lines);
    bool tryWithout(std::size_t from, std::size_t to);
    std::optional<std::size_t> closerOf(std::size_t open) const;
    bool removeBlocks();
    bool removeChunks();
    bool removeSingles();
    bool tryWithoutShifting(std::size_t i);
    void simplifyValues();
    bool renameDown();
    void dropWords();
    void renumberNames();

    Trial m_trial;
    Finding m_best;
    std::vector<std::string> m_lines;
    std::size_t m_trials = 0;
};

} // namespace HostSim
