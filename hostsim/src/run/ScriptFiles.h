// The steps a subcommand plays, read before anything runs, so that a typo
// costs no half-run session: script files (run, diff, view) or the default
// session.
#pragma once

#include "language/Step.h"

#include <string>
#include <utility>
#include <vector>

namespace HostSim {

// The scripts' steps, and each script's heading (the comment lines it
// begins with), read once: a pipe or a FIFO cannot be read again.
struct ReadScripts {
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> headings; // file, heading
};

// Reads `files` in order, as one session's steps. "-" is standard input, which
// can be read once. A script file is read as standard input is
// (StandardInput.h): a read that fails is an error that names the file, never
// the end of the script. Throws std::invalid_argument for a file that cannot be
// read, ParseError for the first bad line.
ReadScripts readScripts(const std::vector<std::string>& files);

// The default session's steps.
std::vector<Step> defaultSessionSteps();

} // namespace HostSim
