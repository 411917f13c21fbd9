// The validator's side of the checking process: it takes the reports the
// checking process sends (ReportChannel.h), one row a check and round, and,
// when the process ended before every check reported, blames the check it
// ended in.
#pragma once

#include "validate/Checks.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace HostSim {

struct Row {
    Verdict verdict = Verdict::NotRun;
    std::string detail;
    std::string fix; // one line of what to do, for a failure
    bool begun = false;
    bool reported = false;
};

struct RoundResult {
    unsigned kind = UnknownKind;
    std::vector<Row> rows = std::vector<Row>(checks().size());
};

// How the checking process's run ended, as the validator saw it.
struct Ending {
    enum Kind { Exited, TimedOut, Garbage } kind = Exited;
    int status = 0;      // the wait status
    std::string message; // for TimedOut and Garbage
};

// Reads the reports of `child` from `fd` into `rounds` until the child ended,
// the channel carried something that is not a report, or a check ran past the
// time-out; the child is reaped, and killed with its group unless it exited.
Ending collect(pid_t child, int fd, const std::string& nonce, double timeoutSeconds,
               std::vector<RoundResult>& rounds);

// The rows a round lists: those of its kind, or, while the kind is not known,
// those every kind runs.
bool listed(const Check& check, const RoundResult& round);

// Gives the blame to the first check without a report, whatever the child's
// exit status: it fails with what happened, and the checks after it did not
// run. Returns false when every check reported.
bool blame(const Ending& ending, std::vector<RoundResult>& rounds);

// What an ending says when every check had reported: empty for a clean exit.
std::string afterTheLastReport(const Ending& ending);

} // namespace HostSim
