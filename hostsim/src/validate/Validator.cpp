#include "validate/Validator.h"

#include "child/ReportChannel.h"
#include "util/FileChecks.h"
#include "util/Text.h"
#include "validate/CheckingChild.h"
#include "validate/Reports.h"
#include "validate/Results.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace HostSim {

namespace {

// What one module's checking process came to.
struct Validated {
    std::vector<RoundResult> rounds;
    std::string afterwards;
    Verdict afterwardsVerdict = Verdict::Pass;
};

void checkOptions(const ValidateOptions& options, const std::string& path)
{
    if (options.rounds < 1)
        throw std::invalid_argument("--repeat needs at least 1 round");
    // What needs no loading is the input's fault, not the module's, and is
    // told in this process: no such file, not a library, a library cut short.
    // Nothing here opens a FIFO or a device, so nothing blocks.
    if (const std::string problem = libraryProblem(path); !problem.empty())
        throw std::runtime_error("cannot validate '" + path + "': " + problem);
}

Validated runChecks(const ValidateOptions& options)
{
    unsigned random = 0;
    const std::string nonce = makeReportNonce(random);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::cout.flush();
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

    Validated validated;
    validated.rounds.resize(static_cast<std::size_t>(options.rounds));
    Ending ending;
    try {
        ending = collect(child, pipeFds[0], nonce, options.timeoutSeconds, validated.rounds);
    } catch (...) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);
        throw;
    }
    ::close(pipeFds[0]);
    // Every check reported, but the process did not end as it should: the
    // module ended it, or it hung, after its last report.
    if (!blame(ending, validated.rounds)) {
        validated.afterwards = afterTheLastReport(ending);
        validated.afterwardsVerdict = ending.kind == Ending::TimedOut  ? Verdict::TimedOut
                                      : ending.kind == Ending::Garbage ? Verdict::Fail
                                                                       : Verdict::Crashed;
    }
    return validated;
}

} // namespace

int validateModule(const ValidateOptions& options, std::ostream& out)
{
    return validateModules({options.modulePath}, options, out);
}

int validateModules(const std::vector<std::string>& paths, const ValidateOptions& options,
                    std::ostream& out)
{
    if (paths.empty())
        throw std::invalid_argument("validate needs a module");
    // Every path is looked at before any module runs.
    for (const std::string& path : paths)
        checkOptions(options, path);
    std::vector<ValidateOptions> each(paths.size(), options);
    std::vector<Validated> validated;
    ExitStatus worst = ExitStatus::Success;
    nlohmann::json modules = nlohmann::json::array();
    std::vector<std::string> passed, failed;
    const bool json = options.format == ValidateOptions::Format::Json;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        each[i].modulePath = paths[i];
        out.flush();
        validated.push_back(runChecks(each[i]));
        const Results results{each[i], validated.back().rounds, validated.back().afterwards,
                              validated.back().afterwardsVerdict};
        const ExitStatus status = exitStatus(results);
        worst = worse(worst, status);
        (status == ExitStatus::Success ? passed : failed).push_back(fileName(paths[i]));
        if (paths.size() == 1) {
            if (json)
                writeJson(results, out);
            else
                writeTable(results, out);
            return code(status);
        }
        if (json) {
            modules.push_back(resultJson(results));
        } else {
            if (i > 0)
                out << '\n';
            writeTable(results, out);
        }
    }
    if (json) {
        const nlohmann::json summary = {{"modules", std::move(modules)},
                                        {"result", worst == ExitStatus::Success ? "pass" : "fail"},
                                        {"status", code(worst)},
                                        {"passed", passed},
                                        {"failed", failed}};
        out << summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        out << '\n'
            << paths.size() << " modules: " << passed.size() << " passed, " << failed.size()
            << " failed";
        std::string names;
        for (const std::string& name : failed)
            names += (names.empty() ? "" : ", ") + name;
        if (!names.empty())
            out << " (" << names << ")";
        out << '\n';
    }
    return code(worst);
}

} // namespace HostSim
