// The fuzzer's corpus: a session kept is written where a later run reads it
// back as it was, once however often it is kept; what a folder holds besides
// sessions' steps is left out; a mutation of a kept session is the same for
// the same seed and is made of that session's steps and drawn ones.
#include "fuzz/Corpus.h"

#include "fuzz/ScriptLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostSim {
namespace {

class FuzzCorpusFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/hostsim-corpus-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::string folder;
};

const std::vector<std::string> session = {"load module", "command interactive",
                                          "input radius min=0.5", "manipulators",
                                          "drag manipulator#1 2.5"};

// The sessions written in `folder`: each file's lines.
std::vector<std::vector<std::string>> sessionsIn(const std::string& folder)
{
    std::vector<std::vector<std::string>> sessions;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        sessions.push_back(lines);
    }
    return sessions;
}

TEST_F(FuzzCorpusFolder, ASessionKeptIsWrittenOnceAndReadBack)
{
    Corpus corpus(folder);
    EXPECT_TRUE(corpus.empty());
    corpus.keep(session);
    corpus.keep(session);
    EXPECT_FALSE(corpus.empty());
    ASSERT_EQ(files().size(), 1U);
    EXPECT_EQ(files()[0].size(), 16U + 5U) << files()[0]; // a 64-bit hash in hex, .hsim
    EXPECT_EQ(sessionsIn(folder), (std::vector<std::vector<std::string>>{session}));

    corpus.keep({"load module"});
    EXPECT_EQ(files().size(), 2U);
    EXPECT_FALSE(Corpus(folder).empty());
}

TEST_F(FuzzCorpusFolder, OnlyStepsThatParseAreReadFromSessionFiles)
{
    std::ofstream(folder + "/a.hsim") << "# found by hand\nload module\n\nbogus words here\n"
                                         "command interactive\n";
    std::ofstream(folder + "/b.txt") << "manipulators\n";
    std::ofstream(folder + "/c.hsim") << "# nothing but a comment\n";
    Corpus corpus(folder);
    ASSERT_FALSE(corpus.empty());
    // Each mutation starts from the one session read, so every step that is
    // not drawn is one of its two lines, and one of them at least stays.
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        Random random(seed);
        const std::vector<PlanItem> items = corpus.mutated(random);
        EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                                [](const PlanItem& item) { return !item.drawn; }));
        for (const PlanItem& item : items)
            if (!item.drawn) {
                EXPECT_TRUE(item.line == "load module" || item.line == "command interactive")
                    << item.line;
            }
    }
    EXPECT_TRUE(Corpus(folder + "/empty").empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/empty"));
}

TEST_F(FuzzCorpusFolder, AFolderThatCannotBeMadeIsAClearError)
{
    std::ofstream(folder + "/a-file") << "x";
    EXPECT_THROW(Corpus(folder + "/a-file/corpus"), std::invalid_argument);
}

TEST(FuzzCorpus, AMutationIsTheSameForTheSameSeedAndMadeOfTheSessionsSteps)
{
    Corpus corpus("");
    corpus.keep(session);
    std::set<std::size_t> sizes;
    bool changedANumber = false;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        Random first(seed);
        Random second(seed);
        const std::vector<PlanItem> items = corpus.mutated(first);
        const std::vector<PlanItem> again = corpus.mutated(second);
        ASSERT_EQ(items.size(), again.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].drawn, again[i].drawn);
            EXPECT_EQ(items[i].line, again[i].line);
            if (items[i].drawn) {
                EXPECT_TRUE(items[i].line.empty());
                continue;
            }
            EXPECT_TRUE(parses(items[i].line)) << items[i].line;
            const bool kept =
                std::find(session.begin(), session.end(), items[i].line) != session.end();
            if (!kept) {
                // Only a number changes: the words before it stay.
                EXPECT_EQ(wordsOf(items[i].line).size(), wordsOf(session.back()).size());
                EXPECT_EQ(items[i].line.rfind("drag manipulator#1 ", 0), 0U) << items[i].line;
                changedANumber = true;
            }
        }
        sizes.insert(items.size());
    }
    // Steps were taken away and added over the seeds, and a number changed.
    EXPECT_LT(*sizes.begin(), session.size());
    EXPECT_GT(*sizes.rbegin(), session.size());
    EXPECT_TRUE(changedANumber);
}

} // namespace
} // namespace HostSim
