#include "child/ChildProcess.h"

#include "util/HostSimFailure.h"
#include "util/ProcFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

// Where execWithChannel hands the channel to the program it starts.
constexpr const char* channelVariable = "HOSTSIM_CHILD_CHANNEL";

// The descriptors this process was started with, above the standard three,
// read before main: a session's child closes these and keeps what host-sim
// opened itself.
std::vector<int> readOpenDescriptors()
{
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > STDERR_FILENO && fd != own)
                open.push_back(fd);
        }
        ::closedir(fds);
    }
    return open;
}

const std::vector<int> inheritedDescriptors = readOpenDescriptors();

// Closes every descriptor above the standard three but those in `keep`.
void closeAllBut(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = STDERR_FILENO + 1;
    for (const int fd : keep) {
        if (fd < static_cast<int>(from))
            continue;
        if (static_cast<unsigned>(fd) > from)
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
}

// The child while it runs, for the signals passed to it, and the last
// ending signal passed.
volatile sig_atomic_t signalledChild = 0;
volatile sig_atomic_t signalledGroup = 0;
volatile sig_atomic_t passedEnding = 0;

void passKeyboard(int signal)
{
    if (signalledGroup > 0)
        ::kill(-static_cast<pid_t>(signalledGroup), signal);
}

void passEnding(int signal)
{
    passedEnding = signal;
    if (signalledChild > 0)
        ::kill(static_cast<pid_t>(signalledChild), signal);
}

// While the child runs, the keyboard's signals reach it and not the parent:
// passed on to its own group, or ignored where the terminal sends them to
// both, as a shell's wait does. SIGTERM and SIGHUP are passed to the child.
class PassedSignals {
public:
    explicit PassedSignals(const ChildSetup& setup)
        : m_keyboard(setup.keyboardToChild), m_ending(setup.endingSignalsToChild)
    {
        passedEnding = 0;
        struct sigaction action {};
        ::sigemptyset(&action.sa_mask);
        if (m_keyboard) {
            action.sa_handler = setup.ownGroup ? &passKeyboard : SIG_IGN;
            ::sigaction(SIGINT, &action, &m_interrupt);
            ::sigaction(SIGQUIT, &action, &m_quit);
        }
        if (m_ending) {
            action.sa_handler = &passEnding;
            ::sigaction(SIGTERM, &action, &m_terminate);
            ::sigaction(SIGHUP, &action, &m_hangUp);
        }
    }
    ~PassedSignals()
    {
        signalledChild = 0;
        signalledGroup = 0;
        if (m_keyboard) {
            ::sigaction(SIGINT, &m_interrupt, nullptr);
            ::sigaction(SIGQUIT, &m_quit, nullptr);
        }
        if (m_ending) {
            ::sigaction(SIGTERM, &m_terminate, nullptr);
            ::sigaction(SIGHUP, &m_hangUp, nullptr);
        }
    }
    PassedSignals(const PassedSignals&) = delete;
    PassedSignals& operator=(const PassedSignals&) = delete;

private:
    bool m_keyboard;
    bool m_ending;
    struct sigaction m_interrupt {};
    struct sigaction m_quit {};
    struct sigaction m_terminate {};
    struct sigaction m_hangUp {};
};

// The child's side, after the fork: isolated as `setup` says, then the body.
// The channel moved to a descriptor the module cannot guess: above 100 where
// the limit leaves room, anywhere within it otherwise (a descriptor at or past
// the limit cannot be had). -1 with errno when none is free.
int moveChannel(int fd, unsigned random)
{
    rlim_t top = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top)
        top = limit.rlim_cur;
    const rlim_t low = top > 200 ? 100 : STDERR_FILENO + 1;
    if (top <= low)
        return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto start = static_cast<int>(low + random % (top - low));
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, start);
    // Every descriptor from `start` on is taken: any free one above the low mark.
    if (moved < 0 && errno == EMFILE)
        return ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(low));
    return moved;
}

