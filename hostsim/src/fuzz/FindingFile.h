// A finding as the author gets it: a script named after its kind in the
// findings folder, whose header names what was found, where it came from and
// the command that replays it, with the child's standard error kept beside it
// when the module (or its sanitizer) wrote any.
#pragma once

#include "fuzz/Findings.h"
#include "fuzz/Fuzzer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace HostSim {

// The command that shows the finding in `file` again: `run` with the build
// that did wrong, or `diff` of the two builds for a difference.
std::string replayCommand(const FuzzOptions& options, const Finding& finding,
                          const std::string& file);

// Where the next finding of its kind goes: the first KIND-N.hsim not taken,
// made absolute; the folder is made. Throws std::invalid_argument when it
// cannot be.
std::string findingPath(const FuzzOptions& options, const Finding& finding);

// The line of a sanitizer's report that names what it saw ("ERROR:
// AddressSanitizer: heap-buffer-overflow on address 0x...", "file:3:5:
// runtime error: ..."), without the process number in front or the
// registers behind; empty when the log holds none.
std::string sanitizerLine(const std::string& log);

struct ErrorLog {
    std::string path;   // the log beside the script that holds the report
    std::string report; // sanitizerLine() of it; empty for none
};

// Writes the finding's script to `path`: its header, the steps (a refused
// one as `expect error`), the unloads it was missing and its expectations.
// `original` and `trials` say how it was shrunk; `session` which one it was.
// Throws std::invalid_argument when the file cannot be written.
void writeFinding(const FuzzOptions& options, const Finding& finding, const std::string& path,
                  const ErrorLog& log, std::size_t original, std::size_t trials,
                  std::uint64_t session);

// Plays the shrunk finding once more with the child's standard error kept
// beside the script (FILE.stderr), where a sanitizer's report or the
// module's own complaint goes; nothing is kept when it wrote nothing.
// Returns the log that holds a sanitizer's report (build B's for a report
// only B gave), or none.
ErrorLog keepErrorLog(const FuzzOptions& options, const Finding& finding,
                      const std::string& script);

} // namespace HostSim
