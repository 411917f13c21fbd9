// The host-sim command language: one command a line, `#` starts a comment
// (at the start of a word, so names such as input#1 stay whole), words are
// separated by blanks and may be double-quoted. Scripts, the default session
// and the interactive prompt all speak it; `help` lists the commands.
#pragma once

#include "run/Supervisor.h"
#include "util/ExitStatus.h"
#include "util/Text.h"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostSim {

class Recorder;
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

// A line that does not parse; what() starts with "file:line: ". Control
// characters in the message are shown escaped (a NUL byte no longer cuts it).
class ParseError : public std::runtime_error {
public:
    explicit ParseError(const std::string& message) : std::runtime_error(shown(message)) {}
};

// The longest line a script may have, in bytes.
inline constexpr std::size_t maximumLineLength = 1 << 20;

// Reads line `number` of `file`, of at most maximumLineLength bytes, without
// its newline; false at the end of the input. A longer line (an endless one
// from a device or a pipe, say) throws ParseError once the limit is reached,
// without reading on to its end.
bool readLine(std::istream& in, std::string& line, const std::string& file, int number);

// Parses one line; nullopt for a blank or comment line.
std::optional<Step> parseLine(const std::string& line, const std::string& file, int number);
// Parses a whole script; the first bad line throws ParseError.
std::vector<Step> parseScript(std::istream& in, const std::string& file);

// How a step ended: Success, Failed for an expect that does not hold,
// BadInput for a step that cannot run (whatever the module threw,
// std::exception or not), OutOfMemory.
struct Played {
    ExitStatus status = ExitStatus::Success;
    std::string message; // what went wrong, control characters shown
    // For a failed expectation: what was checked, expected and seen.
    std::string checked;
    std::string expected;
    std::string actual;
};

// Runs one step and says how it ended; reports nothing itself.
Played playStep(Session& session, const Step& step);

// Runs one step and reports on standard error how it failed, if it did
// ("file:line: expect failed: ...", "file:line: error: ..."). With a channel,
// the supervisor hears where the step begins and ends; with a recorder, the
// step is recorded with what it did.
Played runStep(Session& session, const Step& step, StepChannel* channel = nullptr,
               Recorder* recorder = nullptr);

// Runs the steps in order. A failed expect is reported and the script goes
// on; any other failure is reported and stops it. When an expectation failed,
// the steps whose expectations did not hold are listed at the end, expected
// and actual side by side. Returns the exit status (ExitStatus.h): 0 all
// held, 1 an expect failed, 2 a step could not run, 4 out of memory.
int runSteps(Session& session, const std::vector<Step>& steps, StepChannel* channel = nullptr,
             Recorder* recorder = nullptr);

// The command reference `help` shows: every command and expectation with no
// topic, the expectations for {"expect"}, one row for {"drag"} or {"expect",
// "value"}. Throws StepError for a topic that is no command, suggesting the
// nearest one.
std::string helpText(const std::vector<std::string>& topic = {});

// The session played when host-sim runs without arguments.
extern const char* const defaultSessionScript;

} // namespace HostSim
