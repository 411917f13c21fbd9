// The runner behind runInChildren (ChildProcess.h), for child/ alone: the
// state of one run of children, and the three phases it goes through. The
// constructor draws every nonce and takes SIGCHLD; start() starts every child
// (ChildStart.cpp, the one unit that starts a process); watch() follows them
// all until each has ended and was reaped (ChildWatch.cpp); finish() ends
// what they left and says how each ended (ChildFinish.cpp). A phase that
// throws has ended and reaped every child it started.
#pragma once

#include "child/ChildProcess.h"
#include "util/UniqueFd.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace HostSim {

using Clock = std::chrono::steady_clock;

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
    SharedProgress(SharedProgress&& other) noexcept;
    ~SharedProgress() { unmap(); }
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;
    SharedProgress& operator=(SharedProgress&&) = delete;

    // Makes and maps the page; throws HostSimFailure.
    void create();
    ChildShared* block() const { return m_block; }
    int descriptor() const { return m_fd.get(); }
    void closeDescriptor() noexcept { m_fd.reset(); }
    void unmap() noexcept;

private:
    ChildShared* m_block = nullptr;
    UniqueFd m_fd;
};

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
    UniqueFd fd;      // the channel's reading end
    UniqueFd childFd; // the child's process descriptor, or none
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
// to let a tracing stop go for the child to go on at all. Runners on several
// threads at once each have their own pipe, and SIGCHLD wakes them all.
// Throws HostSimFailure when there is no pipe to be had.
class ChildWake {
public:
    ChildWake();
    ~ChildWake();
    ChildWake(const ChildWake&) = delete;
    ChildWake& operator=(const ChildWake&) = delete;

    int fd() const;
    void drain() const;
    // In a child just forked: no wake-up is written from here on, and every
    // runner's pipe is closed (by hand, as nothing is destroyed in the child).
    void leaveInChild() const noexcept;

private:
    int m_slot = -1;
};

// While the child runs, the keyboard's signals reach it and not the parent:
// passed on to its own group, or ignored where the terminal sends them to
// both, as a shell's wait does. SIGTERM and SIGHUP are passed to the child.
class PassedSignals {
public:
    explicit PassedSignals(const ChildSetup& setup);
    ~PassedSignals();
    PassedSignals(const PassedSignals&) = delete;
    PassedSignals& operator=(const PassedSignals&) = delete;

    // The child the signals go to from now on, and its group (or 0 for none).
    static void passTo(pid_t child, pid_t group) noexcept;
    // The last ending signal passed, or 0.
    static int lastEnding() noexcept;

private:
    bool m_keyboard;
    bool m_ending;
    struct sigaction m_interrupt {};
    struct sigaction m_quit {};
    struct sigaction m_terminate {};
    struct sigaction m_hangUp {};
};

class ChildRunner {
public:
    // Throws std::logic_error for signals passed to one of several runs, and
    // HostSimFailure when a nonce or the wake-up cannot be had (no child is
    // started then).
    explicit ChildRunner(const std::vector<ChildRun>& runs);
    ChildRunner(const ChildRunner&) = delete;
    ChildRunner& operator=(const ChildRunner&) = delete;

    // Starts every child; throws HostSimFailure when one cannot be started.
    void start();
    // Until every child has ended and was reaped; throws HostSimFailure when
    // watching them fails.
    void watch();
    // Ends the processes the children left; how each child ended, in order.
    std::vector<ChildEnding> finish();

private:
    // ChildStart.cpp
    void startOne(Watched& child);
    [[noreturn]] void beginChild(Watched& child, int reading, int writing, int goReading,
                                 int goWriting);
    // ChildWatch.cpp
    bool due(Watched& child, int& wait);
    void react(Watched& child, const pollfd& channel, const pollfd& process);
    bool look(Watched& child);
    bool drain(Watched& child);
    bool resume(Watched& child);
    void holdAtNextMark(Watched& child);
    // ChildFinish.cpp
    void reap(Watched& child);
    void abandon() noexcept;

    std::vector<Watched> m_children;
    std::optional<ChildWake> m_wake;
    std::optional<PassedSignals> m_passed;
    pid_t m_parent = -1;
    std::vector<std::string> m_payloads; // one read's, reused
};

// ---- shared by the phases ------------------------------------------------

// The children the runners of this process started and have not reaped yet.
// Runners on other threads (the view plays each page's session on one) must
// not take each other's children for leftovers, so a runner forks with the
// lock held and lists leftovers with it held. A child never takes the lock.
std::unique_lock<std::mutex> lockRunnersChildren();
std::set<pid_t>& runnersChildren(); // under the lock
// SIGKILLs `pid` and reaps it; the wait status. A runner's own child is
// struck from runnersChildren() once it is reaped.
int killAndReap(pid_t pid);
// Ends every process host-sim adopted as the subreaper (what the children
// left outside their groups), until none is left. Returns how many it ended.
std::size_t endLeftovers();
// This process's children, from /proc: thread by thread, as the kernel keeps them.
std::vector<pid_t> childrenOf(pid_t pid);
// Lets a tracing stop of `pid` go, if it is in one: detached, with the signal
// it stopped for passed on, as a tracer that has no use for it does. True
// when it was in one.
bool releaseTracingStop(pid_t pid);

} // namespace HostSim
