// A session run under supervision: whatever the module does to the process
// during a step (a crash, a hang, an exit) is reported with the step and what
// happened, and the caller gets its own status back.
#include "child/Supervisor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    // The runner's wake-up pipe is made by its first run and kept for the
    // process's life (ChildRunner.h), so the count starts after one run.
    supervise(secondStepDoes([] {}));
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

// A script of the steps in `lines`, named "test.hsim:1" onwards, as the
// parent knows it: its steps are marked by number.
SuperviseOptions scriptOf(std::vector<std::string> lines, double timeout = 10.0)
{
    SuperviseOptions options;
    options.stepTimeoutSeconds = timeout;
    options.script = ScriptSteps{lines.size(),
                                 [lines](std::size_t index, std::string& where, std::string& text) {
                                     where = "test.hsim:" + std::to_string(index + 1);
                                     text = lines.at(index);
                                 }};
    return options;
}

Outcome superviseScript(const std::function<int(StepChannel&)>& session,
                        const SuperviseOptions& options)
{
    std::ostringstream report;
    testing::internal::CaptureStderr();
    const int status = superviseSession(session, options, report);
    return {status, report.str(), testing::internal::GetCapturedStderr()};
}

TEST(Supervisor, TheSessionsStatusCountsOnlyAfterEveryStepItHasEnded)
{
    // The parent knows the script has two steps and the session's end; a
    // status after one is the module's doing, not the session's.
    const SuperviseOptions options = scriptOf({"load module", "addin"});
    std::ostringstream report;
    const int early = superviseSession(
        [](StepChannel& channel) {
            channel.begin(0);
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

    // Every step and the session's end, marked by number.
    report.str("");
    EXPECT_EQ(superviseSession(
                  [](StepChannel& channel) {
                      for (std::size_t step = 0; step < 2; ++step) {
                          channel.begin(step);
                          channel.end();
                      }
                      channel.beginSessionEnd();
                      channel.end();
                      return 1;
                  },
                  options, report),
              1);
    EXPECT_EQ(report.str(), "");
}

// What the parent says of a script's session that stops, with the step it
// names from its own copy of the script; the child tells it only numbers.
TEST(Supervisor, AScriptsStepIsNamedWhereItsSessionStopped)
{
    const auto crash = [] {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    };
    const auto hang = [] {
        for (;;)
            ::pause();
    };
    const auto nothing = [] {};
    const auto replaceDescriptors = [] {
        const int null = ::open("/dev/null", O_WRONLY);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != null && ::fcntl(fd, F_GETFD) >= 0)
                ::dup2(null, fd);
    };
    struct Case {
        std::size_t steps;          // begun and ended before `then`
        bool within;                // `then` runs within the next step
        std::function<void()> then; // what the module does
        std::string report;
    };
    const std::string segv = "SIGSEGV (Segmentation fault)";
    const Case cases[] = {
        {0, false, crash, "host-sim: the module crashed between steps: " + segv + "\n"},
        {0, true, crash,
         "host-sim: the module crashed during step test.hsim:1 (load module): " + segv + "\n"},
        {2, true, crash,
         "host-sim: the module crashed during step test.hsim:3 (drag manipulator#1 5): " + segv +
             "\n"},
        {3, true, crash,
         "host-sim: the module crashed during step end of session (end the command, "
         "unload the modules): " +
             segv + "\n"},
        {1, true, hang,
         "host-sim: the module hung during step test.hsim:2 (addin): no end after 0.2 s "
         "(--timeout); the session was stopped\n"},
        {3, true, [] { ::_exit(0); },
         "host-sim: the module ended the process during step end of session (end "
         "the command, unload the modules) with exit status 0\n"},
        {2, false, [] { ::_exit(0); },
         "host-sim: the module ended the process between steps with exit status 0\n"},
        // However late the kernel tells the parent that the channel closed,
        // the child itself finds it gone at the step's end.
        {1, true, replaceDescriptors,
         "host-sim: the report channel was closed or replaced during step test.hsim:2 (addin); "
         "the session was stopped\n"},
        {3, true, nothing, ""},
    };
    for (const Case& each : cases) {
        const Outcome outcome = superviseScript(
            [&each](StepChannel& channel) {
                for (std::size_t step = 0; step < each.steps; ++step) {
                    step < 3 ? channel.begin(step) : channel.beginSessionEnd();
                    channel.end();
                }
                if (each.within)
                    each.steps < 3 ? channel.begin(each.steps) : channel.beginSessionEnd();
                each.then();
                if (each.within)
                    channel.end();
                return 0;
            },
            scriptOf({"load module", "addin", "drag manipulator#1 5"}, 0.2));
        EXPECT_EQ(outcome.report, each.report) << each.steps;
        EXPECT_EQ(outcome.status, each.report.empty() ? 0 : 3) << each.report;
    }
}

// The progress is the child's claim: a step beyond the script, a step begun
// before one already seen, or a change after the session's status is not
// believed, and the session is stopped for it.
TEST(Supervisor, AProgressNoScriptHasIsNotBelieved)
{
    struct Case {
        std::function<void(StepChannel&)> forge;
        std::string report;
    };
    const Case cases[] = {
        {[](StepChannel& channel) { channel.begin(7); },
         "host-sim: the module wrote something that is not a report on the report channel "
         "between steps: \"progress begun 8, ended 0 after begun 0, ended 0 of 3 steps\"; the "
         "session was stopped\n"},
        {[](StepChannel& channel) {
             channel.begin(1);
             channel.warn("it is seen running"); // the parent looks as it reads this
             channel.end();
             channel.begin(0);
             ::pause();
         },
         "host-sim: the module wrote something that is not a report on the report channel "
         "during step test.hsim:2 (addin): \"progress begun 1, ended 2 after begun 2, ended 0 of "
         "3 steps\"; the session was stopped\n"},
    };
    for (const Case& each : cases) {
        const Outcome outcome = superviseScript(
            [&each](StepChannel& channel) {
                each.forge(channel);
                ::pause();
                return 0;
            },
            scriptOf({"load module", "addin"}, 5.0));
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.report, each.report);
    }
}

