#include "validate/Reports.h"

#include "child/ReportChannel.h"
#include "util/Numbers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace HostSim {

namespace {

// Parses one payload into `rounds`; false when it does not parse.
bool apply(const std::string& payload, std::vector<RoundResult>& rounds)
{
    const auto space = [&](std::size_t from) { return payload.find(' ', from); };
    if (payload.size() < 2 || payload[1] != ' ')
        return false;
    const char tag = payload[0];
    const std::size_t roundEnd = space(2);
    const std::string roundText = payload.substr(2, roundEnd - 2);
    const std::size_t secondEnd = roundEnd == std::string::npos ? roundEnd : space(roundEnd + 1);
    const std::string second = roundEnd == std::string::npos
                                   ? std::string()
                                   : payload.substr(roundEnd + 1, secondEnd - roundEnd - 1);
    if (!isNumber(roundText) || !isNumber(second))
        return false;
    const double roundNumber = parseNumber(roundText);
    const double value = parseNumber(second);
    if (roundNumber < 1 || roundNumber > static_cast<double>(rounds.size()) ||
        roundNumber != static_cast<int>(roundNumber) || value < 0 ||
        value != static_cast<unsigned>(value))
        return false;
    RoundResult& round = rounds[static_cast<std::size_t>(roundNumber) - 1];
    if (tag == 'K') {
        const auto kind = static_cast<unsigned>(value);
        if (kind != AddInKind && kind != CompanionKind && kind != UnknownKind)
            return false;
        round.kind = kind;
        return true;
    }
    if (value >= static_cast<double>(checks().size()))
        return false;
    Row& row = round.rows[static_cast<std::size_t>(value)];
    if (tag == 'B') {
        row.begun = true;
        return secondEnd == std::string::npos;
    }
    if (tag != 'R' || secondEnd == std::string::npos)
        return false;
    const std::size_t statusEnd = space(secondEnd + 1);
    const std::string status = payload.substr(secondEnd + 1, statusEnd - secondEnd - 1);
    if (status != "pass" && status != "fail" && status != "skip")
        return false;
    row.verdict = status == "pass"   ? Verdict::Pass
                  : status == "fail" ? Verdict::Fail
                                     : Verdict::Skip;
    row.detail = statusEnd == std::string::npos ? std::string() : payload.substr(statusEnd + 1);
    row.fix.clear();
    if (row.verdict == Verdict::Fail) {
        // The fix is ours and holds no separator; the detail may.
        const std::size_t separator = row.detail.rfind(unitSeparator);
        if (separator == std::string::npos)
            return false;
        row.fix = row.detail.substr(separator + 1);
        row.detail.resize(separator);
    }
    row.reported = true;
    return true;
}

std::string describeStatus(int status, bool during)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return std::string("crashed: SIG") + (name ? name : "?") + " (" + ::strsignal(signal) + ")";
    }
    return "the checking process exited with status " + std::to_string(WEXITSTATUS(status)) +
           (during ? " during this check" : " before this check reported");
}

// Waits up to `deadline` for the child to exit; true when it did.
bool waitUntil(pid_t child, int pidFd, std::chrono::steady_clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch{pidFd, POLLIN, 0};
        // Without a process descriptor, look again every 10 ms.
        ::poll(pidFd >= 0 ? &watch : nullptr, pidFd >= 0 ? 1 : 0,
               static_cast<int>(std::min<long long>(left.count(), pidFd >= 0 ? left.count() : 10)));
    }
}

// What to do about a check the checking process ended in.
std::string whatToDoAfter(const Ending& ending)
{
    if (ending.kind == Ending::TimedOut)
        return "find what waits: gdb -p on the checking process while it hangs shows where (or "
               "give more --timeout if it is only slow)";
    if (ending.kind == Ending::Garbage)
        return "write nothing to descriptors the module did not open itself";
    if (WIFSIGNALED(ending.status))
        return "run it under a debugger to see where it crashed: gdb -ex 'set follow-fork-mode "
               "child' -ex run --args host-sim validate MODULE";
    return "call no exit(), _exit() or abort() in the module: ending the process is the host's";
}

} // namespace

