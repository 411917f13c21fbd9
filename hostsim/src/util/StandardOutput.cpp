/*
 * Sends std::cout through C's stdout and lets the first failed write decide the exit status.
 * watchStandardOutput() records the device and inode behind the descriptor and installs the
 * buffer. The buffer's failing calls go to failed(), which keeps one errno in the shared Watch,
 * and finishStandardOutput() flushes before it reads that.
 */
#include "util/StandardOutput.h"

#include "util/ExitStatus.h"
#include "util/HostSimFailure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace HostSim {

namespace {

// Which file standard output was when host-sim started, and the first
// failure of a write to it.
struct Watch {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int error = 0;         // errno of the first write that failed; 0: none
    bool replaced = false; // standard output was no longer that file then
};

Watch& watch()
{
    static Watch state;
    return state;
}

bool stillStandardOutput()
{
    struct stat now {};
    const Watch& state = watch();
    // Without a recorded start there is nothing to compare, so the file counts as unchanged; a
    // failing fstat, as on a closed descriptor, counts as replaced.
    return !state.known || (::fstat(STDOUT_FILENO, &now) == 0 && now.st_dev == state.device &&
                            now.st_ino == state.inode);
}

void failed()
{
    Watch& state = watch();
    if (state.error != 0)
        return;
    // errno is saved before stillStandardOutput(), whose fstat may overwrite it. Callers zero
    // errno before their write, so a failure that sets none is stored as EIO, not as 0, which
    // would mean no failure.
    state.error = errno != 0 ? errno : EIO;
    state.replaced = !stillStandardOutput();
}

// std::cout's buffer: C's stdout, unbuffered here, as libstdc++'s own
// synchronised buffer is, with each failure remembered.
class ThroughStdout : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character to write, and not_eof() reports success for it.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        errno = 0;
        if (std::fputc(traits_type::to_char_type(c), stdout) == EOF) {
            failed();
            return traits_type::eof();
        }
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        errno = 0;
        const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(size), stdout);
        if (written < static_cast<std::size_t>(size))
            failed();
        return static_cast<std::streamsize>(written);
    }
    int sync() override
    {
        errno = 0;
        if (std::fflush(stdout) != 0) {
            failed();
            return -1;
        }
        return 0;
    }
};

} // namespace

void watchStandardOutput()
{
    struct stat start {};
    Watch& state = watch();
    if (::fstat(STDOUT_FILENO, &start) == 0) {
        state.known = true;
        state.device = start.st_dev;
        state.inode = start.st_ino;
    }
    // Static, since std::cout keeps the pointer after this function returns.
    static ThroughStdout buffer;
    std::cout.rdbuf(&buffer);
}

int finishStandardOutput(int status, std::ostream& err)
{
    std::cout.flush();
    errno = 0;
    // std::cout.flush() does nothing once the stream is bad, so stdout is also flushed directly.
    if (std::fflush(stdout) != 0)
        failed();
    const Watch& state = watch();
    if (state.error == 0)
        return status;
    if (state.replaced) {
        err << "host-sim: standard output was closed or replaced during the session, not by "
               "host-sim; what host-sim wrote after that is lost ("
            << failedCallText("write", state.error) << ")\n";
        return status;
    }
    // SIGPIPE is 13 on Linux, which makes this 141.
    if (state.error == EPIPE)
        return 128 + SIGPIPE;
    err << "host-sim: host-sim itself failed: "
        << failedCallText("write (standard output)", state.error) << '\n';
    if (status == code(ExitStatus::Success) || status == code(ExitStatus::Failed))
        return code(ExitStatus::HostSimFailed);
    return status;
}

} // namespace HostSim
