// The host-sim command language: one command a line, `#` starts a comment
// (at the start of a word, so names such as input#1 stay whole), words are
// separated by blanks and may be double-quoted. Scripts, the default session
// and the interactive prompt all speak it; `help` lists the commands.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostSim {

class Session;
struct Command;

// One parsed command line. The parser has checked the verb, the number of
// words, the option names and every number, so running it only meets errors
// of state (a name that does not exist yet, a command out of order).
struct Step {
    std::string file;
    int line = 0;
    std::string text;                           // the line without its comment
    std::vector<std::string> words;             // the verb first; options removed
    std::vector<std::size_t> offsets;           // where each word starts in `text`
    std::map<std::string, std::string> options; // key=value words
    std::shared_ptr<const Step> nested;         // the command of `expect error ...`
    const Command* command = nullptr;           // the row that runs it

    // "file:line", for messages.
    std::string where() const;
    // The raw text from word `index` to the end of the line, trimmed.
    std::string restFrom(std::size_t index) const;
};

// A line that does not parse; what() starts with "file:line: ".
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one line; nullopt for a blank or comment line.
std::optional<Step> parseLine(const std::string& line, const std::string& file, int number);
// Parses a whole script; the first bad line throws ParseError.
std::vector<Step> parseScript(std::istream& in, const std::string& file);

// Runs the steps in order. A failed expect is reported (file:line) and the
// script goes on; any other error is reported and stops it. Returns the exit
// status: 0 all passed, 1 an expect failed, 2 a step could not run.
int runSteps(Session& session, const std::vector<Step>& steps);

// The command reference shown by `help` and the README.
std::string helpText();

// The session played when host-sim runs without arguments.
extern const char* const defaultSessionScript;

} // namespace HostSim
