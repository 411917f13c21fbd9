#include "run/Supervisor.h"

#include "util/Numbers.h"
#include "util/Text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace HostSim {

void StepChannel::begin(const std::string& where, const std::string& text) noexcept
{
    try {
        send("B\t" + where + "\t" + shown(text) + "\n");
    } catch (...) {
        // Out of memory: the parent only loses the step's name.
        send("B\t?\t?\n");
    }
}

void StepChannel::end() noexcept { send("E\n"); }

void StepChannel::warn(const std::string& text) noexcept
{
    try {
        send("W\t" + shown(text) + "\n");
    } catch (...) {
        // Out of memory: the crash, if it comes, is told without the warning.
    }
}

void StepChannel::finish(int status) noexcept
{
    char line[32];
    const int length = std::snprintf(line, sizeof line, "F\t%d\n", status);
    if (length > 0)
        send(std::string(line, static_cast<std::size_t>(length)));
}

void StepChannel::send(const std::string& line) noexcept
{
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the parent is gone; the child dies with it
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

namespace {

std::string signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    return std::string("SIG") + (abbreviation ? abbreviation : "?") + " (" +
           (description ? description : "unknown signal") + ")";
}

struct Running {
    std::string where;
    std::string text;
};

std::string duringWhat(const std::optional<Running>& step, bool finished)
{
    if (step)
        return "during step " + step->where + " (" + step->text + ")";
    return finished ? "after the session ended (at exit)" : "between steps";
}

// The child that SIGTERM and SIGHUP are passed on to, and the signal passed.
volatile sig_atomic_t forwardedTo = 0;
volatile sig_atomic_t forwarded = 0;

void forward(int signal)
{
    forwarded = signal;
    if (forwardedTo > 0)
        ::kill(static_cast<pid_t>(forwardedTo), signal);
}

// While the child runs, SIGTERM and SIGHUP (kill, a closed terminal) are
// passed to it rather than ending host-sim at once, so that host-sim sees the
// session end and can say where it was cut.
class EndingSignalsForwarded {
public:
    explicit EndingSignalsForwarded(pid_t child)
    {
        forwarded = 0;
        forwardedTo = child;
        struct sigaction pass {};
        pass.sa_handler = forward;
        ::sigemptyset(&pass.sa_mask);
        ::sigaction(SIGTERM, &pass, &m_terminate);
        ::sigaction(SIGHUP, &pass, &m_hangUp);
    }
    ~EndingSignalsForwarded()
    {
        ::sigaction(SIGTERM, &m_terminate, nullptr);
        ::sigaction(SIGHUP, &m_hangUp, nullptr);
        forwardedTo = 0;
    }
    EndingSignalsForwarded(const EndingSignalsForwarded&) = delete;
    EndingSignalsForwarded& operator=(const EndingSignalsForwarded&) = delete;

private:
    struct sigaction m_terminate {};
    struct sigaction m_hangUp {};
};

// Ignores the keyboard's signals while the child runs, as a shell's wait does:
// they reach the child, which decides.
class KeyboardSignalsIgnored {
public:
    KeyboardSignalsIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &m_interrupt);
        ::sigaction(SIGQUIT, &ignore, &m_quit);
    }
    ~KeyboardSignalsIgnored()
    {
        ::sigaction(SIGINT, &m_interrupt, nullptr);
        ::sigaction(SIGQUIT, &m_quit, nullptr);
    }
    KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
    KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

private:
    struct sigaction m_interrupt {};
    struct sigaction m_quit {};
};

[[noreturn]] void runChild(const std::function<int(StepChannel&)>& session, int fd, pid_t parent)
{
    // Dies with host-sim, also when host-sim is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(code(ExitStatus::ModuleEnded));
    StepChannel channel(fd);
    int status = code(ExitStatus::BadInput);
    try {
        status = session(channel);
    } catch (const std::bad_alloc&) {
        std::cerr << "host-sim: out of memory\n";
        status = code(ExitStatus::OutOfMemory);
    } catch (const std::exception& error) {
        std::cerr << "host-sim: " << shown(error.what()) << '\n';
    } catch (...) {
        std::cerr << "host-sim: an exception that is not a std::exception\n";
    }
    std::cout.flush();
    channel.finish(status);
    // Static destructors and the leak check run as in any process; what they
    // do is reported like a step's.
    std::exit(status);
}

} // namespace

