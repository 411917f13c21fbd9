// What host-sim opens to read /proc, the module's file or a recording, it
// closes again, whichever way the reading ends: a session reads /proc after
// every step, so one descriptor kept per reading would run a low descriptor
// limit out in the middle of a session.
#include "record/RecordingFile.h"
#include "util/FileChecks.h"
#include "util/ProcFiles.h"
#include "util/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace HostSim {
namespace {

namespace fs = std::filesystem;

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Descriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hostsim-descriptors-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Only the target may be left in the folder: no temporary file.
    std::vector<std::string> filesLeft() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path m_folder;
};

TEST_F(Descriptors, EveryReadingClosesWhatItOpened)
{
    const std::string target = (m_folder / "session.hsim").string();
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the task ids of this process", [] { EXPECT_FALSE(taskIds("/proc/self").empty()); }},
        {"the threads of this process with their names",
         [] { EXPECT_FALSE(threadsOfThisProcess().empty()); }},
        {"the module's file checked", [] { EXPECT_EQ(libraryProblem(KAVUDADI_MODULE_PATH), ""); }},
        {"the module's build id read", [] { buildIdOf(KAVUDADI_MODULE_PATH); }},
        {"a recording dropped before its end",
         [&] {
             RecordingFile recording(target);
             recording.stream() << "say dropped\n" << std::flush;
         }},
        {"a recording cut and committed",
         [&] {
             RecordingFile recording(target);
             recording.stream() << "say kept\n" << std::flush;
             recording.markCut("during step s.hsim:2 (say x)", "crashed");
             recording.commit();
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = openDescriptors();
        for (int round = 0; round < 3; ++round)
            each.run();
        EXPECT_EQ(openDescriptors(), before);
    }
    // What the recordings above left: the committed one, whole, and no
    // temporary file beside it.
    EXPECT_EQ(filesLeft(), std::vector<std::string>{"session.hsim"});
    const std::string recorded = contentsOf(target);
    EXPECT_EQ(recorded.rfind("say kept\n# The session was cut short here", 0), 0u) << recorded;
    EXPECT_NE(recorded.find("\ncut during step s.hsim:2 (say x): crashed\n"), std::string::npos)
        << recorded;
}

TEST_F(Descriptors, OwnThreadsAreNamedAndTheirNamesClosed)
{
    std::atomic<bool> stop{false};
    std::atomic<long> otherId{0};
    std::thread other([&] {
        otherId = ::gettid();
        while (!stop.load())
            std::this_thread::yield();
    });
    while (otherId.load() == 0)
        std::this_thread::yield();
    const std::size_t before = openDescriptors();
    markOwnThreads();
    const std::size_t after = openDescriptors();
    std::string name;
    for (const ThreadInfo& thread : threadsOfThisProcess())
        if (thread.id == otherId)
            name = thread.name;
    stop = true;
    other.join();
    EXPECT_EQ(name, ownThreadName);
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace HostSim
