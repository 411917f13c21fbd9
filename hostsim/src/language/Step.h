// One parsed line of the host-sim command language, and how running it can
// end. The parser makes steps, the session runs them, the step runner and the
// reports read how they ended; none of these types knows the session.
#pragma once

#include "util/ExitStatus.h"
#include "util/Text.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

struct Command;

// A piece of a step's text: a view into it that also reads as a std::string
// where a handler needs one (a name to look up, a message to build).
class StepText : public std::string_view {
public:
    constexpr StepText() = default;
    constexpr StepText(std::string_view text) : std::string_view(text) {}
    operator std::string() const { return std::string(data(), size()); }
};

inline std::string operator+(std::string left, StepText right)
{
    left.append(right);
    return left;
}
inline std::string operator+(const char* left, StepText right)
{
    std::string out(left);
    out.append(right);
    return out;
}
inline std::string operator+(StepText left, const char* right)
{
    std::string out(left);
    out += right;
    return out;
}
inline std::string operator+(StepText left, const std::string& right)
{
    std::string out(left);
    out += right;
    return out;
}

// One parsed command line. The parser has checked the verb, the number of
// words, the option names and every number, so running it only meets errors
// of state (a name that does not exist yet, a command out of order).
//
// The line's number and row, its text, its words and its options live in
// one block of the script's store, which every step of the script shares with
// the file's name; a step is the store's address and the block's, and reading
// a word is a view into the block. Copies share the block; the store lives
// while any of its steps does.
class Step {
public:
    Step() = default;
    Step(const Step& other) noexcept;
    Step& operator=(const Step& other) noexcept;
    Step(Step&& other) noexcept;
    Step& operator=(Step&& other) noexcept;
    ~Step();

    // The line's number in its file (0 for a step made empty).
    int line() const;
    // The row that runs it (null for a step made empty).
    const Command* command() const;
    // The file's name, one for all the steps of a script ("" for a step made
    // empty).
    const std::string& file() const;
    // The line without its comment.
    StepText text() const;
    // The words, the verb first; options removed. A quoted word comes without
    // its quotes and escapes.
    std::size_t wordCount() const;
    StepText word(std::size_t index) const;
    // The value of option `key` (key=value; the last one written wins), or
    // nullopt when the line does not set it.
    std::optional<StepText> option(std::string_view key) const;
    // The command of `expect error ...`, or null.
    const Step* nested() const;

    // "file:line", for messages.
    std::string where() const;
    // The raw text from word `index` to the end of the line, trimmed at its
    // end.
    StepText restFrom(std::size_t index) const;
    // True for an `expect ...` line (its row is an expectation's).
    bool isExpectation() const;

    // What the parser stores for a step, and where; nothing else reads them.
    struct Block;
    class Store;

private:
    friend class StepMaker;
    Store* m_store = nullptr; // counted: one of the store's owners
    const Block* m_block = nullptr;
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
    // BadInput from an exception that is no std::exception: module code
    // threw something the host cannot name.
    bool foreign = false;
    // For a failed expectation: what was checked, expected and seen.
    std::string checked;
    std::string expected;
    std::string actual;
};

} // namespace HostSim
