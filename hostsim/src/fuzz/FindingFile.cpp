/*
 * Turns a verdict into files on disk: a script that can be replayed and, beside it, the child's
 * standard error. The path comes first, since both the script's header and the log's name are made
 * from it. The error log is then filled by playing the steps again, and its sanitizer line goes
 * into the script's header. The finding's tag steers both the file name and which build the replay
 * command loads, through its first word and a leading "B " for build B.
 */
#include "fuzz/FindingFile.h"

#include "fuzz/ScriptLines.h"
#include "fuzz/SessionChild.h"
#include "util/Numbers.h"
#include "util/ShellWords.h"
#include "util/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace HostSim {

namespace {

// Works on the text of the path alone, so the file need not exist and symbolic links are not
// followed. When the current folder cannot be read the path comes back as it was given.
std::string absolute(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

// Drops the mark of build B and keeps the first word: "B crash SIGSEGV" and "crash SIGSEGV" both
// give "crash", and "left threads" gives "left". Findings of both builds thus share one numbering.
std::string fileKind(const std::string& tag)
{
    std::string kind = tag.substr(tag.rfind("B ", 0) == 0 ? 2 : 0);
    kind = kind.substr(0, kind.find(' '));
    return kind;
}

} // namespace

std::string replayCommand(const FuzzOptions& options, const Finding& finding,
                          const std::string& file)
{
    // A path host-sim was started by holds from any folder once absolute; a
    // bare name is found on PATH wherever the command is run.
    std::string command =
        shellWord(options.hostSim.find('/') == std::string::npos ? options.hostSim
                                                                 : absolute(options.hostSim));
    // diff takes the compared companion's two builds, A then B, and no third.
    const bool comparesCompanion = finding.difference && options.againstCompanionName;
    // The compared companion is left out here because the diff branch below names it twice itself,
    // once for each build.
    for (const auto& [name, path] : options.companionArguments)
        if (!comparesCompanion || name != *options.againstCompanionName)
            command += " --companion " + shellWord(name + "=" + absolute(path));
    // A hang shows only against a time limit, so the replay gets the one this run used.
    if (finding.hang)
        command += " --timeout " + formatNumber(options.timeoutSeconds);
    // A difference needs one of the two comparisons set: without againstModule, the other branch
    // dereferences againstCompanionName and looks its path up with at(), which throws for an
    // unknown name.
    if (finding.difference) {
        if (options.againstModule)
            command += " diff --module " + shellWord(absolute(options.session.modulePath)) +
                       " --module " + shellWord(absolute(*options.againstModule));
        else
            command +=
                " --module " + shellWord(absolute(options.session.modulePath)) +
                " diff --companion " +
                shellWord(
                    *options.againstCompanionName + "=" +
                    absolute(options.session.companionPaths.at(*options.againstCompanionName))) +
                " --companion " +
                shellWord(*options.againstCompanionName + "=" +
                          absolute(options.againstCompanionPath));
        return command + " " + shellWord(file);
    }
    // The mark judgeAll() puts in front of the tag decides the build: "B law drag" replays with
    // the second module, "law drag" with the first.
    bool buildB = finding.tag.rfind("B ", 0) == 0;
    const std::string module =
        buildB && options.againstModule ? *options.againstModule : options.session.modulePath;
    command += " --module " + shellWord(absolute(module));
    if (buildB && options.againstCompanionName)
        command += " --companion " + shellWord(*options.againstCompanionName + "=" +
                                               absolute(options.againstCompanionPath));
    return command + " run " + shellWord(file);
}

std::string findingPath(const FuzzOptions& options, const Finding& finding)
{
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    if (error)
        throw std::invalid_argument("cannot make the folder '" + options.out +
                                    "' for findings: " + error.message());
    // Only looks for a free name and does not create the file, so a second call before the first
    // finding is written returns the same path. With crash-1.hsim and crash-2.hsim present, a
    // third crash gets crash-3.hsim.
    for (int n = 1;; ++n) {
        std::string path =
            absolute(options.out + "/" + fileKind(finding.tag) + "-" + std::to_string(n) + ".hsim");
        if (!std::filesystem::exists(path))
            return path;
    }
}

// Returns at the first line that matches either form, so later reports in the same log are not
// looked at. A log that cannot be opened reads as one without a report.
std::string sanitizerLine(const std::string& log)
{
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t error = line.find("ERROR: ");
        const bool named =
            error != std::string::npos && line.find("Sanitizer", error) != std::string::npos;
        if (!named && line.find(": runtime error: ") == std::string::npos)
            continue;
        // Cuts what stands before "ERROR: ", the process number among it, which would differ from
        // run to run.
        if (named)
            line.erase(0, error);
        // The registers after the address say nothing to a reader of the header.
        for (const char* registers : {" at pc 0x", " (pc 0x"})
            if (const std::size_t at = line.find(registers); at != std::string::npos)
                line.erase(at);
        // Keeps the header comment to a readable length; the log itself still has the whole line.
        if (line.size() > 300)
            line.resize(300);
        return line;
    }
    return {};
}

