#include "validate/CheckingChild.h"

#include "child/ReportChannel.h"
#include "validate/Checks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace HostSim {

namespace {

// The checking process: runs every round and reports each check.
//
// The payloads (each sent as one frame, see ReportChannel.h):
//   B <round> <check>                  the check begins
//   K <round> <kind bits>              the round's module kind is known
//   R <round> <check> <status> <text>  the check's result (pass, fail, skip);
//                                      for a failure, <text> is the detail,
//                                      a unit separator (0x1f), and the fix

class Reporter {
public:
    explicit Reporter(ReportWriter writer) : m_writer(std::move(writer)) {}

    void begin(int round, std::size_t check)
    {
        m_writer.send("B " + std::to_string(round) + " " + std::to_string(check));
    }
    void kind(int round, unsigned kind)
    {
        m_writer.send("K " + std::to_string(round) + " " + std::to_string(kind));
    }
    void result(int round, std::size_t check, const Outcome& outcome)
    {
        const char* status = row(outcome.verdict).jsonWord;
        const std::string head =
            "R " + std::to_string(round) + " " + std::to_string(check) + " " + status + " ";
        const std::string tail =
            outcome.verdict == Verdict::Fail ? unitSeparator + outcome.fix : std::string();
        // A long detail is cut, never the fix.
        std::string detail = outcome.detail;
        const std::size_t room =
            maximumReportPayload - std::min(maximumReportPayload, head.size() + tail.size());
        if (detail.size() > room)
            detail.resize(room);
        const std::string payload = head + detail + tail;
        m_writer.send(payload);
    }

private:
    ReportWriter m_writer;
};

void runRound(const std::string& path, int number, Dependency& dependency, Reporter& report)
{
    Round round(path, dependency);
    for (std::size_t index = 0; index < checks().size(); ++index) {
        const Check& check = checks()[index];
        if ((check.kinds & round.kind) == 0)
            continue;
        report.begin(number, index);
        report.result(number, index, runCheck(check, round));
        if (findsTheKind(check))
            report.kind(number, round.kind);
    }
}

// Leaves the child with standard input from /dev/null, standard output sent to
// standard error (so nothing the module prints mixes with the results), and
// the report pipe at a random descriptor above every other, all others closed.
int isolateChild(int reportFd, unsigned random)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        ::_exit(4);
    const int moved = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 100 + static_cast<int>(random % 800));
    if (moved < 0)
        ::_exit(4);
    ::close_range(3, static_cast<unsigned>(moved) - 1, 0);
    ::close_range(static_cast<unsigned>(moved) + 1, ~0U, 0);
    return moved;
}

} // namespace

[[noreturn]] void runCheckingChild(const ValidateOptions& options, int reportFd, pid_t parent,
                                   const std::string& nonce, unsigned random)
{
    // Die with the validator, and lead a process group of our own that the
    // validator can kill whole.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(4);
    ::setpgid(0, 0);
    Reporter report(ReportWriter(isolateChild(reportFd, random), nonce));
    Dependency dependency;
    for (int round = 1; round <= options.rounds; ++round)
        runRound(options.modulePath, round, dependency, report);
    // No exit handlers: the module's teardown already ran at unload, and a
    // module that stayed loaded must not run code at our exit.
    ::_exit(0);
}

} // namespace HostSim
