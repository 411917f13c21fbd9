// The one way host-sim runs a module's code out of its own process: a body
// runs in a child process, and the parent watches it. `validate`, the
// supervised session (run, -i, the default session) and `diff` all use it.
//
// The child dies with the parent (PR_SET_PDEATHSIG), leads a process group
// of its own (unless it shares the terminal's), reads standard input from
// /dev/null unless it needs it, and closes the descriptors it inherited. It
// speaks only in frames keyed with a nonce the parent drew for the run, over a
// pipe moved to a random descriptor within the descriptor limit
// (ReportChannel.h). It ignores SIGXFSZ, so that a write past the file-size
// limit fails and is reported rather than ending the process. The parent watches the
// child's exit through a process descriptor as well as the pipe, so a process
// the module started that holds the pipe open keeps nobody waiting, and runs
// a time-out from every message while the caller says one runs. host-sim is a
// child subreaper: every process the module starts, in any session or group,
// is found and ended when the child ends.
//
// A child that works through a list of steps the parent knows can tell how
// far it got without a message: in a progress block, memory both processes
// map, where a step's begin and end cost the child one store and wake nobody.
// The parent looks when it wakes anyway (a message, the child's end, a
// fraction of the time-out), so a step's time-out is judged from what it saw
// then: never early, at most that fraction late. With a progress block, the
// child stops at every write to the channel until the parent has read it, so
// that a message (or whatever the module wrote there) is read beside the
// progress as it stood when it was written. The child starts only once the
// parent closed its copy of the channel's writing end, so a module that closes
// or replaces the channel closes its last writer, and the kernel stops the
// child there too: the channel is said to be lost in the step that lost it.
//
// A module may make its process traced (PTRACE_TRACEME), which makes the
// parent its tracer: the parent is woken by every stop of a child, and a
// tracing stop is let go at once (PTRACE_DETACH, passing on the signal it
// stopped for), so the child goes on as an untraced process would.
//
// A call of host-sim's own that fails, in the child (writing to the channel,
// say) or in the parent (reading it), ends the run as HostSimFailed with the
// call and its errno: neither the module nor the input is blamed for it.
//
// What the child says is a claim: its callers decide their verdicts from
// what the parent sees (the ending, /proc of the child) and require the
// messages they count on. The progress is a claim too: the parent takes it
// only within the number of steps and never backwards.
#pragma once

#include "child/ReportChannel.h"
#include "util/Threads.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace HostSim {

// The progress block: which step of the parent's list the child began last
// and which it ended last, each as its index plus one (0: none yet). Both sit
// in one word, so that the parent reads a pair the child wrote together.
class ChildProgress {
public:
    struct Seen {
        std::uint32_t begun = 0;
        std::uint32_t ended = 0;
        bool running() const { return ended < begun; }
        bool operator==(const Seen&) const = default;
    };

    // The child: step `index` begins; the step begun last ends.
    void begin(std::size_t index) noexcept
    {
        waitIfHeld();
        const std::uint64_t number = index < 0xffffffffU ? index + 1 : 0xffffffffU;
        m_word.store(number << 32 | (m_word.load(std::memory_order_relaxed) & 0xffffffffU),
                     std::memory_order_release);
    }
    void end() noexcept
    {
        waitIfHeld();
        const std::uint64_t begun = m_word.load(std::memory_order_relaxed) >> 32;
        m_word.store(begun << 32 | begun, std::memory_order_release);
    }
    // The parent: what the child wrote last.
    Seen read() const noexcept
    {
        const std::uint64_t word = m_word.load(std::memory_order_acquire);
        return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word)};
    }

    // The parent: the child's channel is gone, and the child is to stop at
    // its next mark, as it would at its next message, and wait to be ended.
    void hold() noexcept { m_hold.store(1, std::memory_order_release); }
    // The child waits there (or where a message could not be sent).
    bool waiting() const noexcept { return m_waiting.load(std::memory_order_acquire) != 0; }
    std::atomic<std::uint32_t>& waitingFlag() noexcept { return m_waiting; }

