// The descriptor owner closes exactly once, and its read and write loops
// survive what a module under test can do to a descriptor: interrupt the call
// with a signal, make it non-blocking, or close the other end.
#include "util/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace HostSim {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::strerror(errno));
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds)
{
    int raw = -1;
    {
        Pipe pipe;
        raw = pipe.read.get();
        UniqueFd moved(std::move(pipe.read));
        EXPECT_FALSE(pipe.read);
        EXPECT_EQ(moved.get(), raw);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    Pipe pipe;
    const int released = pipe.write.release();
    pipe.write.reset();
    EXPECT_TRUE(isOpen(released)) << "a released descriptor is the caller's";
    pipe.read.reset(released);
    const int kept = pipe.read.get();
    EXPECT_EQ(pipe.read.close(), 0);
    EXPECT_FALSE(isOpen(kept));
    EXPECT_EQ(pipe.read.close(), 0) << "closing nothing is no failure";
}

TEST(UniqueFd, WriteAllWaitsForRoomOnANonBlockingPipe)
{
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK), 0);
    // Far more than a pipe holds, so that writes come back short and with EAGAIN.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = pipe.read.readSome(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(pipe.write.writeAll(data), 0);
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(UniqueFd, WriteAllNamesTheErrorOfTheWriteThatFailed)
{
    Pipe pipe;
    pipe.read.reset();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(pipe.write.writeAll("x"), EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(writeAll(-1, "x"), EBADF);
    EXPECT_EQ(writeAll(-1, ""), 0) << "nothing to write is written";
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

TEST(UniqueFd, ReadSomeGoesOnAfterASignalInterruptsIt)
{
    // A handler without SA_RESTART, as a module may install: the blocked read
    // returns EINTR, which is no end of the data.
    struct sigaction count {};
    count.sa_handler = countInterruption;
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &old), 0);
    Pipe pipe;
    const pthread_t readerThread = ::pthread_self();
    std::thread writer([&] {
        while (interruptions.load() < 5) {
            ::pthread_kill(readerThread, SIGUSR1);
            ::usleep(1000);
        }
        EXPECT_EQ(pipe.write.writeAll("late"), 0);
    });
    char buffer[8] = {};
    const ssize_t got = pipe.read.readSome(buffer, sizeof buffer);
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_GE(interruptions.load(), 5);
}

} // namespace
} // namespace HostSim