[[noreturn]] void beChild(const std::function<int(ChildChannel&)>& body, const ChildSetup& setup,
                          int channelFd, pid_t parent, const std::string& nonce, unsigned random,
                          ChildProgress* progress, OwnFailure* failure, int sharedFd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127); // the parent is gone already: nobody to tell
    if (setup.ownGroup)
        ::setpgid(0, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    // Signals as a process starts with them, whatever the thread that
    // started it blocked or ignored (the view's server does both).
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A write past the file-size limit (a recording under ulimit -f) fails
    // with EFBIG and is reported, instead of ending the process as a crash.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGXFSZ, &ignored, nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        failure->record(OwnFailure::DevNull, errno);
        ::_exit(127);
    }
    if (setup.standardInput >= 0)
        ::dup2(setup.standardInput, STDIN_FILENO);
    else if (!setup.keepStandardInput)
        ::dup2(devNull, STDIN_FILENO);
    if (setup.output == ChildSetup::Output::ToStandardError)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    else if (setup.output == ChildSetup::Output::Discard)
        ::dup2(devNull, STDOUT_FILENO);
    const int moved = moveChannel(channelFd, random);
    if (moved < 0) {
        failure->record(OwnFailure::ChannelMove, errno);
        ::_exit(127);
    }
    if (setup.closeEveryDescriptor) {
        std::vector<int> keep = setup.keep;
        keep.push_back(moved);
        if (setup.execs)
            keep.push_back(sharedFd);
        closeAllBut(keep);
    } else {
        ::close(devNull);
        ::close(channelFd);
        for (const int fd : inheritedDescriptors)
            if (fd != moved &&
                std::find(setup.keep.begin(), setup.keep.end(), fd) == setup.keep.end())
                ::close(fd);
        if (!setup.execs)
            ::close(sharedFd);
    }
    if (!setup.execs)
        sharedFd = -1;
    ChildChannel channel(moved, nonce, progress, failure, sharedFd);
    const int status = body(channel);
    if (setup.exitHandlers)
        std::exit(status);
    ::_exit(status);
}

using Clock = std::chrono::steady_clock;

// SIGKILLs `pid` and reaps it; the wait status.
int killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    // A tracee's stops are reported to its tracer too: only its end counts.
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || WIFEXITED(status) || WIFSIGNALED(status))
            return status;
    }
}

// This process's children, from /proc: thread by thread, as the kernel keeps them.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t each = 0; list >> each;)
            found.push_back(each);
    }
    ::closedir(dir);
    return found;
}

// Ends every process host-sim adopted as the subreaper (what the children
// left outside their groups), until none is left. Returns how many it ended.
std::size_t endLeftovers()
{
    std::set<pid_t> ended;
    // Each round ends the adopted ones; their own children are adopted next.
    for (int round = 0; round < 1000; ++round) {
        const std::vector<pid_t> adopted = childrenOf(::getpid());
        if (adopted.empty())
            break;
        for (const pid_t pid : adopted) {
            killAndReap(pid);
            ended.insert(pid);
        }
    }
    return ended.size();
}

} // namespace

std::string descriptorLimitProblem()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    // A channel and a shared page handed over by the parent are host-sim's
    // own, as in the child.
    std::size_t inherited = inheritedDescriptors.size();
    if (const char* handed = std::getenv(channelVariable)) {
        std::istringstream words(handed);
        int fd = -1;
        std::string nonce;
        int sharedFd = -1;
        words >> fd >> nonce >> sharedFd;
        for (const int own : {fd, sharedFd})
            if (own >= 0 && std::find(inheritedDescriptors.begin(), inheritedDescriptors.end(),
                                      own) != inheritedDescriptors.end())
                --inherited;
    }
    const rlim_t needed = leastDescriptorLimit + inherited;
    if (limit.rlim_cur >= needed)
        return {};
    return "the descriptor limit is " + std::to_string(limit.rlim_cur) +
           " (ulimit -n), and host-sim needs " + std::to_string(needed) +
           (inherited == 0
                ? std::string()
                : " (" + std::to_string(inherited) +
                      " more descriptors than the standard three were open when it started)") +
           ": raise it (ulimit -n " + std::to_string(needed) + "); no module was loaded";
}

