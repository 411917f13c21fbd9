// Draws the steps of random sessions from the command table. Nothing in here
// knows a command by its meaning: a row's pattern says which words it takes,
// its keys which options, and the session (through SessionView) which names
// exist now, which numbers sit at the inputs' limits and whether the row's
// needs are met. So a row added to the table is drawn with everything else.
//
// Values that find faults are drawn more often than plain ones: the inputs'
// limits and their neighbours just inside and outside, zero and minus zero,
// negatives, the largest and smallest doubles, and text that is long, empty
// or no number at all. A step the language refuses (a NaN where the words
// take no NaN) is drawn again, so every line parses; a step the session
// cannot run (a name not made yet, a row whose needs are unmet) is drawn
// rarely, and runs as the refusal it is.
#pragma once

#include "fuzz/Random.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace HostSim {

struct Command;
class CommandTable;

// What the generator may ask of the session it draws the next step for.
class SessionView {
public:
    virtual ~SessionView() = default;
    // The names a word of a row may take now: `word` is an upper-case word of
    // a pattern (MANIPULATOR, INPUT, MODULE, ...) or an option's key in upper
    // case (INPUT for input=, AS for as=). Empty when nothing is named so now,
    // or when the word names nothing.
    virtual std::vector<std::string> namesFor(std::string_view word) const = 0;
    // True when the session has what the row needs (Command::Need).
    virtual bool meetsNeeds(const Command& row) const = 0;
    // Numbers the session's objects hold now: the inputs' limits and values,
    // the handles' distances.
    virtual std::vector<double> numbersNow() const = 0;
};

class StepGenerator {
public:
    // `table` is the command table (commandTable()); it must outlive the
    // generator.
    explicit StepGenerator(const CommandTable& table);

    // The next step's line for the session `view` shows; it parses. Some
    // draws are several steps (a gesture: hold, drags, release), given one
    // at a time.
    std::string next(Random& random, const SessionView& view);
    // How the last step given ended: a row refused again and again in the
    // same state of the session is drawn less until the state changes.
    void ran(std::string_view verb, bool refused);
    // The session's state changed (an object made or gone, a module loaded).
    void stateChanged() { m_refusals.clear(); }

    // A value of each kind, for changing a value of a step that was drawn
    // before (mutation, shrinking): a number, a whole number, a text.
    static std::string number(Random& random, const std::vector<double>& near);
    static std::string integer(Random& random);
    static std::string text(Random& random, const std::vector<double>& near);
    // `word` quoted when the language needs it to stay one word.
    static std::string quoted(std::string_view word);

private:
    std::string draw(Random& random, const SessionView& view, const Command& row);
    std::string word(Random& random, const SessionView& view, std::string_view pattern,
                     const std::vector<double>& near);

    const CommandTable& m_table;
    std::deque<std::string> m_queued;
    std::unordered_map<std::string, unsigned> m_refusals;
};

} // namespace HostSim