// Writes `text` to every pipe this process may write to, as a module that
// looks for the channel would.
void writeToEveryPipe(const std::string& text)
{
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &info) == 0 &&
            S_ISFIFO(info.st_mode)) [[maybe_unused]]
            const auto written = ::write(fd, text.data(), text.size());
    }
}

// What the module writes on the channel in a step is blamed on that step,
// however fast the session goes on: the child stops as it writes until the
// parent read it.
TEST(Supervisor, WhatAStepWritesOnTheChannelIsBlamedOnThatStep)
{
    const Outcome outcome = superviseScript(
        [](StepChannel& channel) {
            for (std::size_t step = 0; step < 3; ++step) {
                channel.begin(step);
                if (step == 1)
                    writeToEveryPipe("garbage");
                channel.end();
            }
            channel.beginSessionEnd();
            channel.end();
            return 0;
        },
        scriptOf({"load module", "addin", "drag manipulator#1 5"}));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.report, "host-sim: the module wrote something that is not a report on the "
                              "report channel during step test.hsim:2 (addin): \"garbage\"; the "
                              "session was stopped\n");
}

// A hang with threads running besides the session's own names each of them,
// by the id and the name /proc gives, with the advice about joining them; a
// thread that ended before the hang, or the session's own, is not named.
TEST(Supervisor, AHangNamesTheThreadsRunningWhenItHung)
{
    // The ids of the threads the step started, as the child saw them.
    struct Started {
        std::atomic<int> count{0};
        long ids[16]{};
    };
    auto* started = static_cast<Started*>(::mmap(nullptr, sizeof(Started), PROT_READ | PROT_WRITE,
                                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(started, MAP_FAILED);
    struct Case {
        std::vector<std::string> names; // threads that go on running
        bool joinedFirst;               // one more started and joined before the hang
        std::string named;              // the names as the line shows them, with "%" for ids
    };
    const Case cases[] = {
        {{}, false, ""},
        {{}, true, ""},
        {{"worker"}, true, "% \"worker\""},
        {{"io", "timer"}, false, "% \"io\", % \"timer\""},
        // A name is the module's to choose: it cannot break the line.
        {{"a\nhost-sim: ok"}, false, "% \"a\\nhost-sim: ok\""},
        {std::vector<std::string>(12, "pool"), false,
         "% \"pool\", % \"pool\", % \"pool\", % \"pool\", % \"pool\", % \"pool\", % \"pool\", "
         "% \"pool\", % \"pool\", % \"pool\" and 2 more"},
    };
    for (const Case& each : cases) {
        new (started) Started;
        std::string how;
        SuperviseOptions options = scriptOf({"unload companion"}, 0.2);
        options.cut = [&how](const std::string&, const std::string& said) { how = said; };
        const Outcome outcome = superviseScript(
            [&each, started](StepChannel& channel) {
                channel.begin(0);
                if (each.joinedFirst)
                    std::thread([] { ::pthread_setname_np(::pthread_self(), "done"); }).join();
                for (const std::string& name : each.names) {
                    std::atomic<bool> named{false};
                    std::thread([&] {
                        ::pthread_setname_np(::pthread_self(), name.c_str());
                        started->ids[started->count] = ::gettid();
                        named = true;
                        for (;;)
                            ::pause();
                    }).detach();
                    while (!named)
                        ::usleep(100);
                    ++started->count;
                }
                for (;;)
                    ::pause();
                return 0;
            },
            options);
        ASSERT_EQ(started->count, static_cast<int>(each.names.size()));
        std::string named = each.named;
        for (int i = 0, at = 0; (at = static_cast<int>(named.find('%'))) >= 0; ++i)
            named.replace(static_cast<std::size_t>(at), 1, std::to_string(started->ids[i]));
        const std::string hung = "the module hung: no end after 0.2 s (--timeout)";
        const std::string line =
            "host-sim: the module hung during step test.hsim:1 (unload companion): no end after "
            "0.2 s (--timeout); the session was stopped";
        if (named.empty()) {
            EXPECT_EQ(outcome.report, line + "\n");
            EXPECT_EQ(how, hung);
        } else {
            const std::string threads =
                "threads the module started, running when it hung: " + named;
            EXPECT_EQ(outcome.report,
                      line + "; " + threads +
                          "; fix: stop and join every thread the module starts before its unload "
                          "ends (in the destructor of a namespace-scope object); a static "
                          "destructor that destroys what a running thread waits on (a condition "
                          "variable, a mutex) hangs the unload\n");
            EXPECT_EQ(how, hung + "; " + threads);
        }
        EXPECT_EQ(outcome.status, 3);
    }
    ::munmap(started, sizeof(Started));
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

// A session that goes on in a program of host-sim's own: a program that ends
// before its first step, or one that cannot be started, is host-sim's failure
// (status 5), never the module's.
TEST(Supervisor, AProgramThatEndsBeforeItsFirstStepIsHostSimsFailure)
{
    const struct {
        std::vector<std::string> program;
        std::string report;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 7"},
         "host-sim: host-sim itself failed before the first step (the session's process "
         "exited with status 7)\n"},
        {{"/bin/sh", "-c", "kill -SEGV $$"},
         "host-sim: host-sim itself failed before the first step (crashed: SIGSEGV "
         "(Segmentation fault))\n"},
        {{"/no/such/program"},
         "host-sim: host-sim itself failed before the first step: execv (the session's "
         "program): No such file or directory (ENOENT); the session was stopped\n"},
    };
    for (const auto& each : cases) {
        SuperviseOptions options;
        options.program = each.program;
        options.passSignals = false;
        std::ostringstream report;
        const int status = superviseSession(nullptr, options, report);
        EXPECT_EQ(status, 5) << each.program.front();
        EXPECT_EQ(report.str(), each.report);
    }
}

} // namespace
} // namespace HostSim
