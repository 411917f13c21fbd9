#include "validate/Validator.h"

#include "child/ChildProcess.h"
#include "util/FileChecks.h"
#include "util/HostSimFailure.h"
#include "util/Text.h"
#include "validate/CheckingChild.h"
#include "validate/Reports.h"
#include "validate/Results.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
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
    // Resolved once, here: the module may move the working folder as it
    // loads, and a relative path would then name another file.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(options.modulePath.c_str(), nullptr), &std::free);
    const std::string module = resolved ? std::string(resolved.get()) : options.modulePath;
    std::cout.flush();

    ChildSetup setup;
    // Nothing the module prints mixes with the results.
    setup.output = ChildSetup::Output::ToStandardError;
    setup.timeoutSeconds = options.timeoutSeconds;
    Validated validated;
    validated.rounds.resize(static_cast<std::size_t>(options.rounds));
    CheckReports reports(validated.rounds, module, options.timeoutSeconds);
    // No exit handlers in the checking process: the module's teardown already
    // ran at unload, and a module that stayed loaded must not run code at its
    // exit.
    const ChildEnding ending = runInChild(
        [&](ChildChannel& channel) -> int { runCheckingChild(module, options.rounds, channel); },
        setup, reports);
    // host-sim's own failure says nothing of the module: no verdict at all.
    if (ending.kind == ChildEnding::HostSimFailed)
        throw HostSimFailure(ending.failedCall, ending.failedError);
    reports.verify();
    // Every check reported, but the process did not end as it should: the
    // module ended it, or it hung, after its last report.
    if (!blame(ending, validated.rounds)) {
        validated.afterwards = afterTheLastReport(ending);
        validated.afterwardsVerdict = verdictOf(ending);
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