bool processRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // pid (comm) state ppid pgrp session tty tpgid flags: comm may hold
    // anything, so read from its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long ignored = 0;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i)
        fields >> ignored;
    fields >> flags;
    constexpr unsigned long exiting = 0x4; // PF_EXITING
    return fields && state != 'Z' && state != 'X' && (flags & exiting) == 0;
}

std::size_t threadsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

std::vector<pid_t> processesLeftBy(pid_t child, const std::set<pid_t>& others)
{
    std::vector<pid_t> found;
    std::vector<pid_t> next = childrenOf(child);
    for (const pid_t adopted : childrenOf(::getpid()))
        if (adopted != child && others.count(adopted) == 0)
            next.push_back(adopted);
    while (!next.empty() && found.size() < 100000) {
        const pid_t pid = next.back();
        next.pop_back();
        found.push_back(pid);
        for (const pid_t grandchild : childrenOf(pid))
            next.push_back(grandchild);
    }
    return found;
}

std::vector<ThreadInfo> threadsBesidesFirst(pid_t pid)
{
    std::vector<ThreadInfo> threads;
    try {
        threads = threadsOfProcess("/proc/" + std::to_string(pid));
    } catch (const std::runtime_error&) {
        return {}; // it ended meanwhile
    }
    std::erase_if(threads, [pid](const ThreadInfo& thread) {
        return thread.id == pid || thread.name == ownThreadName;
    });
    return threads;
}

bool mapsFile(pid_t pid, const std::string& resolvedPath)
{
    return mapsHold("/proc/" + std::to_string(pid), resolvedPath);
}

namespace {

// What the child and the parent share: the progress block and the child's
// word on a call of host-sim's own that failed in it.
struct ChildShared {
    ChildProgress progress;
    OwnFailure failure;
};

// The shared block, in a page of a memory file mapped before the fork. The
// file's descriptor is the child's to hand over when it goes on in another
// program (execWithChannel), so that the program's word on its own failure
// lands where the parent reads it; the parent closes its copy once the child
// is started.
class SharedProgress {
public:
    SharedProgress() = default;
    SharedProgress(SharedProgress&& other) noexcept : m_block(other.m_block), m_fd(other.m_fd)
    {
        other.m_block = nullptr;
        other.m_fd = -1;
    }
    ~SharedProgress() { unmap(); }
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;
    SharedProgress& operator=(SharedProgress&&) = delete;

    // Makes and maps the page; throws HostSimFailure.
    void create()
    {
        m_fd = ::memfd_create("host-sim child", MFD_CLOEXEC);
        if (m_fd < 0)
            throw HostSimFailure("memfd_create (the child's shared page)", errno);
        if (::ftruncate(m_fd, sizeof(ChildShared)) != 0) {
            const int error = errno;
            unmap();
            throw HostSimFailure("ftruncate (the child's shared page)", error);
        }
        void* page =
            ::mmap(nullptr, sizeof(ChildShared), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (page == MAP_FAILED) {
            const int error = errno;
            unmap();
            throw HostSimFailure("mmap (the child's shared page)", error);
        }
        m_block = new (page) ChildShared;
    }
    ChildShared* block() const { return m_block; }
    int descriptor() const { return m_fd; }
    void closeDescriptor() noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void unmap() noexcept
    {
        if (m_block != nullptr)
            ::munmap(m_block, sizeof(ChildShared));
        m_block = nullptr;
        closeDescriptor();
    }

private:
    ChildShared* m_block = nullptr;
    int m_fd = -1;
};

// "begun 3, ended 2", for a progress that is none.
std::string progressText(ChildProgress::Seen seen)
{
    return "begun " + std::to_string(seen.begun) + ", ended " + std::to_string(seen.ended);
}

// One child while the parent watches it.
struct Watched {
    explicit Watched(const ChildRun& what)
        : run(what), nonce(makeReportNonce(random)), reader(nonce, what.setup.maximumPayload)
    {}

