// The validator's report channel: frames written by the child come back whole
// however the reads split them, and nothing without the run's nonce and a
// well-formed header passes for a frame.
#include "ReportChannel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using HostSim::ReportReader;
using HostSim::ReportWriter;

const std::string nonce = "0123456789abcdef0123456789abcdef";

// What a writer puts on a pipe for `payloads` (less than a pipe holds).
std::string written(const std::vector<std::string>& payloads)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ReportWriter writer(fds[1], nonce);
    for (const std::string& payload : payloads)
        writer.send(payload);
    ::close(fds[1]);
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fds[0]);
    return bytes;
}

TEST(ReportChannel, FramesComeBackWholeHoweverTheReadsSplitThem)
{
    const std::vector<std::string> sent = {"B 1 0", "", "R 1 0 fail a detail\nwith a newline",
                                           std::string(20000, 'x')};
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
