// Finishing: a child reaped and its ending worded from what the parent saw,
// the processes the children left ended, and the children of a run that
// could not start all of them ended at once.
#include "child/ChildRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

namespace HostSim {

std::unique_lock<std::mutex> lockRunnersChildren()
{
    static std::mutex lock;
    return std::unique_lock<std::mutex>(lock);
}

std::set<pid_t>& runnersChildren()
{
    static std::set<pid_t> children;
    return children;
}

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
            break;
    }
    return status;
}

namespace {

// Reaps a runner's own child and strikes it from the runners' children.
int reapOwn(pid_t pid)
{
    const int status = killAndReap(pid);
    const auto lock = lockRunnersChildren();
    runnersChildren().erase(pid);
    return status;
}

} // namespace

std::size_t endLeftovers()
{
    std::set<pid_t> ended;
    const auto lock = lockRunnersChildren();
    // Each round ends the adopted ones; their own children are adopted next.
    for (int round = 0; round < 1000; ++round) {
        std::vector<pid_t> adopted = childrenOf(::getpid());
        std::erase_if(adopted, [](pid_t pid) { return runnersChildren().count(pid) != 0; });
        if (adopted.empty())
            break;
        for (const pid_t pid : adopted) {
            killAndReap(pid);
            ended.insert(pid);
        }
    }
    return ended.size();
}

// Reaps a child that ended or was stopped and says how it ended.
void ChildRunner::reap(Watched& child)
{
    // Nothing the module's processes write from here on signals anybody.
    if (child.progress != nullptr)
        ::fcntl(child.fd.get(), F_SETFL, ::fcntl(child.fd.get(), F_GETFL) & ~O_ASYNC);
    const int status = reapOwn(child.pid);
    child.childFd.reset();
    child.fd.reset();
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
    // The parent's own failure first; then the child's word on one of its
    // own, whatever came of it (the channel closed, an exit).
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
    // Another thread's runner may pass signals to its own child meanwhile.
    ending.passedSignal = child.run.setup.endingSignalsToChild ? PassedSignals::lastEnding() : 0;
    if (child.run.setup.ownGroup)
        ::kill(-child.pid, SIGKILL);
    child.done = true;
}

// The children started so far, when not all could be: ended and reaped; the
// runner closes their descriptors as it goes.
void ChildRunner::abandon() noexcept
{
    for (const Watched& child : m_children)
        if (child.pid > 0)
            reapOwn(child.pid);
}

std::vector<ChildEnding> ChildRunner::finish()
{
    std::vector<ChildEnding> endings;
    for (const Watched& child : m_children)
        endings.push_back(child.ending);
    endings.front().leftovers = endLeftovers();
    return endings;
}

} // namespace HostSim
