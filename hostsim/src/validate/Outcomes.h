// What a validation check can come to: one row each, with the word the table
// shows, the word the JSON gives, whether it counts as a failure and the exit
// status it calls for. The validator's summary counts and its exit status are
// read from this table and nowhere else.
#pragma once

#include "util/ExitStatus.h"

#include <cstddef>
#include <string>

namespace HostSim {

enum class Verdict {
    Pass,
    Fail,
    Skip,     // what it needs did not happen: the module did not load, say
    NotRun,   // the checking process ended before it
    Crashed,  // the module crashed or ended the checking process during it
    TimedOut, // it ran past the time-out
};

// Which of the summary's counts a verdict adds to.
enum class Tally { Passed, Failed, Skipped, NotRun };

struct VerdictRow {
    Verdict verdict;
    const char* tableWord;
    const char* jsonWord;
    bool failure;
    Tally tally;
    ExitStatus status; // what the run exits with when this is the worst
};

inline constexpr VerdictRow verdictTable[] = {
    {Verdict::Pass, "pass", "pass", false, Tally::Passed, ExitStatus::Success},
    {Verdict::Fail, "FAIL", "fail", true, Tally::Failed, ExitStatus::Failed},
    {Verdict::Skip, "skip", "skip", false, Tally::Skipped, ExitStatus::Success},
    {Verdict::NotRun, "not run", "not-run", true, Tally::NotRun, ExitStatus::Failed},
    {Verdict::Crashed, "FAIL", "fail", true, Tally::Failed, ExitStatus::ModuleEnded},
    {Verdict::TimedOut, "FAIL", "fail", true, Tally::Failed, ExitStatus::ModuleEnded},
};

// Ends a failure's detail in a result report; what follows is its fix.
inline constexpr char unitSeparator = '\x1f';

inline constexpr const VerdictRow& row(Verdict verdict)
{
    return verdictTable[static_cast<std::size_t>(verdict)];
}

// What a check found: pass, fail or skip, and what it saw.
// A failure also says what to do about it, in one line; a check that leaves
// `fix` empty gets its check's advice (Causes.h).
struct Outcome {
    Verdict verdict = Verdict::Pass;
    std::string detail;
    std::string fix;
};

Outcome pass(std::string detail = {});
Outcome fail(std::string detail, std::string fix = {});
Outcome skip(std::string detail);

} // namespace HostSim
