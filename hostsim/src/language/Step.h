// One parsed line of the host-sim command language, and how running it can
// end. The parser makes steps, the session runs them, the step runner and the
// reports read how they ended; none of these types knows the session.
#pragma once

#include "util/ExitStatus.h"
#include "util/Text.h"

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostSim {

struct Command;

// One parsed command line. The parser has checked the verb, the number of
// words, the option names and every number, so running it only meets errors
// of state (a name that does not exist yet, a command out of order).
struct Step {
    std::shared_ptr<const std::string> file; // the file's name, one for all its steps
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
    // True for an `expect ...` line (its row is an expectation's).
    bool isExpectation() const;
};

// A line that does not parse; what() starts with "file:line: ". Control
// characters in the message are shown escaped (a NUL byte no longer cuts it).
class ParseError : public std::runtime_error {
public:
    explicit ParseError(const std::string& message) : std::runtime_error(shown(message)) {}
};

// A step that cannot run in the session's state (a name not made yet, a
// command out of order). The message says what to do instead.
class StepError : public std::runtime_error {
public:
    explicit StepError(const std::string& message) : std::runtime_error(shown(message)) {}
};

// An `expect` whose check does not hold. Besides the message it says, for the
// report of a replay, what was checked ("distance manipulator#1"), what the
// script expected and what was seen; these are empty when a check has nothing
// to set side by side.
class ExpectFailure : public std::runtime_error {
public:
    explicit ExpectFailure(const std::string& message, std::string checkedText = {},
                           std::string expectedText = {}, std::string actualText = {})
        : std::runtime_error(shown(message)), checked(std::move(checkedText)),
          expected(std::move(expectedText)), actual(std::move(actualText))
    {}
    std::string checked;
    std::string expected;
    std::string actual;
};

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

} // namespace HostSim
