#include "validate/Validator.h"

#include "child/ReportChannel.h"
#include "util/FileChecks.h"
#include "validate/CheckingChild.h"
#include "validate/Reports.h"
#include "validate/Results.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace HostSim {

int validateModule(const ValidateOptions& options, std::ostream& out)
{
    if (options.rounds < 1)
        throw std::invalid_argument("--repeat needs at least 1 round");
    // What needs no loading is the input's fault, not the module's, and is
    // told in this process: no such file, not a library, a library cut short.
    // Nothing here opens a FIFO or a device, so nothing blocks.
    if (const std::string problem = libraryProblem(options.modulePath); !problem.empty())
        throw std::runtime_error("cannot validate '" + options.modulePath + "': " + problem);

    unsigned random = 0;
    const std::string nonce = makeReportNonce(random);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    out.flush();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipeFds[0]);
        runCheckingChild(options, pipeFds[1], parent, nonce, random);
    }
    ::close(pipeFds[1]);
    // The child makes its own group too; whichever runs first wins the race.
    ::setpgid(child, child);

    std::vector<RoundResult> rounds(static_cast<std::size_t>(options.rounds));
    Ending ending;
    try {
        ending = collect(child, pipeFds[0], nonce, options.timeoutSeconds, rounds);
    } catch (...) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);
        throw;
    }
    ::close(pipeFds[0]);
    Results results{options, rounds, {}, Verdict::Pass};
    // Every check reported, but the process did not end as it should: the
    // module ended it, or it hung, after its last report.
    if (!blame(ending, rounds)) {
        results.afterwards = afterTheLastReport(ending);
        results.afterwardsVerdict = ending.kind == Ending::TimedOut  ? Verdict::TimedOut
                                    : ending.kind == Ending::Garbage ? Verdict::Fail
                                                                     : Verdict::Crashed;
    }
    if (options.format == ValidateOptions::Format::Json)
        writeJson(results, out);
    else
        writeTable(results, out);
    return code(exitStatus(results));
}

} // namespace HostSim
