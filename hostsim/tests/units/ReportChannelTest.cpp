// The validator's report channel: frames written by the child come back whole
// however the reads split them, and nothing without the run's nonce and a
// well-formed header passes for a frame.
#include "child/ReportChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace {

using HostSim::ReportReader;
using HostSim::ReportWriter;

const std::string nonce = "0123456789abcdef0123456789abcdef";

// What a writer puts on a pipe for `payloads`. A thread reads while it
// writes, so a frame larger than the pipe holds goes in several writes.
std::string written(const std::vector<std::string>& payloads)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::string bytes;
    std::thread reader([&] {
        char chunk[256];
        for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<std::size_t>(got));
    });
    ReportWriter writer(fds[1], nonce);
    for (const std::string& payload : payloads)
        writer.send(payload);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    return bytes;
}

TEST(ReportChannel, FramesComeBackWholeHoweverTheReadsSplitThem)
{
    const std::vector<std::string> sent = {"B 1 0", "", "R 1 0 fail a detail\nwith a newline",
                                           std::string(HostSim::maximumReportPayload, 'x')};
    const std::string bytes = written(sent);
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
        ReportReader reader(nonce);
        std::vector<std::string> received;
        for (std::size_t at = 0; at < bytes.size(); at += step)
            ASSERT_TRUE(reader.feed(bytes.data() + at, std::min(step, bytes.size() - at), received))
                << reader.garbage();
        EXPECT_EQ(received, sent) << "reads of " << step;
        EXPECT_FALSE(reader.partial());
    }
}

TEST(ReportChannel, EachRunDrawsANonceOf32HexadecimalDigits)
{
    unsigned firstRandom = 0, secondRandom = 0;
    const std::string first = HostSim::makeReportNonce(firstRandom);
    const std::string second = HostSim::makeReportNonce(secondRandom);
    for (const std::string& drawn : {first, second}) {
        EXPECT_EQ(drawn.size(), 32u) << drawn;
        for (const char c : drawn)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << drawn;
    }
    EXPECT_NE(first, second);
}

TEST(ReportChannel, AWriterWhoseChannelIsGoneMakesUpNoStatusAndWaitsToBeEnded)
{
    // The reader gone, or another file put in the channel's place: the
    // writer neither exits with a status the parent would take for the
    // module's nor writes elsewhere; it waits until the parent ends it.
    for (const bool replaced : {false, true}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The reader goes before the fork, so no write can reach it first.
        if (!replaced)
            ::close(fds[0]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGPIPE, SIG_IGN); // the write fails instead of killing
            if (replaced)
                ::close(fds[0]);
            ReportWriter writer(fds[1], nonce);
            if (replaced)
                ::dup2(::open("/dev/null", O_WRONLY), fds[1]);
            writer.send("R 1 0 pass");
            ::_exit(0);
        }
        ::close(fds[1]);
        // Still there a while later (a writer that went on would have ended).
        int status = 0;
        pid_t done = 0;
        for (int tick = 0; tick < 20 && done == 0; ++tick) {
            done = ::waitpid(child, &status, WNOHANG);
            if (done == 0)
                ::usleep(10000);
        }
        EXPECT_EQ(done, 0) << (replaced ? "replaced" : "closed");
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (replaced)
            ::close(fds[0]);
    }
}

TEST(ReportChannel, ACutOffFrameIsPartial)
{
    const std::string bytes = written({"R 1 3 pass"});
    ReportReader reader(nonce);
    std::vector<std::string> received;
    ASSERT_TRUE(reader.feed(bytes.data(), bytes.size() - 1, received));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(reader.partial());
}

TEST(ReportChannel, AnythingButAFrameWithTheNonceIsGarbage)
{
    const struct {
        const char* what;
        std::string bytes;
        const char* shown; // how the message begins
    } cases[] = {
        {"the old line format", "R\t1\t0\tpass\t\n", "\"R\\x091"},
        {"another nonce", "HSV1 00000000000000000000000000000000 4\nR 1 0", "\"HSV1 0000"},
        {"a length that is no number", "HSV1 " + nonce + " x\n", "\"HSV1 0123"},
        {"no length", "HSV1 " + nonce + " \n", "\"HSV1 0123"},
        {"a length beyond the limit", "HSV1 " + nonce + " 9999999\n", "\"HSV1 0123"},
        {"no newline after the length", "HSV1 " + nonce + " 3 abc", "\"HSV1 0123"},
        {"bytes after a good frame", written({"B 1 0"}) + "\x01\xff", "\"\\x01\\xff\""},
    };
    for (const auto& item : cases) {
        ReportReader reader(nonce);
        std::vector<std::string> received;
        EXPECT_FALSE(reader.feed(item.bytes.data(), item.bytes.size(), received)) << item.what;
        EXPECT_EQ(reader.garbage().rfind(item.shown, 0), 0u)
            << item.what << ": " << reader.garbage();
        // Once garbage came, nothing more is taken, a good frame neither.
        const std::string good = written({"R 1 0 pass"});
        received.clear();
        EXPECT_FALSE(reader.feed(good.data(), good.size(), received)) << item.what;
        EXPECT_TRUE(received.empty()) << item.what;
    }
}

} // namespace
