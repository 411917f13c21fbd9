/*
 * Runs a program with one pipe as its standard input and another as its descriptor 3. send()
 * writes lines to the first; a reader thread in read() parses the second into frames for the
 * callback, then collects the process's exit status. end() closes the input, and wait() joins the
 * reader before returning the status. m_inputLock guards m_input, which senders, end() and the
 * reader share.
 */
#include "view/SessionProcess.h"

#include "util/ExitStatus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace HostSim {

namespace {

// Setting -1 makes a second call harmless: both end() and read() close m_input.
void closeQuietly(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

SessionProcess::SessionProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               std::function<void(nlohmann::json)> onFrame)
    : m_onFrame(std::move(onFrame))
{
    int input[2], frames[2];
    // Close-on-exec keeps these ends out of other programs the server starts. A stray copy of the
    // input's write end would keep the session from seeing its input end.
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (::pipe2(frames, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(error));
    }
    SpawnSetup setup;
    // Its own process group: Ctrl-C reaches the server, which then ends the
    // session in order, as `quit` would.
    sigset_t none, defaults;
    // Blocked and ignored signals carry over an exec, so the mask is emptied and these four go
    // back to their defaults, whatever the server set.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP})
        sigaddset(&defaults, signal);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawn_file_actions_adddup2(&setup.actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, frames[1], 3);

    // argv points into these strings, so `words` must not change or go away before the spawn.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&m_pid, program.c_str(), &setup.actions, &setup.attributes,
                                     argv.data(), environ);
    ::close(input[0]);
    ::close(frames[1]);
    // posix_spawn() returns the error number instead of setting errno. The child's ends are closed
    // here in either case: a frame write end left open would keep read() from reaching end of
    // file.
    if (failed != 0) {
        ::close(input[1]);
        ::close(frames[0]);
        throw std::runtime_error("cannot start the session (" + program +
                                 "): " + std::strerror(failed));
    }
    m_input = input[1];
    m_frames = frames[0];
    // Started last, since read() uses m_pid and both descriptors. The callback runs on this
    // thread, so it must not call wait(), which would join the thread to itself.
    m_reader = std::thread([this] { read(); });
}

SessionProcess::~SessionProcess()
{
    // Closing the input comes first, as it is what tells the session to finish; wait() alone could
    // block forever.
    end();
    wait();
}

bool SessionProcess::send(const std::string& line)
{
    // Held for the whole line, so that lines from two threads do not mix and the descriptor is not
    // closed halfway through a write.
    const std::lock_guard<std::mutex> lock(m_inputLock);
    if (m_input < 0)
        return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(m_input, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false; // it ended (the server ignores SIGPIPE)
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void SessionProcess::end()
{
    const std::lock_guard<std::mutex> lock(m_inputLock);
    closeQuietly(m_input);
}

int SessionProcess::wait()
{
    if (m_reader.joinable())
        m_reader.join();
    return m_status;
}

void SessionProcess::read()
{
    // Keeps an unfinished line between reads: after "A\nB" arrives, A is handled and B waits for
    // its line break.
    std::string pending;
    bool ended = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(m_frames, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
             start = newline + 1) {
            // A frame cut short by a crash is followed by the end frame on
            // a line of its own; what does not parse is left out.
            nlohmann::json frame = nlohmann::json::parse(
                pending.begin() + static_cast<std::ptrdiff_t>(start),
                pending.begin() + static_cast<std::ptrdiff_t>(newline), nullptr, false);
            if (!frame.is_object() || !frame.contains("kind"))
                continue;
            if (frame["kind"] == "ended") {
                ended = true;
                m_status = frame.value("status", 2);
            }
            m_onFrame(std::move(frame));
        }
        pending.erase(0, start);
    }
    closeQuietly(m_frames);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit keeps its status; death by a signal gives 128 plus its number, so SIGSEGV (11)
    // gives 139.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A status reported in an "ended" frame wins over the process's own. Without such a frame one
    // is made here, so the callback still hears of the end.
    if (!ended) {
        m_status = exitStatus;
        m_onFrame({{"kind", "ended"},
                   {"status", exitStatus},
                   {"message", "the session ended without a word (status " +
                                   std::to_string(exitStatus) + ")"}});
    }
    {
        // From here on send() returns false without trying to write.
        const std::lock_guard<std::mutex> lock(m_inputLock);
        closeQuietly(m_input);
    }
}

} // namespace HostSim
