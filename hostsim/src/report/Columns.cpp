/*
 * Lays out a table of text in aligned columns, where a cell holding a "; " list takes several
 * output lines. The column widths are settled first, from the headings and the split lines of
 * every row, because nothing already written can be realigned. Each row is then split again and
 * written line by line, as high as its tallest cell.
 */
#include "report/Columns.h"

#include <algorithm>
#include <ostream>

namespace HostSim {

namespace {

// A cell as lines: a list "a; b; c" one item a line (each but the last
// keeping its `;`), anything else one line.
std::vector<std::string> cellLines(const std::string& cell)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "a; b" the first find gives 1, so "a;" is pushed and start becomes 3; the rest, "b", is
    // pushed after the loop. A cell without "; ", even an empty one, thus gives exactly one line.
    for (std::size_t at = cell.find("; "); at != std::string::npos; at = cell.find("; ", start)) {
        lines.push_back(cell.substr(start, at + 1 - start));
        start = at + 2;
    }
    lines.push_back(cell.substr(start));
    return lines;
}

} // namespace

void writeColumns(std::ostream& out, const std::vector<std::string>& headings,
                  const std::vector<std::vector<std::string>>& rows, const std::string& indent)
{
    // A very long item would push the next column off any screen; it runs
    // over instead.
    constexpr std::size_t widest = 48;
    std::vector<std::size_t> width(headings.size());
    for (std::size_t c = 0; c < headings.size(); ++c)
        width[c] = headings[c].size();
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
            for (const std::string& line : cellLines(row[c]))
                width[c] = std::max(width[c], std::min(line.size(), widest));

    auto writeLine = [&](const std::vector<std::string>& cells) {
        std::string text = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            // The last cell gets no padding, so width is read only for the cells before it. A cell
            // wider than its column gets no fill, but still the two blanks that part it from the
            // next.
            if (c + 1 < cells.size())
                text +=
                    std::string(width[c] > cells[c].size() ? width[c] - cells[c].size() : 0, ' ') +
                    "  ";
        }
        // Empty cells at the end of a line leave blanks behind; a line of nothing but blanks loses
        // its indent too.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    };
    writeLine(headings);
    for (const auto& row : rows) {
        std::vector<std::vector<std::string>> lines;
        // Starting at 1, a row without cells still takes a line.
        std::size_t height = 1;
        for (const std::string& cell : row) {
            lines.push_back(cellLines(cell));
            height = std::max(height, lines.back().size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            std::vector<std::string> cells;
            for (const auto& cell : lines)
                cells.push_back(l < cell.size() ? cell[l] : std::string());
            writeLine(cells);
        }
    }
}

} // namespace HostSim
