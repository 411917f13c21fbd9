// Watching: the runner's second phase. The parent waits on every child's
// channel and process descriptor at once, takes what the channels carry and
// what the progress blocks say, runs each child's time-out, lets tracing
// stops go, and ends a child that hangs, writes garbage or loses its channel.
#include "child/ChildRunner.h"

#include "util/HostSimFailure.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace HostSim {

namespace {

// Every runner that watches at once (the view plays a session for each page,
// each on a thread of its own) has a slot with a wake-up pipe; SIGCHLD wakes
// them all, and each looks at its own children. A slot's pipe, once made,
// stays open for the life of the process, so that a handler running on
// another thread as a runner leaves never writes to a descriptor closed under
// it, or to a file that took its number since.
constexpr int wakeSlots = 16;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGCHLD handler reads the slots");

struct WakeSlot {
    std::atomic<bool> watching{false};
    std::atomic<int> writing{-1};
    int reading = -1;   // under wakeLock
    bool taken = false; // under wakeLock
};

WakeSlot wakeSlot[wakeSlots];
std::mutex wakeLock;              // taking and giving back slots, and the handler
int watchers = 0;                 // under wakeLock: the handler is installed while > 0
struct sigaction actionBefore {}; // under wakeLock: SIGCHLD's action before the first

// A plain write, not writeAll: a handler must not wait for room on a full
// pipe, and a byte already there wakes the poll as well.
void wakeForChild(int)
{
    const int saved = errno;
    const char byte = 0;
    for (WakeSlot& slot : wakeSlot) {
        const int fd = slot.writing.load();
        if (fd >= 0 && slot.watching.load()) [[maybe_unused]]
            const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// "begun 3, ended 2", for a progress that is none.
std::string progressText(ChildProgress::Seen seen)
{
    return "begun " + std::to_string(seen.begun) + ", ended " + std::to_string(seen.ended);
}

void restart(Watched& child)
{
    if (child.run.listener->timing())
        child.deadline = Clock::now() + child.timeout;
    else
        child.deadline.reset();
}

// True once the child ended, without waiting for it.
bool exited(const Watched& child, int waitMilliseconds)
{
    if (!child.childFd) {
        if (waitMilliseconds > 0)
            ::usleep(static_cast<useconds_t>(waitMilliseconds) * 1000);
        return childExited(child.pid);
    }
    pollfd exit{child.childFd.get(), POLLIN, 0};
    return ::poll(&exit, 1, waitMilliseconds) > 0;
}

void stop(Watched& child, ChildEnding::Kind kind)
{
    child.ending.kind = kind;
    child.killed = true;
}

} // namespace

ChildWake::ChildWake()
{
    const std::lock_guard<std::mutex> lock(wakeLock);
    WakeSlot* free = nullptr;
    for (WakeSlot& slot : wakeSlot)
        if (!slot.taken) {
            free = &slot;
            break;
        }
    if (free == nullptr)
        throw HostSimFailure("the runner's wake-up (every slot taken)", EAGAIN);
    if (free->reading < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw HostSimFailure("pipe2 (the runner's wake-up)", errno);
        free->reading = fds[0];
        free->writing.store(fds[1]);
    }
    m_slot = static_cast<int>(free - wakeSlot);
    free->taken = true;
    // What woke the slot's last runner is no news to this one.
    drain();
    free->watching.store(true);
    if (watchers++ == 0) {
        struct sigaction action {};
        action.sa_handler = &wakeForChild;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGCHLD, &action, &actionBefore);
    }
}

ChildWake::~ChildWake()
{
    const std::lock_guard<std::mutex> lock(wakeLock);
    WakeSlot& slot = wakeSlot[m_slot];
    slot.watching.store(false);
    slot.taken = false;
    if (--watchers == 0)
        ::sigaction(SIGCHLD, &actionBefore, nullptr);
}

int ChildWake::fd() const { return wakeSlot[m_slot].reading; }

void ChildWake::drain() const
{
    char bytes[64];
    while (readSome(wakeSlot[m_slot].reading, bytes, sizeof bytes) > 0) {
    }
}

void ChildWake::leaveInChild() const noexcept
{
    // The fork copied every slot, the ones of other threads' runners too.
    // Nothing is locked here: a lock another thread held at the fork stays
    // held in the child.
    for (WakeSlot& slot : wakeSlot) {
        slot.watching.store(false);
        const int writing = slot.writing.exchange(-1);
        if (slot.reading >= 0) {
            ::close(slot.reading);
            ::close(writing);
        }
    }
}

// Takes what the child wrote in its progress block; false when it is no
// progress of this run.
bool ChildRunner::look(Watched& child)
{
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
}

// Reads what the child's pipe holds now; false once it carried garbage.
bool ChildRunner::drain(Watched& child)
{
    ChildListener& listener = *child.run.listener;
    char chunk[16384];
    for (;;) {
        const ssize_t got = child.fd.readSome(chunk, sizeof chunk);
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
        m_payloads.clear();
        const bool frames = child.reader.feed(chunk, static_cast<std::size_t>(got), m_payloads);
        for (const std::string& payload : m_payloads)
            if (!listener.take(payload))
                return child.reader.reject(payload);
        if (!frames)
            return false;
        if (!m_payloads.empty())
            restart(child);
    }
}

// Lets a child that stopped for what it wrote go on, once it stopped: a
// SIGCONT sent before the stop would be lost. False once it ended.
bool ChildRunner::resume(Watched& child)
{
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
}

// The channel is gone while the child runs; the child stopped as its last
// writer closed. With a progress block it goes on to its step's end, where it
// looks at its channel, or to its next mark, and waits there, so that what
// its step writes elsewhere comes out as it would. (The kernel may close a
// file some time after the module let go of it, so the child's own look at a
// step's end is what makes the verdict name the step; this only ends the wait
// sooner.)
void ChildRunner::holdAtNextMark(Watched& child)
{
    child.progress->hold();
    child.stopping = true;
    if (!resume(child))
        return;
    const auto until = Clock::now() + child.timeout;
    while (!child.progress->waiting() && Clock::now() < until)
        if (exited(child, 1))
            return;
}

// Before the poll: ends a child whose time ran out, and otherwise lowers
// `wait` (milliseconds, -1 for none yet) to when the child must be looked at
// next. False when the child was ended here.
bool ChildRunner::due(Watched& child, int& wait)
{
    // The step the parent saw running for the whole time-out may have ended
    // just now.
    if (child.deadline && *child.deadline <= Clock::now() && !look(child)) {
        stop(child, ChildEnding::Garbage);
        reap(child);
        return false;
    }
    if (child.deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*child.deadline - Clock::now());
        if (left.count() <= 0) {
            // A thread left running is the commonest cause of a hang; what
            // runs is seen only before the kill.
            child.ending.hungThreads = threadsBesidesFirst(child.pid);
            stop(child, ChildEnding::TimedOut);
            reap(child);
            return false;
        }
        wait = wait < 0 ? static_cast<int>(left.count())
                        : std::min(wait, static_cast<int>(left.count()));
    }
    if (child.progress != nullptr) {
        const auto glance =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(child.glance).count());
        wait = wait < 0 ? glance : std::min(wait, glance);
    }
    // Without a process descriptor, look at the child every 10 ms.
    if (!child.childFd)
        wait = wait < 0 ? 10 : std::min(wait, 10);
    return true;
}

