#include "record/Builds.h"

#include "language/Step.h"
#include "util/FileChecks.h"
#include "util/ShellWords.h"

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string absolute(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// A word a build line can hold and give back as it was.
bool plainWord(const std::string& word)
{
    return !word.empty() && std::none_of(word.begin(), word.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '`' || c == 0x7f;
    });
}

std::string roleText(const std::string& role)
{
    return role == "module"      ? std::string("the module")
           : role == "companion" ? std::string("the companion")
                                 : "the companion " + role;
}

const std::string headingStart = "# Recorded by host-sim:";
const std::string commandStart = "# Replay it with `";
const std::string buildStart = "# build ";

} // namespace

std::vector<Build> sessionBuilds(const Session::Options& options)
{
    std::vector<Build> builds;
    builds.push_back({"module", fileNameOf(options.modulePath), buildIdOf(options.modulePath),
                      options.modulePath});
    for (const auto& [name, path] : options.companionPaths)
        builds.push_back({name, fileNameOf(path), buildIdOf(path), path});
    return builds;
}

std::vector<std::string> replayCommand(const GivenBuilds& given)
{
    std::vector<std::string> words{"host-sim"};
    if (!given.module.empty()) {
        words.emplace_back("--module");
        words.push_back(absolute(given.module));
    }
    for (const auto& [name, path] : given.companions) {
        words.emplace_back("--companion");
        words.push_back((name == "companion" ? std::string() : name + "=") + absolute(path));
    }
    words.emplace_back("run");
    words.emplace_back("FILE");
    return words;
}

std::string recordingHeading(const std::vector<Build>& builds,
                             const std::vector<std::string>& command)
{
    // Each word quoted for the shell, so that the command pastes as it stands
    // and a path with a line break cannot end the comment it stands in.
    const std::string joined = shellCommand(command);
    std::string out =
        headingStart + " each step as it was typed, then what it did.\n" + commandStart + joined +
        "` (FILE: this recording).\n"
        "# Another build of a library of the same file name replays too (--module PATH,\n"
        "# --companion NAME=PATH); the builds it ran against, by file name and build id:\n";
    for (const Build& build : builds) {
        if (!plainWord(build.role) || !plainWord(build.file)) {
            out += "# (a build whose name holds a blank or a control character is not named)\n";
            continue;
        }
        out += buildStart +
               (build.role == "module" ? std::string("module ") : std::string("companion ")) +
               (build.role == "module" || build.role == "companion" ? std::string()
                                                                    : "as=" + build.role + " ") +
               build.file + " " + (build.buildId.empty() ? std::string("none") : build.buildId) +
               "\n";
    }
    return out;
}

RecordedHeading readRecordedHeading(std::istream& in)
{
    RecordedHeading heading;
    std::string line;
    if (!std::getline(in, line) || line.rfind(headingStart, 0) != 0)
        return heading;
    // The heading is the comment block the recording begins with.
    while (std::getline(in, line) && line.rfind('#', 0) == 0) {
        if (line.rfind(commandStart, 0) == 0) {
            // The last backquote closes it: one inside a quoted word does not.
            const std::size_t end = line.rfind('`');
            if (end != std::string::npos)
                heading.command = line.substr(commandStart.size(), end - commandStart.size());
            continue;
        }
        if (line.rfind(buildStart, 0) != 0)
            continue;
        std::istringstream words(line.substr(buildStart.size()));
        std::string kind, first, second, third;
        words >> kind >> first >> second >> third;
        Build build;
        if (kind == "module" && !second.empty() && third.empty()) {
            build = {"module", first, second, {}};
        } else if (kind == "companion" && first.rfind("as=", 0) != 0 && !second.empty() &&
                   third.empty()) {
            build = {"companion", first, second, {}};
        } else if (kind == "companion" && first.rfind("as=", 0) == 0 && first.size() > 3 &&
                   !third.empty()) {
            build = {first.substr(3), second, third, {}};
        } else {
            continue;
        }
        if (build.buildId == "none")
            build.buildId.clear();
        heading.builds.push_back(std::move(build));
    }
    return heading;
}

std::vector<std::string> checkReplayBuilds(const std::string& file, const RecordedHeading& recorded,
                                           const std::vector<Step>& steps,
                                           const std::vector<Build>& now)
{
    // The roles the steps load by name alone; a path in the step names its
    // library itself.
    std::vector<std::string> byName;
    for (const Step& step : steps) {
        if (step.file() != file || step.wordCount() != 2 || step.word(0) != "load")
            continue;
        const std::string kind = step.word(1);
        const auto as = step.option("as");
        byName.push_back(kind == "module" ? kind
                         : as             ? std::string(*as)
                                          : std::string("companion"));
    }
    std::string command = recorded.command;
    if (const std::string placeholder = " FILE";
        command.size() >= placeholder.size() &&
        command.compare(command.size() - placeholder.size(), placeholder.size(), placeholder) == 0)
        command.replace(command.size() - placeholder.size(), placeholder.size(),
                        " " + shellWord(file));
    const std::string use = command.empty() ? std::string() : ": replay it with `" + command + "`";
    std::vector<std::string> notes;
    for (const Build& then : recorded.builds) {
        if (std::find(byName.begin(), byName.end(), then.role) == byName.end())
            continue;
        const auto here = std::find_if(now.begin(), now.end(),
                                       [&](const Build& build) { return build.role == then.role; });
        if (here == now.end())
            throw std::invalid_argument("'" + file + "' was recorded against " + then.file +
                                        " as " + roleText(then.role) +
                                        ", which this run does not have" + use);
        if (here->file != then.file)
            throw std::invalid_argument("'" + file + "' was recorded against " + then.file +
                                        " as " + roleText(then.role) + ", not " + here->file +
                                        ", which is another library" + use + " (another build of " +
                                        then.file + " replays too)");
        if (here->buildId != then.buildId)
            notes.push_back("'" + file + "' was replayed against another build of " + then.file +
                            " (" + roleText(then.role) + ") than it was recorded with: build id " +
                            (then.buildId.empty() ? std::string("none") : then.buildId) +
                            " then, " +
                            (here->buildId.empty() ? std::string("none") : here->buildId) + " now");
    }
    return notes;
}

} // namespace HostSim
