// Columns of text side by side, as the replay report shows what a script
// expected against what the module did and `diff` one build against the other.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

// Writes `rows` under `headings` in aligned columns, each line starting with
// `indent`. A cell that is a list ("a; b; c") takes one line per item, so
// that two journals stand event by event, and an item longer than 48 bytes
// is wrapped (but in the last column), so that every column starts in the
// same place on every line.
void writeColumns(std::ostream& out, const std::vector<std::string>& headings,
                  const std::vector<std::vector<std::string>>& rows, const std::string& indent);

} // namespace HostSim