void writeFinding(const FuzzOptions& options, const Finding& finding, const std::string& path,
                  const ErrorLog& log, std::size_t original, std::size_t trials,
                  std::uint64_t session)
{
    std::ostringstream script;
    script << "# host-sim fuzz found: " << shown(finding.what) << "\n";
    if (!log.report.empty())
        script << "# sanitizer: " << shown(log.report)
               << " (the report: " << std::filesystem::path(log.path).filename().string() << ")\n";
    // finding.at counts from 0, so at 2 of 5 steps gives 3. For a finding at the session's end it
    // equals steps.size(), and min() keeps that from counting one step too many.
    script << "# seed " << options.seed << ", session " << session << "; shrunk from " << original
           << " steps to " << std::min(finding.steps.size(), finding.at + 1) << " in " << trials
           << " trials\n";
    script << "# replay: " << replayCommand(options, finding, path) << "\n";
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i) {
        const FuzzStep& step = finding.steps[i];
        // A step that never ended has no outcome to expect, so the step a crash or hang happened
        // in is written as a plain line.
        const bool refused = step.ended && (step.outcome == Outcome::Refused ||
                                            step.outcome == Outcome::OutOfMemory);
        script << (refused ? "expect error " : "") << step.line << "\n";
    }
    // These unloads come after the steps and before the expectations, because what is left behind
    // can only be checked once the modules are gone.
    for (const std::string& name : finding.loaded)
        script << "unload " << name << "\n";
    for (const std::string& expect : finding.expects)
        script << expect << "\n";
    // The stream is closed before it is tested, so that a failure to flush the last bytes, as on a
    // full disk, is noticed too.
    std::ofstream file(path);
    file << script.str();
    file.close();
    if (!file)
        throw std::invalid_argument("cannot write the finding '" + path + "'");
}

ErrorLog keepErrorLog(const FuzzOptions& options, const Finding& finding, const std::string& script)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i)
        lines.push_back(finding.steps[i].line);
    // The script's name must end in the five characters ".hsim", as findingPath() makes it:
    // crash-1.hsim gives crash-1.stderr.
    const std::string log = script.substr(0, script.size() - 5) + ".stderr";
    try {
        // A replay that fails to play is no error here, since the log may hold the report all the
        // same.
        playFresh(options, fixedPlan(lines), log);
    } catch (const std::runtime_error&) {
    }
    ErrorLog kept;
    // Build A's log is looked at first and B's, with ".b" behind its name, replaces it only while
    // no report was found. Empty logs are removed; one with text but no report stays on disk,
    // though the caller is told of none.
    for (const std::string& each : {log, log + ".b"}) {
        std::error_code error;
        if (std::filesystem::exists(each, error) && std::filesystem::file_size(each, error) == 0)
            std::filesystem::remove(each, error);
        else if (kept.report.empty())
            kept = {each, sanitizerLine(each)};
    }
    return kept.report.empty() ? ErrorLog() : kept;
}

} // namespace HostSim