Ending collect(pid_t child, int fd, const std::string& nonce, double timeoutSeconds,
               std::vector<RoundResult>& rounds)
{
    using Clock = std::chrono::steady_clock;
    const auto timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    // Read what is there, never wait for more: the waiting is poll's, with
    // the time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ReportReader reader(nonce);
    Ending ending;
    bool open = true;
    bool exited = false;
    std::vector<std::string> payloads;

    // Reads what is there; false when the channel carried garbage.
    auto drain = [&]() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    open = false;
                return true;
            }
            payloads.clear();
            const bool good = reader.feed(chunk, static_cast<std::size_t>(got), payloads);
            for (const std::string& payload : payloads)
                if (!apply(payload, rounds))
                    return reader.reject(payload);
            if (!good)
                return false;
            if (!payloads.empty())
                deadline = Clock::now() + timeout; // a check began or ended
        }
    };

    while (open && !exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ending.kind = Ending::TimedOut;
            break;
        }
        pollfd watch[2] = {{fd, POLLIN, 0}, {pidFd, POLLIN, 0}};
        const int ready = ::poll(watch, pidFd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain()) {
            ending.kind = Ending::Garbage;
            break;
        }
        if (pidFd >= 0 && (watch[1].revents & POLLIN) != 0) {
            exited = true;
            if (!drain())
                ending.kind = Ending::Garbage;
        }
    }
    if (ending.kind == Ending::Exited && !waitUntil(child, pidFd, deadline, ending.status))
        ending.kind = Ending::TimedOut;
    if (ending.kind != Ending::Exited) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, &ending.status, 0);
    }
    // Whatever the module started in the child's group goes too.
    ::kill(-child, SIGKILL);
    if (pidFd >= 0)
        ::close(pidFd);
    if (ending.kind == Ending::TimedOut)
        ending.message = "timed out after " + formatNumber(timeoutSeconds) + " s";
    else if (ending.kind == Ending::Garbage)
        ending.message = "the checking process wrote something that is not a report on the "
                         "report channel: " +
                         reader.garbage();
    else if (reader.partial())
        ending.message = "a report was cut off";
    return ending;
}

bool listed(const Check& check, const RoundResult& round)
{
    return (check.kinds & round.kind) != 0;
}

bool blame(const Ending& ending, std::vector<RoundResult>& rounds)
{
    bool blamed = false;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        RoundResult& round = rounds[r];
        // A round that never began lists what the one before it listed.
        if (r > 0 && round.kind == UnknownKind && !round.rows[0].begun)
            round.kind = rounds[r - 1].kind;
        for (std::size_t i = 0; i < checks().size(); ++i) {
            Row& row = round.rows[i];
            if (!listed(checks()[i], round) || row.reported)
                continue;
            if (!blamed) {
                blamed = true;
                row.verdict = ending.kind == Ending::TimedOut  ? Verdict::TimedOut
                              : ending.kind == Ending::Garbage ? Verdict::Fail
                                                               : Verdict::Crashed;
                row.detail = ending.kind == Ending::Exited
                                 ? describeStatus(ending.status, row.begun)
                                 : ending.message;
                if (ending.kind == Ending::Exited && !ending.message.empty())
                    row.detail += " (" + ending.message + ")";
                row.fix = whatToDoAfter(ending);
            } else {
                row.verdict = Verdict::NotRun;
                row.detail = "the checking process ended";
            }
        }
    }
    return blamed;
}

std::string afterTheLastReport(const Ending& ending)
{
    const bool clean = ending.kind == Ending::Exited && ending.message.empty() &&
                       WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0;
    if (clean)
        return {};
    return ending.kind == Ending::Exited ? describeStatus(ending.status, false) : ending.message;
}

} // namespace HostSim
