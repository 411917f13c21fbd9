// Columns side by side (diff's A beside B, the replay report's expected
// beside actual): every column starts in the same place on every line,
// whatever the width of a value, and nothing of a value is lost.
#include "report/Columns.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace HostSim {
namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Columns, EveryColumnStartsInOnePlaceWhateverTheValuesWidth)
{
    const std::string longWord(130, 'x');
    const std::string longPath = "'/a/very/long/folder/name/that/goes/on/libSomething.so' has no "
                                 "GetIAddIn export: it is not an add-in module";
    const std::string utf8 = std::string(47, 'u') + "\xc3\xa9\xc3\xa9tail";
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
    };
    const Case cases[] = {
        {"short values", {{"value input#1", "0.5", "0.1"}}},
        {"a long value in the middle column", {{"outcome", "refused: " + longPath, "ran"}}},
        {"a long word with no blank", {{"text input#1", longWord, "b"}, {"k", "a", "b"}}},
        {"a long key", {{longWord, "a", "b"}}},
        {"a list beside a long value",
         {{"journal", "distance m 0.1; value i 0.1", longPath + "; value i 0.5"}}},
        {"UTF-8 across the wrap", {{"text", utf8, "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        writeColumns(out, {"", "A (libA.so)", "B (libB.so)"}, c.rows, "    ");
        const std::vector<std::string> lines = linesOf(out.str());
        ASSERT_FALSE(lines.empty());
        // Where B's heading starts, B's values start on every line: the
        // text before it is A's column, padded, and ends in two blanks.
        const std::size_t bColumn = lines[0].find("B (libB.so)");
        ASSERT_NE(bColumn, std::string::npos);
        std::string aText;
        std::string bText;
        std::string keys;
        const std::size_t aColumn = lines[0].find("A (libA.so)");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            SCOPED_TRACE(line);
            EXPECT_NE(line.back(), ' ');
            if (line.size() > bColumn) {
                EXPECT_EQ(line.substr(bColumn - 2, 2), "  ");
                EXPECT_NE(line[bColumn], ' ');
                bText += line.substr(bColumn);
            }
            if (line.size() > aColumn) {
                EXPECT_EQ(line.substr(aColumn - 2, 2), "  ");
                aText += line.substr(aColumn, bColumn - aColumn);
            }
            keys += line.substr(4, aColumn - 4);
        }
        // Nothing is lost: each cell's characters come back in order, less
        // the blanks the layout added or broke at.
        const auto squeezed = [](std::string text) {
            std::string kept;
            for (const char ch : text)
                if (ch != ' ')
                    kept += ch;
            return kept;
        };
        std::string aWanted;
        std::string bWanted;
        std::string keysWanted;
        for (const auto& row : c.rows) {
            keysWanted += row[0];
            aWanted += row[1];
            bWanted += row[2];
        }
        EXPECT_EQ(squeezed(aText), squeezed(aWanted));
        EXPECT_EQ(squeezed(bText), squeezed(bWanted));
        EXPECT_EQ(squeezed(keys), squeezed(keysWanted));
        // No line is cut inside a UTF-8 character.
        for (const std::string& line : lines) {
            if (!line.empty()) {
                EXPECT_NE(static_cast<unsigned char>(line.back()) & 0xc0, 0xc0u) << line;
            }
        }
    }
}

} // namespace
} // namespace HostSim
