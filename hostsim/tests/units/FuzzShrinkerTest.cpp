// The shrinker against a fault of the test's own (a trial that judges the
// lines it is handed, no child played): it keeps only what the fault needs,
// takes no candidate that shows another finding, makes numbers round and
// names low, and plays nothing once the campaign was interrupted.
#include "fuzz/Shrinker.h"

#include "fuzz/Interrupt.h"
#include "fuzz/ScriptLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace HostSim {
namespace {

std::vector<FuzzStep> stepsOf(const std::vector<std::string>& lines)
{
    std::vector<FuzzStep> steps;
    for (const std::string& line : lines) {
        FuzzStep step;
        step.line = line;
        step.ended = true;
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<std::string> linesOf(const Finding& finding)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i)
        lines.push_back(finding.steps[i].line);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A module that crashes on a drag to less than 1 once a command runs with the
// module loaded, whichever manipulator it is; without the add-in made first
// it hangs instead, which is another finding.
std::optional<Finding> crashBelowOne(const std::vector<std::string>& lines)
{
    bool loaded = false;
    bool command = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> words = wordsOf(lines[i]);
        loaded = loaded || lines[i] == "load module";
        command = command || (loaded && lines[i] == "command interactive");
        if (!command || words.size() != 3 || words[0] != "drag" ||
            words[1].rfind("manipulator#", 0) != 0 || std::strtod(words[2].c_str(), nullptr) >= 1)
            continue;
        Finding finding;
        finding.tag = has(lines, "addin") ? "crash SIGSEGV" : "hang";
        finding.steps = stepsOf(lines);
        finding.at = i;
        return finding;
    }
    return std::nullopt;
}

const std::vector<std::string> longSession = {
    "load module",
    "addin",
    "command interactive",
    "input radius unit=mm min=0.5 max=100 value=10",
    "manipulators",
    "type input#1 42",
    "hold manipulator#1",
    "type input#1 30",
    "release manipulator#1",
    "end command",
    "command interactive",
    "input radius",
    "input radius",
    "manipulators",
    "drag manipulator#3 0.37",
    "type input#2 5",
};

Finding foundIn(const std::vector<std::string>& lines)
{
    std::optional<Finding> finding = crashBelowOne(lines);
    if (!finding)
        throw std::logic_error("the test's fault does not show in its own session");
    return *finding;
}

TEST(FuzzShrinker, KeepsOnlyWhatTheFaultNeeds)
{
    std::vector<std::vector<std::string>> played;
    Shrinker shrinker(foundIn(longSession), [&played](const std::vector<std::string>& lines) {
        played.push_back(lines);
        return crashBelowOne(lines);
    });
    ASSERT_TRUE(shrinker.reproduces());
    shrinker.shrink();
    // The add-in stays: without it the fault is another finding.
    EXPECT_EQ(linesOf(shrinker.best()),
              (std::vector<std::string>{"load module", "addin", "command interactive",
                                        "drag manipulator#1 0"}));
    EXPECT_EQ(shrinker.best().tag, "crash SIGSEGV");
    EXPECT_EQ(shrinker.trials(), played.size());
    // The first trial is the session as it was found, up to its step.
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.front(), std::vector<std::string>(longSession.begin(), longSession.end() - 1));
}

TEST(FuzzShrinker, ANameMadeLowerKeepsItsKindAndOthersApart)
{
    // The fault needs two inputs whose names differ and a drag of the third
    // manipulator made: renumbered in the order the script names them.
    auto needsTwoInputs = [](const std::vector<std::string>& lines) -> std::optional<Finding> {
        std::vector<std::string> inputs;
        for (const std::string& line : lines) {
            const std::vector<std::string> words = wordsOf(line);
            if (words.size() == 3 && words[0] == "type" && !has(inputs, words[1]))
                inputs.push_back(words[1]);
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("drag manipulator#", 0) == 0 && inputs.size() >= 2) {
                Finding finding;
                finding.tag = "law a drag";
                finding.steps = stepsOf(lines);
                finding.at = i;
                return finding;
            }
        return std::nullopt;
    };
    const std::vector<std::string> lines = {"type input#7 2", "type input#4 3",
                                            "drag manipulator#5 2"};
    std::optional<Finding> found = needsTwoInputs(lines);
    ASSERT_TRUE(found);
    Shrinker shrinker(*found, needsTwoInputs);
    ASSERT_TRUE(shrinker.reproduces());
    shrinker.shrink();
    const std::vector<std::string> shrunk = linesOf(shrinker.best());
    ASSERT_EQ(shrunk.size(), 3U);
    EXPECT_EQ(shrunk[2], "drag manipulator#1 0");
    // Two inputs still, numbered from 1 in the order the script names them.
    EXPECT_EQ(wordsOf(shrunk[0])[1], "input#1");
    EXPECT_EQ(wordsOf(shrunk[1])[1], "input#2");
    for (const std::string& line : shrunk)
        EXPECT_TRUE(parses(line)) << line;
}

// A session that names inputs by the order they were made: a type of
// input#N needs N inputs made before it (with any options), or the step is
// refused and the fault does not show.
std::optional<Finding> crashOnTypedBelowOne(const std::vector<std::string>& lines)
{
    int made = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> words = wordsOf(lines[i]);
        if (lines[i].rfind("input radius", 0) == 0)
            ++made;
        if (words.size() != 3 || words[0] != "type" || words[1].rfind("input#", 0) != 0)
            continue;
        const int number = std::atoi(words[1].c_str() + 6);
        if (number < 1 || number > made)
            return std::nullopt;
        if (std::strtod(words[2].c_str(), nullptr) < 1) {
            Finding finding;
            finding.tag = "crash SIGSEGV";
            finding.steps = stepsOf(lines);
            finding.at = i;
            return finding;
        }
    }
    return std::nullopt;
}

// One input's step goes, and the options of the one left.
TEST(FuzzShrinker, AStepThatMadeAnObjectGoesWithTheNamesAfterItRenumbered)
{
    const std::vector<std::string> lines = {
        "load module",  "command interactive", "input radius unit=mm min=0.5",
        "input radius", "type input#1 5",      "type input#2 0.25"};
    Shrinker shrinker(*crashOnTypedBelowOne(lines), crashOnTypedBelowOne);
    ASSERT_TRUE(shrinker.reproduces());
    shrinker.shrink();
    EXPECT_EQ(linesOf(shrinker.best()),
              (std::vector<std::string>{"input radius", "type input#1 0"}));
}

TEST(FuzzShrinker, PlaysNothingOnceInterrupted)
{
    int trials = 0;
    Shrinker shrinker(foundIn(longSession), [&trials](const std::vector<std::string>& lines) {
        ++trials;
        return crashBelowOne(lines);
    });
    fuzzInterrupted = 2;
    const bool reproduced = shrinker.reproduces();
    shrinker.shrink();
    fuzzInterrupted = 0;
    EXPECT_FALSE(reproduced);
    EXPECT_EQ(trials, 0);
    EXPECT_EQ(linesOf(shrinker.best()),
              std::vector<std::string>(longSession.begin(), longSession.end() - 1));
}

} // namespace
} // namespace HostSim