// After the poll: what the child's channel and process descriptor said.
void ChildRunner::react(Watched& child, const pollfd& channel, const pollfd& process)
{
    if (!look(child)) {
        stop(child, ChildEnding::Garbage);
    } else if (child.progress != nullptr && child.progress->waiting()) {
        // It found its channel gone and waits to be ended; the channel's end
        // may reach the parent later than that.
        stop(child, ChildEnding::CutOff);
    }
    if (!child.killed && child.open && (channel.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (!drain(child)) {
            stop(child, ChildEnding::Garbage);
        } else if (!child.failedCall.empty()) {
            stop(child, ChildEnding::HostSimFailed);
        } else if (!child.open && processRuns(child.pid)) {
            // The channel closed while the child still runs, not exiting: the
            // module closed it or put another file in its place.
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
        (child.childFd ? (process.revents & POLLIN) != 0 : childExited(child.pid))) {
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
        reap(child);
}

void ChildRunner::watch()
{
    std::vector<pollfd> watch;
    std::vector<Watched*> watched;
    for (;;) {
        int wait = -1;
        watch.clear();
        watched.clear();
        // A tracing stop holds the child until it is let go.
        m_wake->drain();
        for (Watched& child : m_children)
            if (!child.done)
                releaseTracingStop(child.pid);
        for (Watched& child : m_children) {
            if (child.done || !due(child, wait))
                continue;
            watch.push_back({child.open ? child.fd.get() : -1, POLLIN, 0});
            watch.push_back({child.childFd.get(), POLLIN, 0});
            watched.push_back(&child);
        }
        if (watched.empty())
            break;
        watch.push_back({m_wake->fd(), POLLIN, 0});
        const int ready = ::poll(watch.data(), watch.size(), wait);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            for (Watched* child : watched)
                reap(*child);
            endLeftovers();
            throw HostSimFailure("poll (watching the child processes)", error);
        }
        for (std::size_t i = 0; i < watched.size(); ++i)
            react(*watched[i], watch[2 * i], watch[2 * i + 1]);
    }
}

} // namespace HostSim
