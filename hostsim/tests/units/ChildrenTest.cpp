// Children run side by side: both are started before either is read, each
// is watched with its own channel, listener and time-out, and how one ends
// (a crash, a hang, garbage) is its own and leaves the other alone.
#include "child/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace HostSim {
namespace {

class Collected : public ChildListener {
public:
    bool take(const std::string& payload) override
    {
        if (payload == "refused")
            return false;
        payloads.push_back(payload);
        return true;
    }
    std::vector<std::string> payloads;
};

ChildSetup quickSetup(double timeout = 10.0)
{
    ChildSetup setup;
    setup.output = ChildSetup::Output::Discard;
    setup.timeoutSeconds = timeout;
    return setup;
}

// Two pipes, one each way between the children; `keep` in their setups.
struct Crossing {
    Crossing()
    {
        if (::pipe(toB) != 0 || ::pipe(toA) != 0)
            throw std::runtime_error("pipe");
    }
    ~Crossing()
    {
        for (const int fd : {toB[0], toB[1], toA[0], toA[1]})
            ::close(fd);
    }
    std::vector<int> all() const { return {toB[0], toB[1], toA[0], toA[1]}; }
    int toB[2];
    int toA[2];
};

// Each child tells the other it runs, then waits to hear the same: one run
// after the other, the first would wait until its time-out.
TEST(Children, BothRunAtOnceAndEachListenerHearsItsOwn)
{
    const Crossing crossing;
    const auto meet = [](const char* name, int tell, int hear) {
        return [name, tell, hear](ChildChannel& channel) {
            char byte = 'x';
            if (::write(tell, &byte, 1) != 1 || ::read(hear, &byte, 1) != 1)
                return 9;
            for (int i = 0; i < 200; ++i)
                channel.send(std::string(name) + " " + std::to_string(i));
            return 0;
        };
    };
    ChildSetup setup = quickSetup(5.0);
    setup.keep = crossing.all();
    Collected a, b;
    const std::vector<ChildEnding> endings =
        runInChildren({{meet("a", crossing.toB[1], crossing.toA[0]), setup, &a},
                       {meet("b", crossing.toA[1], crossing.toB[0]), setup, &b}});
    ASSERT_EQ(endings.size(), 2u);
    for (const ChildEnding& ending : endings) {
        EXPECT_EQ(ending.kind, ChildEnding::Exited);
        EXPECT_EQ(ending.status, 0);
    }
    ASSERT_EQ(a.payloads.size(), 200u);
    ASSERT_EQ(b.payloads.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(a.payloads[i], "a " + std::to_string(i));
        EXPECT_EQ(b.payloads[i], "b " + std::to_string(i));
    }
}

// However one child ends, the other is watched on to its own end.
TEST(Children, HowOneEndsIsItsOwn)
{
    struct Case {
        const char* what;
        std::function<int(ChildChannel&)> body;
        ChildEnding::Kind kind;
    };
    const std::vector<Case> cases = {
        {"crash",
         [](ChildChannel& channel) {
             channel.send("before");
             // The sanitizers' handlers would turn the crash into an exit.
             std::signal(SIGSEGV, SIG_DFL);
             std::raise(SIGSEGV);
             return 0;
         },
         ChildEnding::Signalled},
        {"hang",
         [](ChildChannel& channel) {
             channel.send("before");
             for (;;)
                 ::pause();
             return 0;
         },
         ChildEnding::TimedOut},
        {"garbage",
         [](ChildChannel& channel) {
             channel.send("before");
             channel.send("refused");
             for (;;)
                 ::pause();
             return 0;
         },
         ChildEnding::Garbage},
        {"exit",
         [](ChildChannel& channel) {
             channel.send("before");
             return 7;
         },
         ChildEnding::Exited},
    };
    const auto steady = [](ChildChannel& channel) {
        // Long enough that the other child ends first.
        for (int i = 0; i < 10; ++i) {
            channel.send("step " + std::to_string(i));
            ::usleep(40 * 1000);
        }
        return 0;
    };
    for (const Case& test : cases)
        for (const bool badFirst : {true, false}) {
            SCOPED_TRACE(std::string(test.what) + (badFirst ? " first" : " second"));
            Collected bad, good;
            const ChildRun badRun{test.body, quickSetup(0.25), &bad};
            const ChildRun goodRun{steady, quickSetup(5.0), &good};
            const std::vector<ChildEnding> endings =
                badFirst ? runInChildren({badRun, goodRun}) : runInChildren({goodRun, badRun});
            const ChildEnding& badEnding = endings[badFirst ? 0 : 1];
            const ChildEnding& goodEnding = endings[badFirst ? 1 : 0];
            EXPECT_EQ(badEnding.kind, test.kind);
            EXPECT_EQ(bad.payloads, std::vector<std::string>{"before"});
            EXPECT_EQ(goodEnding.kind, ChildEnding::Exited);
            EXPECT_EQ(goodEnding.status, 0);
            EXPECT_EQ(good.payloads.size(), 10u);
        }
}

// A run that cannot start all its children leaves none of them running, nor
// a zombie: whichever listener fails to note its child, every child started
// so far is ended and reaped before the failure goes on to the caller.
TEST(Children, AFailedStartLeavesNoChildBehind)
{
    class Noting : public Collected {
    public:
        explicit Noting(bool fails) : m_fails(fails) {}
        void started(pid_t pid) override
        {
            pids.push_back(pid);
            if (m_fails)
                throw std::runtime_error("cannot note the child");
        }
        std::vector<pid_t> pids;

    private:
        bool m_fails;
    };
    const auto waitForEver = [](ChildChannel&) {
        for (;;)
            ::pause();
        return 0;
    };
    for (const std::size_t failing : {0u, 1u}) {
        SCOPED_TRACE("the listener of child " + std::to_string(failing) + " fails");
        Noting first(failing == 0), second(failing == 1);
        EXPECT_THROW(runInChildren({{waitForEver, quickSetup(), &first},
                                    {waitForEver, quickSetup(), &second}}),
                     std::runtime_error);
        std::vector<pid_t> started = first.pids;
        started.insert(started.end(), second.pids.begin(), second.pids.end());
        EXPECT_EQ(started.size(), failing + 1);
        for (const pid_t pid : started) {
            // Gone, not even a zombie: ended and reaped.
            EXPECT_NE(::kill(pid, 0), 0) << "child " << pid << " is left";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

TEST(Children, SignalsArePassedOnlyToAChildRunAlone)
{
    ChildSetup passing = quickSetup();
    passing.endingSignalsToChild = true;
    Collected a, b;
    const auto body = [](ChildChannel&) { return 0; };
    EXPECT_THROW(runInChildren({{body, passing, &a}, {body, quickSetup(), &b}}), std::logic_error);
    EXPECT_TRUE(a.payloads.empty());
}

// The view runs a session for each page, each runner on a thread of its own.
// One runner that ends while another still watches must leave the other's
// child running (it is no leftover of its module's) and its wake-up alone, or
// a tracing stop of the other's child is never let go and reads as a hang.
TEST(Children, ARunnerThatEndsLeavesAnotherThreadsRunnerAwake)
{
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ChildSetup traced = quickSetup(5.0);
    traced.keep = {ready[1], go[0]};
    Collected a, b;
    ChildEnding tracedEnding;
    std::thread watching([&] {
        tracedEnding = runInChild(
            [&](ChildChannel& channel) {
                char byte = 'x';
                if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                    return 9;
                // A tracing stop (a traced process stops even for a signal
                // it ignores): only the runner's SIGCHLD wake-up lets it go.
                std::signal(SIGUSR1, SIG_IGN);
                ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
                ::raise(SIGUSR1);
                channel.send("went on");
                return 0;
            },
            traced, b);
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // This thread's runner starts and ends while the other one watches.
    const ChildEnding quick = runInChild([](ChildChannel&) { return 0; }, quickSetup(), a);
    EXPECT_EQ(quick.kind, ChildEnding::Exited);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    watching.join();
    for (const int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(tracedEnding.kind, ChildEnding::Exited)
        << "kind " << tracedEnding.kind << ", signal " << tracedEnding.signal;
    EXPECT_EQ(tracedEnding.status, 0);
    EXPECT_EQ(b.payloads, std::vector<std::string>{"went on"});
}

} // namespace
} // namespace HostSim
