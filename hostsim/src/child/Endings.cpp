/*
 * Turns a ChildEnding into the words a user reads, keeping no state between calls. Two functions
 * switch on the ending's kind: describeEnding builds its text around a subject,
 * describeSessionEnding around the moment it happened. Both go through signalText and hungAfter,
 * so a crash or a time-out reads alike in either. The thread list and its advice are separate
 * strings, which superviseSession appends to the session's line.
 */
#include "child/Endings.h"

#include "util/HostSimFailure.h"
#include "util/Numbers.h"
#include "util/Text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace HostSim {

namespace {

// Holds no "hung", so each caller can put its own words in front. superviseSession spells out the
// same phrase for its cut reason; a change here has to be made there too.
std::string hungAfter(const ChildEnding& ending)
{
    return "no end after " + formatNumber(ending.timeoutSeconds) + " s (--timeout)";
}

} // namespace

std::string signalText(int signal, bool coreDumped)
{
    // Gives the name without "SIG", or null for a number it has no name for, which then reads
    // "SIG?".
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    return std::string("SIG") + (abbreviation ? abbreviation : "?") + " (" +
           (description ? description : "unknown signal") + (coreDumped ? ", core dumped" : "") +
           ")";
}

std::string threadsLeftRunningFix()
{
    // The std::string is needed: joinThreadsAdvice and the literal are both plain pointers, which
    // + can't join.
    return std::string(joinThreadsAdvice) +
           "; a static destructor that destroys what a running thread waits on (a condition "
           "variable, a mutex) hangs the unload";
}

std::string hungThreadsText(const ChildEnding& ending)
{
    // superviseSession takes an empty result as the sign to leave out the advice as well.
    if (ending.kind != ChildEnding::TimedOut || ending.hungThreads.empty())
        return {};
    // A module that starts a thread per event may leave thousands.
    constexpr std::size_t named = 10;
    const std::size_t count = ending.hungThreads.size();
    // Copies only what will be named, and min keeps the end within a shorter list. Of 12 threads,
    // ten are named and " and 2 more" follows; of exactly 10, nothing follows.
    const std::vector<ThreadInfo> first(ending.hungThreads.begin(),
                                        ending.hungThreads.begin() +
                                            static_cast<std::ptrdiff_t>(std::min(count, named)));
    return "threads the module started, running when it hung: " +
           shown(describeNewThreads({}, first)) +
           (count > named ? " and " + std::to_string(count - named) + " more" : std::string());
}

std::string hostSimFailedText(const ChildEnding& ending)
{
    return "host-sim itself failed: " + failedCallText(ending.failedCall, ending.failedError);
}

std::string describeEnding(const ChildEnding& ending, const std::string& subject)
{
    // Exited leaves the switch for the return below it, as would a kind without a case.
    switch (ending.kind) {
    case ChildEnding::Signalled:
        return "crashed: " + signalText(ending.signal, ending.coreDumped);
    case ChildEnding::TimedOut:
        return "hung: " + hungAfter(ending);
    case ChildEnding::Garbage:
        return subject +
               " wrote something that is not a report on the report channel: " + ending.garbage;
    case ChildEnding::CutOff:
        return "the report channel was closed or replaced";
    case ChildEnding::HostSimFailed:
        return hostSimFailedText(ending);
    case ChildEnding::Exited:
        break;
    }
    return subject + " exited with status " + std::to_string(ending.status);
}

std::string describeSessionEnding(const ChildEnding& ending, const std::string& during)
{
    switch (ending.kind) {
    case ChildEnding::Signalled:
        return "the module crashed " + during + ": " + signalText(ending.signal, ending.coreDumped);
    case ChildEnding::TimedOut:
        return "the module hung " + during + ": " + hungAfter(ending) + "; the session was stopped";
    case ChildEnding::Garbage:
        return "the module wrote something that is not a report on the report channel " + during +
               ": " + ending.garbage + "; the session was stopped";
    case ChildEnding::CutOff:
        return "the report channel was closed or replaced " + during + "; the session was stopped";
    case ChildEnding::HostSimFailed:
        // Repeats the wording of hostSimFailedText, because `during` has to stand in the middle of
        // it.
        return "host-sim itself failed " + during + ": " +
               failedCallText(ending.failedCall, ending.failedError) + "; the session was stopped";
    case ChildEnding::Exited:
        break;
    }
    return "the module ended the process " + during + " with exit status " +
           std::to_string(ending.status);
}

} // namespace HostSim
