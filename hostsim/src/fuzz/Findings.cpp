/*
 * Decides whether a played session shows a fault and describes it as one finding. The checks run
 * in a fixed order and the first hit wins: build A's steps, its child's ending and its leftovers,
 * then the differences between the builds, then build B judged like A. Each finding gets a tag
 * that identifies its kind, a sentence for the reader, and the expectations a script can check on
 * replay. The checks only read the recorded sessions.
 */
#include "fuzz/Findings.h"

#include "child/Endings.h"
#include "diff/Frames.h"
#include "util/Text.h"

#include <algorithm>
#include <stdexcept>

namespace HostSim {

namespace {

// Positions count from 0 and the text from 1, so at 2 reads "during step 3". A position past the
// last step stands for the session's end.
std::string stepText(const std::vector<FuzzStep>& steps, std::size_t at)
{
    if (at >= steps.size())
        return "at the session's end";
    return "during step " + std::to_string(at + 1) + " (" + shown(steps[at].line) + ")";
}

// Names the leftovers the parent saw.
std::optional<Finding> leftovers(const PlayedSession& played)
{
    // Set before the checks, because a leftover belongs to no step: the position is one past the
    // last, and the modules still loaded are handed on so that the script can unload them first.
    Finding finding;
    finding.at = played.steps.size();
    finding.steps = played.steps;
    finding.loaded = played.end.loaded;
    // One kind of leftover is reported for a session, the first in this order; a session that left
    // both threads and registrations counts as "left threads".
    if (played.threadsLeft > 0) {
        finding.tag = "left threads";
        finding.what = "the modules left " + std::to_string(played.threadsLeft) +
                       " thread(s) running after they were unloaded";
        finding.expects.push_back("expect threads 0");
    } else if (played.processesLeft > 0) {
        // Unlike the other leftovers this one gets no expectation, so its script carries only the
        // steps and the unloads.
        finding.tag = "left processes";
        finding.what = "the modules left " + std::to_string(played.processesLeft) +
                       " process(es) running after they were unloaded";
    } else if (!played.stillMapped.empty()) {
        finding.tag = "left mapped";
        finding.what = "the library of " + played.stillMapped.front() +
                       " is still mapped after it was unloaded";
        for (const std::string& name : played.stillMapped)
            finding.expects.push_back("expect mapped " + name + " no");
    } else if (const auto& left = played.end.registrationsLeft; !left.empty()) {
        finding.tag = "left registrations";
        finding.what = "the modules left " + std::to_string(left.size()) +
                       " interface registration(s) in the host's register after they were "
                       "unloaded: " +
                       join(left, ", ");
        // The total after the unloads minus what was added gives the count a session without
        // leftovers would show: 12 registered with 2 left over expects 10.
        finding.expects.push_back("expect registrations " +
                                  std::to_string(played.end.registered - left.size()));
    } else {
        return std::nullopt;
    }
    return finding;
}

// The parent's verdict on one build's session.
std::optional<Finding> judge(const PlayedSession& played)
{
    // Goes through the steps first, so a broken law or a foreign exception is reported ahead of a
    // crash later in the same session.
    for (std::size_t i = 0; i < played.steps.size(); ++i) {
        const FuzzStep& step = played.steps[i];
        // A step that never ended has no outcome to judge; it is dealt with below, through the
        // child's ending.
        if (!step.ended || (step.outcome != Outcome::Foreign && step.laws.empty()))
            continue;
        Finding finding;
        finding.at = i;
        finding.steps.assign(played.steps.begin(), played.steps.begin() + i + 1);
        if (step.outcome == Outcome::Foreign) {
            finding.tag = "foreign exception";
            finding.what = "an exception that is no std::exception escaped to the host " +
                           stepText(played.steps, i);
            return finding;
        }
        const FuzzStep::Law& law = step.laws.front();
        // The tag keeps the law's text up to its first space, looked for from the third character
        // on, so that two breaks of one law with different details count as the same finding.
        // Without such a space the whole text is kept.
        finding.tag = "law " + law.what.substr(0, law.what.find(' ', 2));
        finding.what =
            "a law of the host contract broke " + stepText(played.steps, i) + ": " + law.what;
        // The first broken law names the finding, but the expectations of each law the step broke
        // are kept.
        for (const FuzzStep::Law& each : step.laws)
            finding.expects.insert(finding.expects.end(), each.expects.begin(), each.expects.end());
        return finding;
    }
    if (played.ending) {
        const ChildEnding& ending = *played.ending;
        Finding finding;
        finding.steps = played.steps;
        std::size_t at = played.steps.size();
        // If the last step was begun but not ended, the child went down in it: with 3 steps and
        // the third open, at is 2. If they all ended, it went down at the session's end and at
        // stays 3.
        if (!played.steps.empty() && !played.steps.back().ended)
            at = played.steps.size() - 1;
        finding.at = at;
        finding.hang = ending.kind == ChildEnding::TimedOut;
        switch (ending.kind) {
        case ChildEnding::Signalled:
            finding.tag = "crash " + signalText(ending.signal, false);
            break;
        case ChildEnding::TimedOut:
            finding.tag = "hang";
            break;
        case ChildEnding::Exited:
            finding.tag = "exit";
            break;
        default:
            finding.tag = "channel";
            break;
        }
        finding.what = describeSessionEnding(ending, stepText(played.steps, at));
        if (at == played.steps.size())
            finding.loaded = played.end.loaded;
        return finding;
    }
    // Leftovers are judged only once the session's end was reported, since before that the modules
    // have not been unloaded.
    if (played.ended)
        return leftovers(played);
    return std::nullopt;
}

std::string journalLine(const std::vector<std::string>& events)
{
    return events.empty() ? std::string("nothing") : join(events, "; ");
}

// The first step whose outcome, journal or facts differ between A and B.
std::optional<Finding> compare(const PlayedSession& a, const PlayedSession& b)
{
    // One comparison serves the whole loop and each step is fed to it in order. The loop returns
    // at the first difference, so the front entry belongs to step i.
    StepComparison comparison;
    ObservationFrame read;
    const std::size_t steps = std::min(a.steps.size(), b.steps.size());
    for (std::size_t i = 0; i < steps; ++i) {
        // Past a step that one side did not finish there is nothing left to compare; judge() deals
        // with the ending on either side.
        if (!a.steps[i].ended || !b.steps[i].ended)
            break;
        const std::string& frameA = a.steps[i].observation;
        const std::string& frameB = b.steps[i].observation;
        if (!readObservationFrame(frameA, read) || !readObservationFrame(frameB, read))
            break;
        comparison.compare(i, frameA, frameB, nullptr);
        if (comparison.differences().empty())
            continue;
        const Difference& difference = comparison.differences().front();
        Finding finding;
        finding.tag = "difference";
        finding.difference = true;
        finding.at = i;
        finding.steps.assign(a.steps.begin(), a.steps.begin() + i + 1);
        std::string what;
        if (difference.outcome)
            what = "A " + std::string(difference.failed[0] ? "refused it" : "ran it") + ", B " +
                   (difference.failed[1] ? "refused it" : "ran it");
        if (difference.journal) {
            what += (what.empty() ? "" : "; ") + std::string("journal A: ") +
                    journalLine(difference.events[0]) + ", B: " + journalLine(difference.events[1]);
            // The expectations record what A did, which makes A the reference and B the build that
            // strays from it.
            finding.expects.push_back("expect journal is " + journalLine(difference.events[0]));
        }
        for (const auto& [key, valueA, valueB] : difference.facts) {
            what += (what.empty() ? "" : "; ") + key +
                    " A: " + (valueA.empty() ? "(none)" : valueA) +
                    ", B: " + (valueB.empty() ? "(none)" : valueB);
            // A fact that only B reported has no value of A's to expect, so it appears in the
            // sentence alone.
            if (!valueA.empty())
                finding.expects.push_back("expect " + key + " " + valueA);
        }
        finding.what = "the two builds differ " + stepText(a.steps, i) + ": " + what;
        return finding;
    }
    return std::nullopt;
}

} // namespace

std::optional<Finding> judgeAll(const std::vector<PlayedSession>& sides)
{
    // Both sides are checked for this before any verdict, because a session host-sim could not
    // play says nothing about the modules. sides must hold at least one entry.
    for (const PlayedSession& side : sides)
        if (!side.broken.empty())
            throw std::runtime_error("host-sim could not play a session: " + side.broken);
    if (auto finding = judge(sides[0]))
        return finding;
    if (sides.size() > 1) {
        // What B did differently says most; then what only B did wrong.
        if (auto finding = compare(sides[0], sides[1]))
            return finding;
        if (auto finding = judge(sides[1])) {
            // The mark goes on the tag as well as the sentence: it keeps B's faults apart from
            // A's, and replayCommand() reads it to load the second build.
            finding->what = "build B: " + finding->what;
            finding->tag = "B " + finding->tag;
            return finding;
        }
    }
    return std::nullopt;
}

} // namespace HostSim
