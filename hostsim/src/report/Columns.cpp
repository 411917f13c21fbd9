#include "report/Columns.h"

#include <algorithm>
#include <ostream>
#include <utility>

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

// A cell's line longer than `width` as lines of at most `width` bytes, broken
// after the last blank that fits, or else inside the word (never inside a
// UTF-8 character), so that the next column starts in the same place on every
// line whatever the values hold.
void wrapInto(std::vector<std::string>& out, std::string line, std::size_t width)
{
    while (line.size() > width) {
        std::size_t cut = line.rfind(' ', width);
        std::size_t next = cut + 1;
        if (cut == std::string::npos || cut == 0) {
            cut = width;
            while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80)
                --cut;
            next = cut;
        }
        out.push_back(line.substr(0, cut));
        line.erase(0, next);
    }
    out.push_back(std::move(line));
}

std::vector<std::string> wrappedCellLines(const std::string& cell, std::size_t width)
{
    std::vector<std::string> lines;
    for (std::string& line : cellLines(cell))
        wrapInto(lines, std::move(line), width);
    return lines;
}

} // namespace

void writeColumns(std::ostream& out, const std::vector<std::string>& headings,
                  const std::vector<std::vector<std::string>>& rows, const std::string& indent)
{
    // A longer item is wrapped, so that a long value cannot push the next
    // column out of line.
    constexpr std::size_t widest = 48;
    std::vector<std::size_t> width(headings.size());
    for (std::size_t c = 0; c < headings.size(); ++c)
        width[c] = headings[c].size();
    // The last column has nothing after it to push, so it is not wrapped.
    const auto cellLinesOf = [&](const std::string& cell, std::size_t column) {
        return column + 1 < headings.size() ? wrappedCellLines(cell, widest) : cellLines(cell);
    };
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
            for (const std::string& line : cellLinesOf(row[c], c))
                width[c] = std::max(width[c], line.size());

    auto writeLine = [&](const std::vector<std::string>& cells) {
        std::string text = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            if (c + 1 < cells.size())
                text +=
                    std::string(width[c] > cells[c].size() ? width[c] - cells[c].size() : 0, ' ') +
                    "  ";
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    };
    writeLine(headings);
    for (const auto& row : rows) {
        std::vector<std::vector<std::string>> lines;
        std::size_t height = 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            lines.push_back(cellLinesOf(row[c], c));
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
