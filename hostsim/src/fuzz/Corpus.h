// The sessions a campaign keeps because they reached an edge no session
// before them had, and mutates into new ones: held in memory, and written to
// a folder (when one is given) that a later run, or another machine's, reads
// back.
#pragma once

#include "fuzz/Protocol.h"
#include "fuzz/Random.h"

#include <string>
#include <vector>

namespace HostSim {

class Corpus {
public:
    // Reads the folder's .hsim files in the order of their names, each line
    // that parses (comments and other lines skipped; 10,000 at most a file),
    // and makes the folder when it is missing; an empty name for none. Throws
    // std::invalid_argument when the folder cannot be made.
    explicit Corpus(std::string folder);

    bool empty() const { return m_sessions.empty(); }

    // One kept session, picked with `random` and changed one to four times:
    // a step deleted, two swapped, one repeated, drawn steps inserted or
    // added at the end, or a number changed.
    std::vector<PlanItem> mutated(Random& random) const;

    // Keeps a session's lines; with a folder, writes them to it under a name
    // made from their hash (the same session twice is one file).
    void keep(const std::vector<std::string>& lines);

private:
    std::string m_folder;
    std::vector<std::vector<std::string>> m_sessions;
};

} // namespace HostSim