    // The shared page, made just before the child is started (one memory
    // file open at a time, however many children); throws HostSimFailure.
    void share()
    {
        shared.create();
        progress = run.setup.progressSteps != 0 ? &shared.block()->progress : nullptr;
        failure = &shared.block()->failure;
    }

    const ChildRun& run;
    unsigned random = 0;
    std::string nonce;
    ReportReader reader;
    pid_t pid = -1;
    int fd = -1;      // the channel's reading end
    int childFd = -1; // the child's process descriptor, or -1
    Clock::duration timeout{};
    std::optional<Clock::time_point> deadline;
    ChildEnding ending;
    bool open = true;    // the channel is open
    bool ended = false;  // the child exited or was signalled
    bool killed = false; // the parent ended it
    bool done = false;   // reaped; `ending` says how it ended
    SharedProgress shared;
    ChildProgress* progress = nullptr; // or null
    OwnFailure* failure = nullptr;     // the child's word on its own failed call
    // A call of the parent's own that failed while it watched this child.
    std::string failedCall;
    int failedError = 0;
    // With a progress block: how often the parent looks at it, what it saw
    // last, a progress that was none (quoted), and whether the child stops
    // for what it wrote to the channel.
    Clock::duration glance{};
    ChildProgress::Seen seen;
    std::string forged;
    bool stopping = false;
};

// SIGCHLD, while the runner watches, as a byte on a pipe its poll watches: a
// child that stops (a tracing stop among them) wakes the parent, which has
// to let a tracing stop go for the child to go on at all.
volatile sig_atomic_t childWakeFd = -1;

void wakeForChild(int)
{
    const int saved = errno;
    const char byte = 0;
    if (childWakeFd >= 0) [[maybe_unused]]
        const ssize_t written = ::write(childWakeFd, &byte, 1);
    errno = saved;
}

class ChildWake {
public:
    ChildWake()
    {
        if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw HostSimFailure("pipe2 (the runner's wake-up)", errno);
        childWakeFd = m_fds[1];
        struct sigaction action {};
        action.sa_handler = &wakeForChild;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGCHLD, &action, &m_before);
    }
    ~ChildWake()
    {
        ::sigaction(SIGCHLD, &m_before, nullptr);
        childWakeFd = -1;
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    ChildWake(const ChildWake&) = delete;
    ChildWake& operator=(const ChildWake&) = delete;

    int fd() const { return m_fds[0]; }
    int writingEnd() const { return m_fds[1]; }
    void drain() const
    {
        char bytes[64];
        while (::read(m_fds[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int m_fds[2] = {-1, -1};
    struct sigaction m_before {};
};

// Lets a tracing stop of `pid` go, if it is in one: detached, with the signal
// it stopped for passed on, as a tracer that has no use for it does. True
// when it was in one.
bool releaseTracingStop(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid || info.si_code != CLD_TRAPPED)
        return false;
    ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(std::intptr_t{info.si_status}));
    return true;
}

// True once `pid` has exited (a zombie not yet reaped), without reaping it:
// where there is no process descriptor to wait on, one cheap look per wake-up.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

} // namespace

bool childExited(pid_t pid) { return hasExited(pid); }

void ChildChannel::execWithChannel(const std::string& program,
                                   const std::vector<std::string>& arguments)
{
    const int fd = m_writer.descriptor();
    if (::fcntl(fd, F_SETFD, 0) != 0 || (m_sharedFd >= 0 && ::fcntl(m_sharedFd, F_SETFD, 0) != 0)) {
        m_writer.failed(OwnFailure::Exec, errno);
        return;
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string handed = std::string(channelVariable) + "=" + std::to_string(fd) + " " +
                         m_writer.nonce() + " " + std::to_string(m_sharedFd);
    std::vector<char*> environment;
    for (char** each = environ; *each != nullptr; ++each)
        if (std::strncmp(*each, channelVariable, std::strlen(channelVariable)) != 0)
            environment.push_back(*each);
    environment.push_back(handed.data());
    environment.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), environment.data());
    m_writer.failed(OwnFailure::Exec, errno);
}

std::unique_ptr<ChildChannel> takeOverChannel()
{
    char* handed = std::getenv(channelVariable);
    if (handed == nullptr)
        return nullptr;
    std::istringstream words(handed);
    int fd = -1;
    std::string nonce;
    int sharedFd = -1;
    words >> fd >> nonce >> sharedFd;
    // The text itself is wiped where it lies: /proc/self/environ shows it.
    std::memset(handed, 0, std::strlen(handed));
    ::unsetenv(channelVariable);
    if (!words || fd < 0 || nonce.empty())
        return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The page the parent reads this process's word on its own failures in,
    // mapped for as long as the process lives; without it (a page that is
    // not one), such a failure reads as a channel closed.
    OwnFailure* failure = nullptr;
    struct stat page {};
    if (sharedFd >= 0 && ::fstat(sharedFd, &page) == 0 &&
        page.st_size >= static_cast<off_t>(sizeof(ChildShared))) {
        void* mapped =
            ::mmap(nullptr, sizeof(ChildShared), PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0);
        if (mapped != MAP_FAILED)
            failure = &static_cast<ChildShared*>(mapped)->failure;
    }
    if (sharedFd >= 0)
        ::close(sharedFd);
    return std::make_unique<ChildChannel>(fd, nonce, nullptr, failure);
}

bool takeStop(pid_t pid)
{
    if (releaseTracingStop(pid))
        return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid || info.si_code != CLD_STOPPED)
        return false;
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
    return true;
}

ChildEnding runInChild(const std::function<int(ChildChannel&)>& body, const ChildSetup& setup,
                       ChildListener& listener)
{
    return runInChildren({ChildRun{body, setup, &listener}}).front();
}

std::vector<ChildEnding> runInChildren(const std::vector<ChildRun>& runs)
{
    if (runs.size() != 1)
        for (const ChildRun& run : runs)
            if (run.setup.keyboardToChild || run.setup.endingSignalsToChild)
                throw std::logic_error("signals are passed only to a child run alone");
    // Every nonce first: a child is started only once all can be.
    std::vector<Watched> children;
    children.reserve(runs.size());
    for (const ChildRun& run : runs)
        children.emplace_back(run);
    // Whatever the module starts is adopted by host-sim when its parent ends,
    // wherever it moved, so that it can be found and ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::cout.flush();
    std::cerr.flush();
    const ChildWake wake;
    const PassedSignals passed(runs.size() == 1 ? runs.front().setup : ChildSetup());
    const pid_t parent = ::getpid();
    // The parent's ends of the children started so far, which a later child
    // does not keep.
    std::vector<int> parentEnds;
    const auto abandon = [&] {
        for (const Watched& child : children) {
            if (child.pid > 0)
                killAndReap(child.pid);
            if (child.childFd >= 0)
                ::close(child.childFd);
            if (child.fd >= 0)
                ::close(child.fd);
        }
    };
    for (Watched& child : children) {
        const ChildSetup& setup = child.run.setup;
        int fds[2];
        // `go` holds the child back until this process has let go of its
        // copy of the channel's writing end: until then a module that closes
        // or replaces the channel is not its last writer, and the kernel
        // would stop the child for it only when this process closes its copy,
        // steps later on a loaded machine.
        int go[2];
        try {
            child.share();
        } catch (const HostSimFailure&) {
            abandon();
            throw;
        }
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            const int error = errno;
            abandon();
            throw HostSimFailure("pipe2 (the report channel)", error);
        }
        if (::pipe2(go, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            abandon();
            throw HostSimFailure("pipe2 (the child's start)", error);
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            ::close(go[0]);
            ::close(go[1]);
            abandon();
            throw HostSimFailure("fork (the child process)", error);
        }
        if (pid == 0) {
            childWakeFd = -1;
            // With a progress block, every write to the channel stops this
            // process (the kernel sends it SIGSTOP as it writes, and as the
            // channel's last writer closes it) until the parent has read what
            // came and lets it go on. Set here, on the parent's own end of
            // the pipe, before anything can be written.
            if (child.progress != nullptr &&
                (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 ||
                 ::fcntl(fds[0], F_SETSIG, SIGSTOP) != 0 ||
                 ::fcntl(fds[0], F_SETOWN, ::getpid()) != 0 ||
                 ::fcntl(fds[0], F_SETFL, O_NONBLOCK | O_ASYNC) != 0)) {
                child.failure->record(OwnFailure::ChannelSignal, errno);
                ::_exit(127);
            }
            ::close(fds[0]);
            ::close(wake.fd());
            ::close(wake.writingEnd());
            // Nobody writes to `go`: its end of file says the parent closed
            // its copies (or is gone, and the parent-death signal follows).
            ::close(go[1]);
            char byte = 0;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(go[0]);
            for (const int fd : parentEnds)
                ::close(fd);
            for (Watched& earlier : children)
                if (&earlier != &child)
                    earlier.shared.unmap();
            beChild(child.run.body, setup, fds[1], parent, child.nonce, child.random,
                    child.progress, child.failure, child.shared.descriptor());
        }
        child.shared.closeDescriptor();
        ::close(fds[1]);
        ::close(go[1]); // lets the child start
        ::close(go[0]);
        child.pid = pid;
        child.fd = fds[0];
        // The child makes its own group too; whichever runs first wins the race.
        if (setup.ownGroup) {
            ::setpgid(pid, pid);
            if (runs.size() == 1)
                signalledGroup = pid;
        }
        if (runs.size() == 1)
            signalledChild = pid;
        child.run.listener->started(pid);
        child.childFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // With a progress block the child set the flags, O_NONBLOCK among them.
        if (child.progress == nullptr)
            ::fcntl(child.fd, F_SETFL, ::fcntl(child.fd, F_GETFL) | O_NONBLOCK);
        child.timeout = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(setup.timeoutSeconds));
        // With a progress block the parent looks at it this often; a step
        // counts as hung once the parent saw it run for the whole time-out,
        // so the verdict is at most this late and never early.
        child.glance = std::clamp(child.timeout / 10, Clock::duration(std::chrono::milliseconds(1)),
                                  Clock::duration(std::chrono::seconds(60)));
        if (child.run.listener->timing())
            child.deadline = Clock::now() + child.timeout;
        parentEnds.push_back(child.fd);
        if (child.childFd >= 0)
            parentEnds.push_back(child.childFd);
    }