int superviseSession(const std::function<int(StepChannel&)>& session,
                     const SuperviseOptions& options, std::ostream& err)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::cout.flush();
    std::cerr.flush();
    const KeyboardSignalsIgnored keyboard;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(std::string("cannot start the session: ") + std::strerror(error));
    }
    if (child == 0) {
        ::close(fds[0]);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigemptyset(&standard.sa_mask);
        ::sigaction(SIGINT, &standard, nullptr);
        ::sigaction(SIGQUIT, &standard, nullptr);
        runChild(session, fds[1], parent);
    }
    ::close(fds[1]);
    const EndingSignalsForwarded ending(child);

    // The child's end, watched beside the pipe: a process the module started
    // may hold the pipe open long after the child is gone.
    const int childFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.stepTimeoutSeconds));
    std::optional<Running> running;
    std::optional<Running> ended; // the last step that ended
    std::optional<int> reported;
    std::string warning; // the last step's warning of what may end the module later
    Clock::time_point deadline{};
    bool hung = false;
    bool childEnded = false;
    std::string buffer;
    auto take = [&](const std::string& line) {
        if (line.rfind("B\t", 0) == 0) {
            const auto tab = line.find('\t', 2);
            running = Running{line.substr(2, tab == std::string::npos ? 0 : tab - 2),
                              tab == std::string::npos ? "" : line.substr(tab + 1)};
            deadline = Clock::now() + timeout;
        } else if (line == "E") {
            ended = std::move(running);
            running.reset();
        } else if (line.rfind("W\t", 0) == 0 && running) {
            warning =
                "step " + running->where + " (" + running->text + ") warned that " + line.substr(2);
        } else if (line.rfind("F\t", 0) == 0) {
            reported = std::atoi(line.c_str() + 2);
        }
    };
    // Reads what the pipe holds now; false once it is closed.
    auto drain = [&] {
        for (;;) {
            char chunk[4096];
            const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got < 0 && errno == EAGAIN;
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (auto newline = buffer.find('\n'); newline != std::string::npos;
                 newline = buffer.find('\n')) {
                take(buffer.substr(0, newline));
                buffer.erase(0, newline + 1);
            }
        }
    };
    bool pipeOpen = true;
    while (!childEnded) {
        int wait = -1;
        if (running) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        // Once the pipe is closed only the child's end is left to watch (or,
        // on a kernel without process descriptors, nothing: then wait).
        pollfd watch[2] = {{childFd, POLLIN, 0}, {pipeOpen ? fds[0] : -1, POLLIN, 0}};
        if (childFd < 0 && !pipeOpen)
            break;
        const int ready = ::poll(watch, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        childEnded = (watch[0].revents & POLLIN) != 0;
        if (pipeOpen)
            pipeOpen = drain();
    }
    if (childFd >= 0)
        ::close(childFd);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The session ended in order only when it reported its status.
    auto cut = [&](const std::string& how) {
        if (!options.cut || reported)
            return;
        options.cut(running ? duringWhat(running, false)
                    : ended ? "after step " + ended->where + " (" + ended->text + ")"
                            : std::string("before the first step"),
                    how);
    };
    if (hung) {
        err << "host-sim: the module hung " << duringWhat(running, reported.has_value())
            << ": no end after " << formatNumber(options.stepTimeoutSeconds)
            << " s (--timeout); the session was stopped\n";
        cut("the module hung: no end after " + formatNumber(options.stepTimeoutSeconds) +
            " s (--timeout)");
        return code(ExitStatus::ModuleEnded);
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // Whoever read standard output stopped reading (host-sim | head):
        // end quietly, as any tool in a pipeline does.
        if (signal == SIGPIPE) {
            cut("standard output was closed (" + signalName(signal) + ")");
            return 128 + signal;
        }
        if (signal == SIGINT || signal == SIGQUIT || signal == forwarded) {
            if (running)
                err << "host-sim: interrupted during step " << running->where << " ("
                    << running->text << ")\n";
            cut("interrupted by " + signalName(signal));
            return 128 + signal;
        }
        err << "host-sim: the module crashed " << duringWhat(running, reported.has_value()) << ": "
            << signalName(signal) << (warning.empty() ? "" : "; earlier, " + warning) << '\n';
        cut("the module crashed: " + signalName(signal));
        return code(ExitStatus::ModuleEnded);
    }
    const int exited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (reported && !running && *reported == exited)
        return exited;
    err << "host-sim: the module ended the process " << duringWhat(running, reported.has_value())
        << " with exit status " << exited
        << (reported && !running
                ? " (the session's own status was " + std::to_string(*reported) + ")"
                : std::string())
        << (warning.empty() ? "" : "; earlier, " + warning) << '\n';
    cut("the module ended the process with exit status " + std::to_string(exited));
    if (forwarded != 0)
        return 128 + forwarded;
    return code(ExitStatus::ModuleEnded);
}

} // namespace HostSim