private:
    void waitIfHeld() noexcept
    {
        if (m_hold.load(std::memory_order_acquire) != 0) [[unlikely]]
            waitToBeEnded(&m_waiting);
    }

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    std::atomic<std::uint64_t> m_word{0};
    std::atomic<std::uint32_t> m_hold{0};
    std::atomic<std::uint32_t> m_waiting{0};
};

// The child's end of the channel, and its progress block if it has one.
class ChildChannel {
public:
    // `sharedFd`: the memory file of the page `progress` and `failure` lie
    // in, handed over by execWithChannel; -1 for none.
    ChildChannel(int fd, std::string nonce, ChildProgress* progress, OwnFailure* failure = nullptr,
                 int sharedFd = -1)
        : m_writer(fd, std::move(nonce), progress ? &progress->waitingFlag() : nullptr, failure),
          m_progress(progress), m_sharedFd(sharedFd)
    {}
    void send(const std::string& payload) noexcept { m_writer.send(payload); }
    // Null unless the setup asked for one.
    ChildProgress* progress() noexcept { return m_progress; }

    // Replaces the child with `program` (`arguments` after its path), which
    // goes on with this channel: its descriptor stays open, and the
    // descriptor and the nonce are handed over in the environment
    // (takeOverChannel), and so is the page the parent reads the child's
    // word on its own failures in: a call of host-sim's own that fails in the
    // program is host-sim's failure there too. Returns only when the exec
    // fails, recording the failure as host-sim's own. The progress block is
    // not used after the exec.
    void execWithChannel(const std::string& program, const std::vector<std::string>& arguments);

private:
    ReportWriter m_writer;
    ChildProgress* m_progress;
    int m_sharedFd;
};

// In a program started by execWithChannel: the channel it was handed, taken
// out of the environment (and wiped from it, so that nothing the program
// starts or reads there finds the nonce). Null when it was handed none.
std::unique_ptr<ChildChannel> takeOverChannel();

struct ChildSetup {
    enum class Output { Keep, ToStandardError, Discard };
    Output output = Output::Keep;   // what becomes of the child's standard output
    bool keepStandardInput = false; // the prompt reads it; otherwise /dev/null
    int standardInput = -1;         // a descriptor the child reads as standard input instead
    bool ownGroup = true;           // false for a session that shares the terminal
    // Every descriptor but the channel and `keep` is closed; otherwise only
    // those host-sim was started with (a session writes files host-sim opened).
    bool closeEveryDescriptor = true;
    std::vector<int> keep;
    // The keyboard's signals: the parent passes them to the child's group
    // (or, sharing the group, ignores them) while the child runs.
    bool keyboardToChild = false;
    // SIGTERM and SIGHUP (kill, a closed terminal): passed to the child
    // rather than ending host-sim at once, so that host-sim sees the child
    // end and can say where it was cut.
    bool endingSignalsToChild = false;
    // The child's exit runs exit handlers and static destructors (a session)
    // or not (the module's teardown already ran, or must not run).
    bool exitHandlers = false;
    std::size_t maximumPayload = maximumReportPayload;
    double timeoutSeconds = 10.0;
    // The number of steps the child tells its progress through (ChildProgress);
    // 0 for none.
    std::size_t progressSteps = 0;
    // The body goes on in another program (ChildChannel::execWithChannel):
    // the child keeps the descriptor of the page it shares with the parent,
    // to hand over. Otherwise the module sees no descriptor but the channel's
    // (and those kept).
    bool execs = false;
};

// The parent's reading of the messages: the caller's protocol.
class ChildListener {
public:
    virtual ~ChildListener() = default;
    // The child runs as `pid`, before its first message.
    virtual void started(pid_t pid) { static_cast<void>(pid); }
    // One whole payload; false when it is no message of this run, which
    // makes it garbage and ends the child.
    virtual bool take(const std::string& payload) = 0;
    // With a progress block: the child's progress changed to `now`, within
    // the steps and not backwards; false when this run cannot take it, which
    // makes it garbage and ends the child.
    virtual bool progressed(ChildProgress::Seen now)
    {
        static_cast<void>(now);
        return true;
    }
    // Whether a time-out runs now; after every message taken and every change
    // of the progress seen, the time-out starts again (or stops).
    virtual bool timing() const { return true; }
};

