// A session run under supervision: whatever the module does to the process
// during a step (a crash, a hang, an exit) is reported with the step and what
// happened, and the caller gets its own status back.
#include "child/Supervisor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

namespace HostSim {
namespace {

struct Outcome {
    int status;
    std::string report;     // what the parent wrote
    std::string stderrText; // what the child wrote to standard error
};

Outcome supervise(const std::function<int(StepChannel&)>& session, double timeout = 10.0)
{
    std::ostringstream report;
    testing::internal::CaptureStderr();
    SuperviseOptions options;
    options.stepTimeoutSeconds = timeout;
    const int status = superviseSession(session, options, report);
    return {status, report.str(), testing::internal::GetCapturedStderr()};
}

// Two steps, the second of which does `body`.
std::function<int(StepChannel&)> secondStepDoes(const std::function<void()>& body)
{
    return [body](StepChannel& channel) {
        channel.begin("test.hsim:1", "load module");
        channel.end();
        channel.begin("test.hsim:2", "drag manipulator#1 5");
        body();
        channel.end();
        return 0;
    };
}

TEST(Supervisor, TheSessionsOwnStatusComesBackWithoutAReport)
{
    for (const int wanted : {0, 1, 2}) {
        const Outcome outcome = supervise(secondStepDoes([] {}));
        const Outcome mine = supervise([wanted](StepChannel&) { return wanted; });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(mine.status, wanted);
        EXPECT_EQ(mine.report, "");
    }
}

TEST(Supervisor, ACrashInAStepIsReportedWithTheStepAndTheSignal)
{
    const Outcome outcome = supervise(secondStepDoes([] {
        // The sanitizers' handlers would turn the crash into an exit.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.report, "host-sim: the module crashed during step test.hsim:2 (drag "
                              "manipulator#1 5): SIGSEGV (Segmentation fault)\n");
}

TEST(Supervisor, AReaderThatStopsReadingOrAKeyboardInterruptIsNoCrash)
{
    for (const int signal : {SIGPIPE, SIGINT}) {
        const Outcome outcome = supervise([signal](StepChannel& channel) {
            channel.begin("input:1", "say");
            std::signal(signal, SIG_DFL);
            std::raise(signal);
            return 0;
        });
        EXPECT_EQ(outcome.status, 128 + signal);
        EXPECT_EQ(outcome.report.find("crashed"), std::string::npos) << outcome.report;
    }
}

TEST(Supervisor, AStepThatHangsIsStoppedAfterTheTimeOut)
{
    const Outcome outcome = supervise(secondStepDoes([] {
                                          for (;;)
                                              ::pause();
                                      }),
                                      0.2);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.report, "host-sim: the module hung during step test.hsim:2 (drag "
                              "manipulator#1 5): no end after 0.2 s (--timeout); the session "
                              "was stopped\n");
}

TEST(Supervisor, WaitingBetweenStepsNeverTimesOut)
{
    // A prompt waits for the user between steps, however long. The wait is
    // four time-outs; the time-out leaves the exit (a sanitizer's leak check
    // runs there) room on a loaded machine.
    const Outcome outcome = supervise(
        [](StepChannel& channel) {
            channel.begin("input:1", "addin");
            channel.end();
            ::usleep(2000 * 1000);
            return 1;
        },
        0.5);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.report, "");
}

TEST(Supervisor, AModuleThatEndsTheProcessIsNotTakenForSuccess)
{
    const Outcome during = supervise(secondStepDoes([] { ::_exit(0); }));
    EXPECT_EQ(during.status, 3);
    EXPECT_EQ(during.report, "host-sim: the module ended the process during step test.hsim:2 "
                             "(drag manipulator#1 5) with exit status 0\n");

    // A static destructor or exit handler that changes the status at exit.
    const Outcome atExit = supervise([](StepChannel&) {
        std::atexit([] { ::_exit(0); });
        return 1;
    });
    EXPECT_EQ(atExit.status, 3);
    EXPECT_EQ(atExit.report, "host-sim: the module ended the process after the session ended (at "
                             "exit) with exit status 0 (the session's own status was 1)\n");
}

TEST(Supervisor, ExceptionsThatEscapeTheSessionAreReportedAsWhatTheyAre)
{
    const Outcome other = supervise([](StepChannel&) -> int { throw 42; });
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.stderrText, "host-sim: an exception that is not a std::exception\n");

    const Outcome memory = supervise([](StepChannel&) -> int { throw std::bad_alloc(); });
    EXPECT_EQ(memory.status, 4);
    EXPECT_EQ(memory.stderrText, "host-sim: out of memory\n");
}

TEST(Supervisor, LeavesNoDescriptorOpen)
{
    const auto open = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = open();
    supervise(secondStepDoes([] {}));
    supervise(secondStepDoes([] { ::_exit(0); }));
    EXPECT_EQ(open(), before);
}

TEST(Supervisor, AProcessTheModuleLeftBehindIsEndedAndNamed)
{
    // The pid of the process the session starts, shared across the fork.
    auto* shared = static_cast<pid_t*>(
        ::mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    *shared = 0;
    const Outcome outcome = supervise([shared](StepChannel&) {
        const pid_t left = ::fork();
        if (left == 0) {
            ::setsid();  // out of the session's group too
            ::sleep(60); // holds the channel's pipe open
            ::_exit(0);
        }
        *shared = left;
        return 0;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "host-sim: the module left 1 process running; host-sim ended it\n");
    ASSERT_GT(*shared, 0);
    // Gone: ended and reaped before superviseSession returned.
    EXPECT_EQ(::kill(*shared, 0), -1);
    ::munmap(shared, sizeof(pid_t));
}

TEST(Supervisor, TheSessionsStatusCountsOnlyAfterEveryStepItHasEnded)
{
    // The parent knows the script has three steps; a status after one is the
    // module's doing, not the session's.
    SuperviseOptions options;
    options.steps = 3;
    std::ostringstream report;
    const int early = superviseSession(
        [](StepChannel& channel) {
            channel.begin("test.hsim:1", "load module");
            channel.end();
            return 0;
        },
        options, report);
    EXPECT_EQ(early, 3);
    EXPECT_EQ(report.str(), "host-sim: the module ended the session early: 1 of 3 steps ended "
                            "(the session's own status was 0)\n");

    // A bad step stops a script early: that status needs no count.
    report.str("");
    EXPECT_EQ(superviseSession([](StepChannel&) { return 2; }, options, report), 2);
    EXPECT_EQ(report.str(), "");
}

TEST(Supervisor, AHangAtExitIsTimedOut)
{
    const Outcome outcome = supervise(
        [](StepChannel&) {
            std::atexit([] {
                for (;;)
                    ::pause();
            });
            return 0;
        },
        0.2);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.report, "host-sim: the module hung after the session ended (at exit): no end "
                              "after 0.2 s (--timeout); the session was stopped\n");
}

TEST(Supervisor, AChannelTheModuleReplacedIsReportedAsReplaced)
{
    const Outcome outcome = supervise([](StepChannel& channel) {
        channel.begin("test.hsim:1", "load module");
        // /dev/null over every descriptor above the standard three.
        const int null = ::open("/dev/null", O_WRONLY);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != null && ::fcntl(fd, F_GETFD) >= 0)
                ::dup2(null, fd);
        channel.end();
        return 0;
    });
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.report, "host-sim: the report channel was closed or replaced during step "
                              "test.hsim:1 (load module); the session was stopped\n");
}

} // namespace
} // namespace HostSim
