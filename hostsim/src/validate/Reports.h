// The validator's side of the checking process: it takes the reports the
// checking process sends (CheckingChild.h), one row a check and round, looks
// at the process itself in /proc where a check says what it can see there,
// and, when the process ended before every check reported, blames the check
// it ended in.
#pragma once

#include "child/ChildProcess.h"
#include "validate/Checks.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace HostSim {

struct Row {
    Verdict verdict = Verdict::NotRun;
    std::string detail;
    std::string fix; // one line of what to do, for a failure
    bool begun = false;
    bool reported = false;
    std::optional<Look> look; // what the validator saw as it began
};

struct RoundResult {
    unsigned kind = UnknownKind;
    std::vector<Row> rows = std::vector<Row>(checks().size());
};

class CheckReports : public ChildListener {
public:
    // `resolvedModule` is the module's file as /proc/<pid>/maps names it; a
    // look waits at most `timeoutSeconds` for the process to stop.
    CheckReports(std::vector<RoundResult>& rounds, std::string resolvedModule,
                 double timeoutSeconds)
        : m_rounds(rounds), m_module(std::move(resolvedModule)), m_timeoutSeconds(timeoutSeconds)
    {}

    void started(pid_t pid) override { m_child = pid; }
    bool take(const std::string& payload) override;

    // Turns every pass or skip that what the validator saw contradicts into
    // a failure with what it saw.
    void verify();

private:
    bool apply(const std::string& payload);
    Look look() const;
    bool waitForTheStop() const;

    std::vector<RoundResult>& m_rounds;
    std::string m_module;
    double m_timeoutSeconds;
    pid_t m_child = 0;
};

// The rows a round lists: those of its kind, or, while the kind is not known,
// those every kind runs.
bool listed(const Check& check, const RoundResult& round);

// Gives the blame to the first check without a report, whatever the child's
// exit status: it fails with what happened, and the checks after it did not
// run. Returns false when every check reported.
bool blame(const ChildEnding& ending, std::vector<RoundResult>& rounds);

// What an ending says when every check had reported: empty for a clean exit.
std::string afterTheLastReport(const ChildEnding& ending);

// The verdict an ending gives the check it happened in.
Verdict verdictOf(const ChildEnding& ending);

} // namespace HostSim
