// Starting: the one unit of host-sim that starts a process (fork) or replaces
// one with another program (exec), so that every child is isolated the same
// way. The runner's first phase, the child's side after the fork, and a
// channel handed over to another program and taken over there.
#include "child/ChildRunner.h"

#include "util/HostSimFailure.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace HostSim {

namespace {

// Where execWithChannel hands the channel to the program it starts.
constexpr const char* channelVariable = "HOSTSIM_CHILD_CHANNEL";

// What the variable says: "<channel> <nonce> <shared page>".
struct HandedChannel {
    int fd = -1;
    std::string nonce;
    int sharedFd = -1;
    bool whole = false; // all three words were read
};

HandedChannel readHandedChannel(const char* text)
{
    HandedChannel handed;
    std::istringstream words(text);
    words >> handed.fd >> handed.nonce >> handed.sharedFd;
    handed.whole = static_cast<bool>(words);
    return handed;
}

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
// ending signal passed. Atomic, not just volatile: runners on other threads
// (the view's sessions, which pass no signals) start while one passes them.
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in signal handlers");
std::atomic<pid_t> signalledChild{0};
std::atomic<pid_t> signalledGroup{0};
std::atomic<int> passedEnding{0};

void passKeyboard(int signal)
{
    if (const pid_t group = signalledGroup.load(); group > 0)
        ::kill(-group, signal);
}

void passEnding(int signal)
{
    passedEnding.store(signal);
    if (const pid_t child = signalledChild.load(); child > 0)
        ::kill(child, signal);
}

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

// Nothing after the fork is owned: the child ends in _exit (or exit), no
// destructor runs, and each descriptor it must not keep is closed by hand.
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

// A pipe whose ends close on exec; throws HostSimFailure naming `what`.
std::pair<UniqueFd, UniqueFd> makePipe(const char* what)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw HostSimFailure(what, errno);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace

PassedSignals::PassedSignals(const ChildSetup& setup)
    : m_keyboard(setup.keyboardToChild), m_ending(setup.endingSignalsToChild)
{
    if (!m_keyboard && !m_ending)
        return;
    passedEnding.store(0);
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

PassedSignals::~PassedSignals()
{
    if (!m_keyboard && !m_ending)
        return;
    signalledChild.store(0);
    signalledGroup.store(0);
    if (m_keyboard) {
        ::sigaction(SIGINT, &m_interrupt, nullptr);
        ::sigaction(SIGQUIT, &m_quit, nullptr);
    }
    if (m_ending) {
        ::sigaction(SIGTERM, &m_terminate, nullptr);
        ::sigaction(SIGHUP, &m_hangUp, nullptr);
    }
}

void PassedSignals::passTo(pid_t child, pid_t group) noexcept
{
    if (group > 0)
        signalledGroup.store(group);
    signalledChild.store(child);
}

int PassedSignals::lastEnding() noexcept { return passedEnding.load(); }

SharedProgress::SharedProgress(SharedProgress&& other) noexcept
    : m_block(std::exchange(other.m_block, nullptr)), m_fd(std::move(other.m_fd))
{}

void SharedProgress::create()
{
    UniqueFd fd(::memfd_create("host-sim child", MFD_CLOEXEC));
    if (!fd)
        throw HostSimFailure("memfd_create (the child's shared page)", errno);
    if (::ftruncate(fd.get(), sizeof(ChildShared)) != 0)
        throw HostSimFailure("ftruncate (the child's shared page)", errno);
    void* page =
        ::mmap(nullptr, sizeof(ChildShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (page == MAP_FAILED)
        throw HostSimFailure("mmap (the child's shared page)", errno);
    m_block = new (page) ChildShared;
    m_fd = std::move(fd);
}

void SharedProgress::unmap() noexcept
{
    if (m_block != nullptr)
        ::munmap(m_block, sizeof(ChildShared));
    m_block = nullptr;
    closeDescriptor();
}

ChildRunner::ChildRunner(const std::vector<ChildRun>& runs)
{
    if (runs.size() != 1)
        for (const ChildRun& run : runs)
            if (run.setup.keyboardToChild || run.setup.endingSignalsToChild)
                throw std::logic_error("signals are passed only to a child run alone");
    // Every nonce first: a child is started only once all can be.
    m_children.reserve(runs.size());
    for (const ChildRun& run : runs)
        m_children.emplace_back(run);
    // Whatever the module starts is adopted by host-sim when its parent ends,
    // wherever it moved, so that it can be found and ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::cout.flush();
    std::cerr.flush();
    m_wake.emplace();
    m_passed.emplace(runs.size() == 1 ? runs.front().setup : ChildSetup());
    m_parent = ::getpid();
}

void ChildRunner::start()
{
    try {
        for (Watched& child : m_children)
            startOne(child);
    } catch (...) {
        // None is left running, whatever failed (a listener that could not
        // note its child among them). A body that throws in a child unwinds
        // through here too, and ends none of its parent's children.
        if (::getpid() == m_parent)
            abandon();
        throw;
    }
}

void ChildRunner::startOne(Watched& child)
{
    const ChildSetup& setup = child.run.setup;
    child.share();
    auto [reading, writing] = makePipe("pipe2 (the report channel)");
    // `go` holds the child back until this process has let go of its copy of
    // the channel's writing end: until then a module that closes or replaces
    // the channel is not its last writer, and the kernel would stop the child
    // for it only when this process closes its copy, steps later on a loaded
    // machine.
    auto [goReading, goWriting] = makePipe("pipe2 (the child's start)");
    pid_t pid = -1;
    {
        // Listed as a runner's child before any other runner can see it.
        const auto lock = lockRunnersChildren();
        pid = ::fork();
        if (pid == 0) // never returns, so the child's copy of the lock stays as it is
            beginChild(child, reading.get(), writing.get(), goReading.get(), goWriting.get());
        if (pid > 0) {
            child.pid = pid; // ended by abandon() should the insert throw
            runnersChildren().insert(pid);
        }
    }
    if (pid < 0)
        throw HostSimFailure("fork (the child process)", errno);
    child.shared.closeDescriptor();
    writing.reset();
    goWriting.reset(); // lets the child start
    goReading.reset();
    child.pid = pid;
    child.fd = std::move(reading);
    // The child makes its own group too; whichever runs first wins the race.
    if (setup.ownGroup)
        ::setpgid(pid, pid);
    if (m_children.size() == 1 && (setup.keyboardToChild || setup.endingSignalsToChild))
        PassedSignals::passTo(pid, setup.ownGroup ? pid : 0);
    child.run.listener->started(pid);
    child.childFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // With a progress block the child set the flags, O_NONBLOCK among them.
    if (child.progress == nullptr)
        ::fcntl(child.fd.get(), F_SETFL, ::fcntl(child.fd.get(), F_GETFL) | O_NONBLOCK);
    child.timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(setup.timeoutSeconds));
    // With a progress block the parent looks at it this often; a step counts
    // as hung once the parent saw it run for the whole time-out, so the
    // verdict is at most this late and never early.
    child.glance = std::clamp(child.timeout / 10, Clock::duration(std::chrono::milliseconds(1)),
                              Clock::duration(std::chrono::seconds(60)));
    if (child.run.listener->timing())
        child.deadline = Clock::now() + child.timeout;
}

void ChildRunner::beginChild(Watched& child, int reading, int writing, int goReading, int goWriting)
{
    m_wake->leaveInChild();
    // With a progress block, every write to the channel stops this process
    // (the kernel sends it SIGSTOP as it writes, and as the channel's last
    // writer closes it) until the parent has read what came and lets it go
    // on. Set here, on the parent's own end of the pipe, before anything can
    // be written.
    if (child.progress != nullptr &&
        (::fcntl(reading, F_SETFL, O_NONBLOCK) != 0 || ::fcntl(reading, F_SETSIG, SIGSTOP) != 0 ||
         ::fcntl(reading, F_SETOWN, ::getpid()) != 0 ||
         ::fcntl(reading, F_SETFL, O_NONBLOCK | O_ASYNC) != 0)) {
        child.failure->record(OwnFailure::ChannelSignal, errno);
        ::_exit(127);
    }
    ::close(reading);
    // Nobody writes to `go`: its end of file says the parent closed its
    // copies (or is gone, and the parent-death signal follows).
    ::close(goWriting);
    char byte = 0;
    readSome(goReading, &byte, 1);
    ::close(goReading);
    // The parent's ends of the children started before this one.
    for (Watched& earlier : m_children) {
        if (&earlier == &child)
            continue;
        for (const UniqueFd* end : {&earlier.fd, &earlier.childFd})
            if (*end)
                ::close(end->get());
        earlier.shared.unmap();
    }
    beChild(child.run.body, child.run.setup, writing, m_parent, child.nonce, child.random,
            child.progress, child.failure, child.shared.descriptor());
}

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
    char* text = std::getenv(channelVariable);
    if (text == nullptr)
        return nullptr;
    const HandedChannel handed = readHandedChannel(text);
    // The text itself is wiped where it lies: /proc/self/environ shows it.
    std::memset(text, 0, std::strlen(text));
    ::unsetenv(channelVariable);
    if (!handed.whole || handed.fd < 0 || handed.nonce.empty())
        return nullptr;
    ::fcntl(handed.fd, F_SETFD, FD_CLOEXEC);
    // The page the parent reads this process's word on its own failures in,
    // mapped for as long as the process lives; without it (a page that is
    // not one), such a failure reads as a channel closed. The channel itself
    // stays open as long as the process: it closing while the process runs
    // would say the module closed it.
    const UniqueFd shared(handed.sharedFd);
    OwnFailure* failure = nullptr;
    struct stat page {};
    if (shared && ::fstat(shared.get(), &page) == 0 &&
        page.st_size >= static_cast<off_t>(sizeof(ChildShared))) {
        void* mapped = ::mmap(nullptr, sizeof(ChildShared), PROT_READ | PROT_WRITE, MAP_SHARED,
                              shared.get(), 0);
        if (mapped != MAP_FAILED)
            failure = &static_cast<ChildShared*>(mapped)->failure;
    }
    return std::make_unique<ChildChannel>(handed.fd, handed.nonce, nullptr, failure);
}

std::string descriptorLimitProblem()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    // A channel and a shared page handed over by the parent are host-sim's
    // own, as in the child.
    std::size_t inherited = inheritedDescriptors.size();
    if (const char* text = std::getenv(channelVariable)) {
        const HandedChannel handed = readHandedChannel(text);
        for (const int own : {handed.fd, handed.sharedFd})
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

} // namespace HostSim