    const auto restart = [](Watched& child) {
        if (child.run.listener->timing())
            child.deadline = Clock::now() + child.timeout;
        else
            child.deadline.reset();
    };
    // Takes what the child wrote in its progress block; false when it is no
    // progress of this run.
    const auto look = [&](Watched& child) {
        if (child.progress == nullptr || !child.forged.empty())
            return child.forged.empty();
        const ChildProgress::Seen now = child.progress->read();
        if (now == child.seen)
            return true;
        const ChildProgress::Seen before = child.seen;
        const std::size_t steps = child.run.setup.progressSteps;
        if (now.begun > steps || now.ended > now.begun || now.begun < before.begun ||
            now.ended < before.ended || !child.run.listener->progressed(now)) {
            child.forged = "\"progress " + progressText(now) + " after " + progressText(before) +
                           " of " + std::to_string(steps) + " steps\"";
            return false;
        }
        child.seen = now;
        restart(child);
        return true;
    };
    std::vector<std::string> payloads;
    // Reads what the child's pipe holds now; false once it carried garbage.
    const auto drain = [&](Watched& child) {
        ChildListener& listener = *child.run.listener;
        char chunk[16384];
        for (;;) {
            const ssize_t got = ::read(child.fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // The parent's own read failed: nothing the child did.
                child.failedCall = "read (the report channel)";
                child.failedError = errno;
                return true;
            }
            if (got <= 0) {
                if (got == 0)
                    child.open = false;
                return true;
            }
            // The child stopped as it wrote this: the progress is as it was then.
            child.stopping = child.progress != nullptr;
            if (!look(child))
                return false;
            payloads.clear();
            const bool frames = child.reader.feed(chunk, static_cast<std::size_t>(got), payloads);
            for (const std::string& payload : payloads)
                if (!listener.take(payload))
                    return child.reader.reject(payload);
            if (!frames)
                return false;
            if (!payloads.empty())
                restart(child);
        }
    };
    // True once the child ended, without waiting for it.
    const auto exited = [](const Watched& child, int waitMilliseconds) {
        if (child.childFd < 0) {
            if (waitMilliseconds > 0)
                ::usleep(static_cast<useconds_t>(waitMilliseconds) * 1000);
            return hasExited(child.pid);
        }
        pollfd exit{child.childFd, POLLIN, 0};
        return ::poll(&exit, 1, waitMilliseconds) > 0;
    };
    // Lets a child that stopped for what it wrote go on, once it stopped: a
    // SIGCONT sent before the stop would be lost. False once it ended.
    const auto resume = [&](Watched& child) {
        for (int tries = 0; child.stopping && tries < 1000; ++tries) {
            if (takeStop(child.pid))
                break;
            if (exited(child, 1))
                return false;
        }
        if (child.stopping)
            ::kill(child.pid, SIGCONT);
        child.stopping = false;
        return true;
    };
    // The channel is gone while the child runs; the child stopped as its
    // last writer closed. With a progress block it goes on to its step's end,
    // where it looks at its channel, or to its next mark, and waits there, so
    // that what its step writes elsewhere comes out as it would. (The kernel
    // may close a file some time after the module let go of it, so the
    // child's own look at a step's end is what makes the verdict name the
    // step; this only ends the wait sooner.)
    const auto holdAtNextMark = [&](Watched& child) {
        child.progress->hold();
        child.stopping = true;
        if (!resume(child))
            return;
        const auto until = Clock::now() + child.timeout;
        while (!child.progress->waiting() && Clock::now() < until)
            if (exited(child, 1))
                return;
    };
    const auto stop = [](Watched& child, ChildEnding::Kind kind) {
        child.ending.kind = kind;
        child.killed = true;
    };
    // Reaps a child that ended or was stopped and says how it ended.
    const auto finish = [](Watched& child) {
        // Nothing the module's processes write from here on signals anybody.
        if (child.progress != nullptr)
            ::fcntl(child.fd, F_SETFL, ::fcntl(child.fd, F_GETFL) & ~O_ASYNC);
        const int status = killAndReap(child.pid);
        if (child.childFd >= 0)
            ::close(child.childFd);
        ::close(child.fd);
        child.childFd = -1;
        child.fd = -1;
        ChildEnding& ending = child.ending;
        if (!child.killed) {
            if (WIFSIGNALED(status)) {
                ending.kind = ChildEnding::Signalled;
                ending.signal = WTERMSIG(status);
                ending.coreDumped = WCOREDUMP(status);
            } else {
                ending.kind = ChildEnding::Exited;
                ending.status = WEXITSTATUS(status);
            }
        }
        if (ending.kind == ChildEnding::TimedOut)
            ending.timeoutSeconds = child.run.setup.timeoutSeconds;
        if (ending.kind == ChildEnding::Garbage)
            ending.garbage = child.forged.empty() ? child.reader.garbage() : child.forged;
        // The parent's own failure first; then the child's word on one of
        // its own, whatever came of it (the channel closed, an exit).
        const char* childCall = ownCallName(child.failure->call.load(std::memory_order_acquire));
        if (!child.failedCall.empty()) {
            ending.kind = ChildEnding::HostSimFailed;
            ending.failedCall = child.failedCall;
            ending.failedError = child.failedError;
        } else if (childCall != nullptr) {
            ending.kind = ChildEnding::HostSimFailed;
            ending.failedCall = childCall;
            ending.failedError = child.failure->error.load(std::memory_order_relaxed);
        }
        ending.partial = child.reader.partial();
        ending.passedSignal = passedEnding;
        if (child.run.setup.ownGroup)
            ::kill(-child.pid, SIGKILL);
        child.done = true;
    };