// How the child's run ended, as the parent saw it.
struct ChildEnding {
    enum Kind {
        Exited,    // with `status`
        Signalled, // by `signal`, perhaps dumping core
        TimedOut,  // no message within the time-out while one ran; killed
        Garbage,   // it wrote what is not a frame of this run, or a progress that is none; killed
        CutOff, // its channel closed while it still ran: the module closed or replaced it; killed
        HostSimFailed, // a call of host-sim's own failed (`failedCall`, `failedError`); killed
    };
    Kind kind = Exited;
    int status = 0;
    int signal = 0;
    bool coreDumped = false;
    bool partial = false;      // its last frame was cut short
    double timeoutSeconds = 0; // for TimedOut
    std::string garbage;       // a sample of what was not a frame, quoted
    std::size_t leftovers = 0; // processes it left that were ended
    int passedSignal = 0;      // the last ending signal passed to it, or 0
    std::string failedCall;    // for HostSimFailed: the call, and what it was for
    int failedError = 0;       // for HostSimFailed: its errno
    // For TimedOut: its threads besides its first (host-sim's, which runs
    // the body alone), read from /proc just before it was killed.
    std::vector<ThreadInfo> hungThreads;
};

// Runs `body` in a child process and watches it until it ends; returns how.
// The body's return value is the child's exit status. Throws HostSimFailure
// when no child can be started. One run at a time in a process: the runner
// takes SIGCHLD while it watches.
ChildEnding runInChild(const std::function<int(ChildChannel&)>& body, const ChildSetup& setup,
                       ChildListener& listener);

// One of several children run side by side.
struct ChildRun {
    std::function<int(ChildChannel&)> body;
    ChildSetup setup;
    ChildListener* listener = nullptr;
};

// Runs every body in a child process of its own, all started before any is
// read, and watches them all at once, each with its own channel, time-out and
// listener, until the last has ended; returns how each ended, in order. A
// child that ends has its group ended at once; the processes host-sim adopted
// are ended once the last child has ended, and counted in the first ending.
// Signals are passed only to a child run alone (keyboardToChild and
// endingSignalsToChild need one run; std::logic_error otherwise). Throws
// HostSimFailure when the children cannot all be started (none is left
// running).
std::vector<ChildEnding> runInChildren(const std::vector<ChildRun>& runs);

// The least descriptor limit (RLIMIT_NOFILE) host-sim works under when it was
// started with the standard streams alone (each other descriptor it was
// started with adds one): room for its channels, its pipes, the child's
// standard streams, a recording and a library being loaded, with some to
// spare (every subcommand but view was seen to work with 12).
inline constexpr unsigned leastDescriptorLimit = 16;

// Empty when the descriptor limit leaves host-sim room for its own;
// otherwise what is wrong and what to do ("the descriptor limit is 9 ...").
std::string descriptorLimitProblem();

// ---- what the parent sees of a running child --------------------------------

// One look at whether the child `pid` stopped (SIGSTOP): true when it did,
// and the stop is then taken. A tracing stop (the child made itself this
// process's tracee) is let go on the way, untraced, and is no stop.
bool takeStop(pid_t pid);

// True while `pid` runs and is not exiting.
bool processRuns(pid_t pid);
// The number of threads of `pid`, from /proc/<pid>/task.
std::size_t threadsOf(pid_t pid);
// The threads of `pid` besides its first and those markOwnThreads() named
// host-sim's, by id and name; none once it ended.
std::vector<ThreadInfo> threadsBesidesFirst(pid_t pid);
// True once `pid`, a child of this process, has exited or was reaped; it is
// not reaped here. One system call, where processRuns() reads /proc.
bool childExited(pid_t pid);
// The processes the child started that still run: its descendants, and
// those host-sim adopted as their subreaper after their parent ended.
// `others` are host-sim's own children besides `child` (a fuzz run's other
// session children): neither counted nor searched.
std::vector<pid_t> processesLeftBy(pid_t child, const std::set<pid_t>& others = {});
// True when /proc/<pid>/maps maps the file `resolvedPath`.
bool mapsFile(pid_t pid, const std::string& resolvedPath);

} // namespace HostSim
