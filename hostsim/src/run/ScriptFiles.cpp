/*
 * Parses script files, standard input or the built-in default session into steps through the one
 * command table, without running any of them. readScripts takes its files in the order given and
 * gathers their steps in a single list. A file that cannot be read or parsed throws out of the
 * loop, so the caller gets every script's steps or none.
 */
#include "run/ScriptFiles.h"

#include "language/DefaultSession.h"
#include "language/Parser.h"
#include "session/CommandTable.h"
#include "util/FileChecks.h"
#include "util/StandardInput.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace HostSim {

namespace {

// True when `path` is this process's standard input (/dev/stdin, say).
bool isStandardInput(const std::string& path)
{
    struct stat named {
    }, input{};
    // The same device and inode mean the same file under another name. If either call fails the
    // answer is no, and the error just lacks its hint.
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

std::vector<Step> readScriptFile(const std::string& file, std::string& heading)
{
    if (std::string problem = scriptProblem(file); !problem.empty()) {
        if (isStandardInput(file))
            problem += " (host-sim run - reads standard input, whatever it is)";
        throw std::invalid_argument("cannot read script '" + file + "': " + problem);
    }
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw std::invalid_argument("cannot read script '" + file + "': " + std::strerror(errno));
    // The buffer reads through the descriptor that fd owns, so fd is declared first and closed
    // last.
    WaitingInput buffer(fd.get(), "script '" + file + "'");
    std::istream in(&buffer);
    return parseScript(commandTable(), in, file, &heading);
}

} // namespace

ReadScripts readScripts(const std::vector<std::string>& files)
{
    ReadScripts read;
    bool stdinRead = false;
    for (const std::string& file : files) {
        std::vector<Step> parsed;
        std::string heading;
        if (file == "-") {
            if (stdinRead)
                throw std::invalid_argument("standard input (-) can be read only once");
            stdinRead = true;
            parsed = parseScript(commandTable(), std::cin, "-", &heading);
        } else {
            parsed = readScriptFile(file, heading);
        }
        // A script that yields no steps still gets its entry here, and a file named twice gets
        // two.
        read.headings.emplace_back(file, std::move(heading));
        if (read.steps.empty())
            read.steps = std::move(parsed);
        else
            read.steps.insert(read.steps.end(), std::make_move_iterator(parsed.begin()),
                              std::make_move_iterator(parsed.end()));
    }
    return read;
}

std::vector<Step> defaultSessionSteps()
{
    std::istringstream script(defaultSessionScript);
    return parseScript(commandTable(), script, "default-session");
}

} // namespace HostSim