    std::vector<pollfd> watch;
    std::vector<Watched*> watched;
    for (;;) {
        int wait = -1;
        watch.clear();
        watched.clear();
        // A tracing stop holds the child until it is let go.
        wake.drain();
        for (Watched& child : children)
            if (!child.done)
                releaseTracingStop(child.pid);
        for (Watched& child : children) {
            if (child.done)
                continue;
            // The step the parent saw running for the whole time-out may
            // have ended just now.
            if (child.deadline && *child.deadline <= Clock::now() && !look(child)) {
                stop(child, ChildEnding::Garbage);
                finish(child);
                continue;
            }
            if (child.deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *child.deadline - Clock::now());
                if (left.count() <= 0) {
                    // A thread left running is the commonest cause of a
                    // hang; what runs is seen only before the kill.
                    child.ending.hungThreads = threadsBesidesFirst(child.pid);
                    stop(child, ChildEnding::TimedOut);
                    finish(child);
                    continue;
                }
                wait = wait < 0 ? static_cast<int>(left.count())
                                : std::min(wait, static_cast<int>(left.count()));
            }
            if (child.progress != nullptr) {
                const auto glance = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(child.glance).count());
                wait = wait < 0 ? glance : std::min(wait, glance);
            }
            // Without a process descriptor, look at the child every 10 ms.
            if (child.childFd < 0)
                wait = wait < 0 ? 10 : std::min(wait, 10);
            watch.push_back({child.open ? child.fd : -1, POLLIN, 0});
            watch.push_back({child.childFd, POLLIN, 0});
            watched.push_back(&child);
        }
        if (watched.empty())
            break;
        watch.push_back({wake.fd(), POLLIN, 0});
        const int ready = ::poll(watch.data(), watch.size(), wait);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            for (Watched* child : watched)
                finish(*child);
            endLeftovers();
            throw HostSimFailure("poll (watching the child processes)", error);
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            Watched& child = *watched[i];
            const pollfd& channel = watch[2 * i];
            const pollfd& process = watch[2 * i + 1];
            if (!look(child)) {
                stop(child, ChildEnding::Garbage);
            } else if (child.progress != nullptr && child.progress->waiting()) {
                // It found its channel gone and waits to be ended; the
                // channel's end may reach the parent later than that.
                stop(child, ChildEnding::CutOff);
            }
            if (!child.killed && child.open &&
                (channel.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (!drain(child)) {
                    stop(child, ChildEnding::Garbage);
                } else if (!child.failedCall.empty()) {
                    stop(child, ChildEnding::HostSimFailed);
                } else if (!child.open && processRuns(child.pid)) {
                    // The channel closed while the child still runs, not
                    // exiting: the module closed it or put another file in
                    // its place.
                    if (child.progress != nullptr && !look(child)) {
                        stop(child, ChildEnding::Garbage);
                    } else {
                        if (child.progress != nullptr)
                            holdAtNextMark(child);
                        stop(child, ChildEnding::CutOff);
                    }
                }
            }
            if (!child.killed &&
                (child.childFd >= 0 ? (process.revents & POLLIN) != 0 : hasExited(child.pid))) {
                child.ended = true;
                // What it wrote before it ended still counts, beside where it was.
                if (!look(child) || (child.open && !drain(child)))
                    stop(child, ChildEnding::Garbage);
            } else if (!child.killed && child.stopping && !resume(child)) {
                child.ended = true;
                if (!look(child) || (child.open && !drain(child)))
                    stop(child, ChildEnding::Garbage);
            }
            if (child.ended || child.killed)
                finish(child);
        }
    }
    std::vector<ChildEnding> endings;
    for (const Watched& child : children)
        endings.push_back(child.ending);
    endings.front().leftovers = endLeftovers();
    return endings;
}

} // namespace HostSim
