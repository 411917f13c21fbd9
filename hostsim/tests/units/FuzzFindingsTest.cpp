// The fuzzer's verdicts and the scripts it hands back: the parent names what
// a session did wrong (a broken law or a foreign exception in the step it
// happened, the child's ending, what the unload left, where two builds part)
// in a fixed order, so that the same fault is the same finding; the replay
// command names the build that did wrong; a sanitizer's line is cut to what
// a reader needs.
#include "fuzz/FindingFile.h"
#include "fuzz/Findings.h"

#include "diff/Frames.h"
#include "report/Presenter.h"
#include "session/Facts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace HostSim {
namespace {

// Sets `ended` because the judge takes a step's laws and its observation into account just when
// the step ended; `begun` makes the other sort. The outcome defaults to `Ran`, so a case names one
// just when the step was refused or ran out of memory.
FuzzStep ran(std::string line, Outcome outcome = Outcome::Ran)
{
    FuzzStep step;
    step.line = std::move(line);
    step.ended = true;
    step.outcome = outcome;
    return step;
}

// Leaves `ended` as a new FuzzStep has it, which the cases below count on being false: this is the
// step the child was in when it died or was stopped.
FuzzStep begun(std::string line)
{
    FuzzStep step;
    step.line = std::move(line);
    return step;
}

// Takes the step by value and hands it back, so that a case can wrap `ran(...)` in one expression.
FuzzStep withLaws(FuzzStep step, std::vector<FuzzStep::Law> laws)
{
    step.laws = std::move(laws);
    return step;
}

// Three steps ended and the session with them, nothing left behind.
PlayedSession cleanSession()
{
    PlayedSession played;
    played.steps = {ran("load module"), ran("command interactive"), ran("input radius")};
    played.ended = true;
    // A finding made after the last step copies this list into `loaded`, the unloads its script
    // needs.
    played.end.loaded = {"module"};
    // The "registrations left" case counts from this number: 3 registered less the 2 left gives
    // its "expect registrations 1".
    played.end.registered = 3;
    return played;
}

ChildEnding endingOf(ChildEnding::Kind kind)
{
    ChildEnding ending;
    ending.kind = kind;
    // The signal and the exit status are set just for the kind they belong to and are 0 otherwise;
    // the time-out and the garbage are filled in for every kind. The garbage carries its own
    // quotes, which turn up unchanged in the expected text.
    ending.signal = kind == ChildEnding::Signalled ? SIGSEGV : 0;
    ending.status = kind == ChildEnding::Exited ? 1 : 0;
    ending.timeoutSeconds = 10;
    ending.garbage = "\"junk\"";
    return ending;
}

// A session whose child ended as `kind`, in its third step (which never
// ended) or, with `inStep` false, after the session's last step.
PlayedSession endedBy(ChildEnding::Kind kind, bool inStep)
{
    PlayedSession played;
    played.steps = {ran("load module"), ran("command interactive")};
    played.steps.push_back(inStep ? begun("drag manipulator#1 0") : ran("drag manipulator#1 0"));
    // Both modules are listed whatever `inStep` is, but a finding takes them over just when the
    // process ended after the last step. The exit case therefore expects both unloads, while a
    // crash in step 3 expects none: its script stops at that step.
    played.end.loaded = {"module", "readout"};
    played.ending = endingOf(kind);
    return played;
}

// The finding's tag keeps the opening words, "law a drag", and drops the objects and numbers; its
// text quotes the whole sentence.
const std::string drag = "a drag of manipulator#1 to 0 must leave it and input#1 at 0.5";

// One judged session and the finding it must give. The constructor's defaults let a case stop at
// the last thing it has to say, so an omitted list means that the finding's list must be empty,
// whereas an omitted `line` means that the text is not checked.
struct Verdict {
    Verdict(const char* caseName, PlayedSession session, std::string findingTag,
            std::size_t step = 0, std::size_t kept = 0, std::string line = {},
            std::vector<std::string> expected = {}, std::vector<std::string> unloads = {})
        : name(caseName), played(std::move(session)), tag(std::move(findingTag)), at(step),
          stepsKept(kept), what(std::move(line)), expects(std::move(expected)),
          loaded(std::move(unloads))
    {}
    const char* name;
    PlayedSession played;
    // What the finding must be; an empty tag for none.
    std::string tag;
    // Counted from 0, while the texts count from 1: `at` 2 reads "step 3". A fault found after the
    // session has `at` equal to the number of steps, so the clean session's three steps give 3.
    std::size_t at;
    // A fault in a step keeps that step and those before it, `at` + 1 in all; a fault after the
    // session keeps all its steps, which is `at` itself.
    std::size_t stepsKept;
    std::string what; // empty: not compared
    std::vector<std::string> expects;
    std::vector<std::string> loaded;
    // Not a constructor parameter, since just one case sets it; that case is built first and then
    // moved into the list.
    bool hang = false;
};

std::vector<Verdict> oneBuildVerdicts()
{
    std::vector<Verdict> cases;
    cases.push_back({"a clean session", cleanSession(), ""});
    {
        PlayedSession unfinished = cleanSession();
        // With no child's ending set either, there is nothing to hold against the module, so a
        // session that merely stopped gives no finding.
        unfinished.ended = false;
        cases.push_back({"a session cut short by host-sim, without an ending", unfinished, ""});
    }
    {
        // Two laws broken in one step: one finding, named by the first, with
        // the expectations of both.
        PlayedSession played = cleanSession();
        // Pushed behind the three clean steps, so it has index 3 and the text calls it step 4. The
        // two laws' expectations are joined in the order of the laws.
        played.steps.push_back(withLaws(ran("drag manipulator#1 0"),
                                        {{drag, {"expect value input#1 0.5"}},
                                         {"a value change of input#1 to 3 must move manipulator#1",
                                          {"expect distance manipulator#1 3"}}}));
        // There to be cut off: five steps go in and four are kept, since nothing after the broken
        // law is needed to show it.
        played.steps.push_back(ran("end command"));
        cases.push_back(
            {"a broken law, in the step it broke in",
             played,
             "law a drag",
             3,
             4,
             "a law of the host contract broke during step 4 (drag manipulator#1 0): " + drag,
             {"expect value input#1 0.5", "expect distance manipulator#1 3"}});
    }
    {
        // The foreign exception comes first, however the session ended.
        PlayedSession played = endedBy(ChildEnding::Signalled, true);
        // Three faults compete here: the exception and a broken law in step 2, and the crash in
        // step 3. The exception wins, and the finding carries no expectations, so the law's
        // "expect value" line must not slip in.
        played.steps[1].outcome = Outcome::Foreign;
        played.steps[1].laws = {{drag, {"expect value input#1 0.5"}}};
        cases.push_back({"a foreign exception before a crash", played, "foreign exception", 1, 2,
                         "an exception that is no std::exception escaped to the host during step "
                         "2 (command interactive)"});
    }
    {
        // A law the child claimed for a step it never finished is no verdict.
        PlayedSession played = endedBy(ChildEnding::Signalled, true);
        // Were this law counted, the tag would be "law a drag" and the expectation would be in the
        // script. The step did not end, so the crash is the finding and its expectations stay
        // empty.
        played.steps[2].laws = {{drag, {"expect value input#1 0.5"}}};
        cases.push_back({"a crash in a step, whose unfinished law does not count", played,
                         "crash SIGSEGV (Segmentation fault)", 2, 3,
                         "the module crashed during step 3 (drag manipulator#1 0): SIGSEGV "
                         "(Segmentation fault)"});
    }
    cases.push_back({"an exit after the last step",
                     endedBy(ChildEnding::Exited, false),
                     "exit",
                     3,
                     3,
                     "the module ended the process at the session's end with exit status 1",
                     {},
                     {"module", "readout"}});
    {
        // The text is left out and so not compared; the tag, the step and the `hang` flag are what
        // this case checks.
        Verdict hang{"a hang in a step", endedBy(ChildEnding::TimedOut, true), "hang", 2, 3};
        hang.hang = true;
        cases.push_back(std::move(hang));
    }
    cases.push_back(
        {"garbage on the channel", endedBy(ChildEnding::Garbage, true), "channel", 2, 3,
         "the module wrote something that is not a report on the report channel during step 3 "
         "(drag manipulator#1 0): \"junk\"; the session was stopped"});
    // Shares the tag "channel" with garbage, so both are filed as one kind of finding.
    cases.push_back({"a channel cut off", endedBy(ChildEnding::CutOff, true), "channel", 2, 3});
    {
        // What the unload left, threads first, then processes, mappings and
        // registrations; each with the unloads the script needs.
        PlayedSession played = cleanSession();
        // All four leftovers are set at once, and each case below copies `played` after the one
        // before it was cleared. Each case thus shows that its leftover is named ahead of those
        // still set, which makes the order of these statements part of the test.
        played.threadsLeft = 2;
        played.processesLeft = 1;
        played.stillMapped = {"module"};
        played.end.registrationsLeft = {"LeakedInterface"};
        cases.push_back({"threads left, before anything else left",
                         played,
                         "left threads",
                         3,
                         3,
                         "the modules left 2 thread(s) running after they were unloaded",
                         {"expect threads 0"},
                         {"module"}});
        played.threadsLeft = 0;
        cases.push_back({"processes left, before a mapping",
                         played,
                         "left processes",
                         3,
                         3,
                         "the modules left 1 process(es) running after they were unloaded",
                         {},
                         {"module"}});
        played.processesLeft = 0;
        // Two libraries give two expectations in this order, but the text names just the first.
        // The unloads come from `end.loaded`, not from this list, so "module" alone is expected
        // there.
        played.stillMapped = {"readout", "module"};
        cases.push_back({"libraries still mapped, before registrations",
                         played,
                         "left mapped",
                         3,
                         3,
                         "the library of readout is still mapped after it was unloaded",
                         {"expect mapped readout no", "expect mapped module no"},
                         {"module"}});
        played.stillMapped.clear();
        // A second name is added so that the count and the joined list in the text can both be
        // seen.
        played.end.registrationsLeft = {"LeakedInterface", "OtherInterface"};
        cases.push_back({"registrations left",
                         played,
                         "left registrations",
                         3,
                         3,
                         "the modules left 2 interface registration(s) in the host's register "
                         "after they were unloaded: LeakedInterface, OtherInterface",
                         {"expect registrations 1"},
                         {"module"}});
    }
    return cases;
}

void expectVerdict(const Verdict& want, const std::optional<Finding>& finding)
{
    SCOPED_TRACE(want.name);
    if (want.tag.empty()) {
        // The message reads through `finding`, which is sound because gtest evaluates what is
        // streamed just when the check fails, that is, when there is a finding.
        EXPECT_FALSE(finding) << finding->tag << ": " << finding->what;
        return;
    }
    // A failed ASSERT returns from this function, not from the test, so the dereferences below are
    // guarded and the caller still goes on to its next case.
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->tag, want.tag);
    EXPECT_EQ(finding->at, want.at);
    EXPECT_EQ(finding->steps.size(), want.stepsKept);
    if (!want.what.empty()) {
        EXPECT_EQ(finding->what, want.what);
    }
    EXPECT_EQ(finding->expects, want.expects);
    EXPECT_EQ(finding->loaded, want.loaded);
    EXPECT_EQ(finding->hang, want.hang);
    EXPECT_FALSE(finding->difference);
}

TEST(FuzzVerdict, OneBuildIsJudgedInItsOrder)
{
    // A list of one session is a single build: no comparison takes place and no tag gets a "B" in
    // front.
    for (const Verdict& each : oneBuildVerdicts())
        expectVerdict(each, judgeAll({each.played}));
}

TEST(FuzzVerdict, LawsOfOneKindAreOneFindingWhateverTheirValues)
{
    // Puts a step with the given law, and no expectations, behind the clean session, so that the
    // three findings can differ by the law's sentence alone.
    auto lawIn = [](const std::string& what) {
        PlayedSession played = cleanSession();
        played.steps.push_back(withLaws(ran("drag manipulator#2 7"), {{what, {}}}));
        return judgeAll({played});
    };
    const auto first = lawIn(drag);
    const auto second = lawIn("a drag of manipulator#2 to 7 must leave it and input#2 at 5");
    const auto other = lawIn("a value change of input#1 to 3 must move manipulator#1");
    // All three must be there before their tags are read. The first two differ in object and
    // numbers but both begin "a drag"; the third begins "a value change" and must stay a finding
    // of its own.
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->tag, second->tag);
    EXPECT_NE(first->tag, other->tag);
}

TEST(FuzzVerdict, ASessionHostSimCouldNotPlayIsHostSimsFailure)
{
    PlayedSession broken = cleanSession();
    broken.broken = "no plan";
    // A filled `broken` is thrown rather than returned as a finding, since the module is not to
    // blame. The second check puts it in build B, behind a clean A, to show that both sessions are
    // looked at.
    EXPECT_THROW(judgeAll({broken}), std::runtime_error);
    EXPECT_THROW(judgeAll({cleanSession(), broken}), std::runtime_error);
}

// ---- two builds ---------------------------------------------------------------

std::string frameOf(std::uint32_t step, bool failed,
                    const std::vector<std::pair<std::string, FactValue>>& facts = {},
                    const std::vector<ObservedEvent>& events = {})
{
    // Builds a frame in the order its reader expects: the start with the step and its outcome, the
    // number of events and the events, then the number of facts and each fact's key and value. A
    // part moved or left out makes the frame unreadable, and unreadable frames are not compared.
    std::string frame;
    startObservationFrame(frame, step, failed, failed ? "refused" : "");
    fillNumber(frame, reserveNumber(frame), static_cast<std::uint32_t>(events.size()));
    for (const ObservedEvent& each : events)
        writeFrameEvent(frame, each);
    fillNumber(frame, reserveNumber(frame), static_cast<std::uint32_t>(facts.size()));
    for (const auto& [key, value] : facts) {
        // The place is reserved before the key is appended, and `endText` closes the text that
        // began there, so these three lines must keep their order.
        const std::size_t at = reserveNumber(frame);
        frame += key;
        endText(frame, at);
        writeFrameValue(frame, value);
    }
    return frame;
}

// The clean session with each step observed as `frames` has it.
PlayedSession observed(const std::vector<std::string>& frames)
{
    PlayedSession played = cleanSession();
    // Stops at the shorter of the two lists, so steps without a frame keep the observation they
    // had.
    for (std::size_t i = 0; i < played.steps.size() && i < frames.size(); ++i)
        played.steps[i].observation = frames[i];
    return played;
}

TEST(FuzzVerdict, TwoBuildsDifferInTheFirstStepThatDiffers)
{
    // Both builds get these two frames, so the first difference can be in the third step alone, at
    // index 2.
    const std::string same0 = frameOf(0, false), same1 = frameOf(1, false);
    struct Case {
        const char* name;
        std::string a, b; // the third step's frames
        std::string what;
        std::vector<std::string> expects;
    };
    const ObservedEvent moved{"value", "input#1", "", "", 3, true};
    // Expectations are written from what build A showed: with A at 3 and B at 4 the script expects
    // 3, so it holds for A and fails for B. Where A has no such fact, or one build refused the
    // step, there is nothing of A's to write and the list is empty.
    const std::vector<Case> cases = {
        {"refused by one", frameOf(2, false), frameOf(2, true), "A ran it, B refused it", {}},
        {"another fact",
         frameOf(2, false, {{"value input#1", measureValue(3)}}),
         frameOf(2, false, {{"value input#1", measureValue(4)}}),
         "value input#1 A: 3, B: 4",
         {"expect value input#1 3"}},
        {"a fact only B has",
         frameOf(2, false),
         frameOf(2, false, {{"value input#1", measureValue(4)}}),
         "value input#1 A: (none), B: 4",
         {}},
        {"another journal",
         frameOf(2, false, {}, {moved}),
         frameOf(2, false),
         "journal A: value input#1 3, B: nothing",
         {"expect journal is value input#1 3"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The order in the list decides the names: the first session is A and the second is B.
        const auto finding =
            judgeAll({observed({same0, same1, each.a}), observed({same0, same1, each.b})});
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->tag, "difference");
        EXPECT_TRUE(finding->difference);
        EXPECT_EQ(finding->at, 2U);
        EXPECT_EQ(finding->steps.size(), 3U);
        EXPECT_EQ(finding->what,
                  "the two builds differ during step 3 (input radius): " + each.what);
        EXPECT_EQ(finding->expects, each.expects);
    }
}

TEST(FuzzVerdict, WhatADidWrongComesBeforeADifferenceAndWhatOnlyBDid)
{
    const std::vector<std::string> frames = {frameOf(0, false), frameOf(1, false),
                                             frameOf(2, false)};
    // Differs from `frames` in the second step alone, which this build refused; a difference found
    // must therefore have `at` 1.
    const std::vector<std::string> refused = {frameOf(0, false), frameOf(1, true),
                                              frameOf(2, false)};
    PlayedSession aLeftThreads = observed(frames);
    // The builds also differ in step 2, earlier than the threads were left, yet A's own fault is
    // reported, without a prefix.
    aLeftThreads.threadsLeft = 1;
    const auto first = judgeAll({aLeftThreads, observed(refused)});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tag, "left threads");

    // A difference says more than what B alone did wrong after it.
    PlayedSession bLeftThreads = observed(refused);
    bLeftThreads.threadsLeft = 1;
    const auto second = judgeAll({observed(frames), bLeftThreads});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tag, "difference");
    EXPECT_EQ(second->at, 1U);

    // With equal frames there is no difference to report, so B's own fault comes through, marked
    // "B" in the tag and "build B:" in the text. The lambda is called on the spot to change one
    // field of a copy.
    const auto third = judgeAll({observed(frames), [&] {
                                     PlayedSession b = observed(frames);
                                     b.threadsLeft = 1;
                                     return b;
                                 }()});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->tag, "B left threads");
    EXPECT_EQ(third->what,
              "build B: the modules left 1 thread(s) running after they were unloaded");

    // Steps that never ended, or frames that cannot be read, are not compared.
    std::vector<std::string> garbled = refused;
    // Made from `refused`, so a readable frame here would give the difference found above; getting
    // no finding shows that the step was passed over. The unended step below starts from the same
    // frames for the same reason.
    garbled[1] = "O";
    EXPECT_FALSE(judgeAll({observed(frames), observed(garbled)}));
    PlayedSession unended = observed(refused);
    unended.steps[1].ended = false;
    EXPECT_FALSE(judgeAll({observed(frames), unended}));
}

// ---- the script handed back --------------------------------------------------

FuzzOptions optionsFor(std::string hostSim)
{
    FuzzOptions options;
    options.session.modulePath = "/lib/A.so";
    // "readout" is in both lists but "extra" just in the arguments, and the replay command must
    // name both. The space in the path of "extra" calls for shell quotes.
    options.session.companionPaths = {{"readout", "/lib/readout.so"}};
    options.companionArguments = {{"readout", "/lib/readout.so"}, {"extra", "/lib/x y.so"}};
    options.hostSim = std::move(hostSim);
    // Appears in the command of a hang, as "--timeout 0.5", and in none of the others.
    options.timeoutSeconds = 0.5;
    return options;
}

Finding findingTagged(std::string tag)
{
    Finding finding;
    // Both flags are worked out before the tag is moved from; after the move its text could no
    // longer be relied on.
    finding.difference = tag == "difference";
    finding.hang = tag == "hang";
    finding.tag = std::move(tag);
    return finding;
}

TEST(FuzzFindingFile, TheReplayCommandNamesTheBuildThatDidWrong)
{
    // Starts with a space so that it can be joined straight to the program's name.
    const std::string companions =
        " --companion readout=/lib/readout.so --companion 'extra=/lib/x y.so'";
    struct Case {
        const char* name;
        FuzzOptions options;
        std::string tag;
        std::string command;
    };
    FuzzOptions againstModule = optionsFor("/bin/host-sim");
    againstModule.againstModule = "/lib/B.so";
    FuzzOptions againstCompanion = optionsFor("host-sim");
    againstCompanion.againstCompanionName = "readout";
    againstCompanion.againstCompanionPath = "/lib/readout-b.so";
    // What two builds share stands before the subcommand, and what they differ in is given twice
    // after "diff", A's first. So "readout" leaves the shared list when it is the companion
    // compared. For B's own fault B's module takes the place of A's, whereas B's companion is
    // given once more, behind the module.
    const std::vector<Case> cases = {
        {"a crash in the one build", optionsFor("host-sim"), "crash SIGSEGV (Segmentation fault)",
         "host-sim" + companions + " --module /lib/A.so run /out/crash-1.hsim"},
        {"a host-sim whose path wants quotes", optionsFor("/opt/host sim/host-sim"), "exit",
         "'/opt/host sim/host-sim'" + companions + " --module /lib/A.so run /out/crash-1.hsim"},
        {"a hang, with the time-out it hung past", optionsFor("host-sim"), "hang",
         "host-sim" + companions + " --timeout 0.5 --module /lib/A.so run /out/crash-1.hsim"},
        {"a difference of two modules", againstModule, "difference",
         "/bin/host-sim" + companions +
             " diff --module /lib/A.so --module /lib/B.so /out/crash-1.hsim"},
        {"what only B's module did", againstModule, "B crash SIGSEGV (Segmentation fault)",
         "/bin/host-sim" + companions + " --module /lib/B.so run /out/crash-1.hsim"},
        {"a difference of two companions", againstCompanion, "difference",
         "host-sim --companion 'extra=/lib/x y.so' --module /lib/A.so diff --companion "
         "readout=/lib/readout.so --companion readout=/lib/readout-b.so /out/crash-1.hsim"},
        {"what only B's companion did", againstCompanion, "B exit",
         "host-sim" + companions +
             " --module /lib/A.so --companion readout=/lib/readout-b.so run /out/crash-1.hsim"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(replayCommand(each.options, findingTagged(each.tag), "/out/crash-1.hsim"),
                  each.command);
    }
}

TEST(FuzzFindingFile, AHostSimStartedByAPathIsNamedFromAnyFolder)
{
    const std::string command = replayCommand(optionsFor("./bin/../bin/host-sim"),
                                              findingTagged("exit"), "/out/exit-1.hsim");
    // The expected path is worked out from its text alone, so no `bin` folder need exist:
    // "./bin/../bin/host-sim" becomes the current folder followed by "bin/host-sim". A bare
    // "host-sim", as in the cases above, stays as it is.
    const std::string expected =
        (std::filesystem::current_path() / "bin/host-sim").lexically_normal().string();
    EXPECT_EQ(command.substr(0, command.find(' ')), expected);
}

// Owns a fresh folder under /tmp and removes it, with all that was written in it, when the test
// ends, also when a failed ASSERT leaves the test early. It cannot be copied, since the first copy
// destroyed would take the folder from the other.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // An array that can be written to, because `mkdtemp` puts the name it chose over the X's.
        char name[] = "/tmp/hostsim-fuzz-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp");
        m_path = name;
    }
    ~TemporaryFolder()
    {
        // Taking the error code keeps `remove_all` from throwing out of the destructor, which
        // would end the whole test program.
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = m_path + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when its path is returned. Opening it this way empties an older
        // file, which lets each sanitizer case reuse the name "log".
        std::ofstream(file) << text;
        return file;
    }

private:
    std::string m_path;
};

TEST(FuzzFindingFile, TheSanitizersLineIsWhatItSawWithoutRegisters)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string log;
        std::string line;
    };
    const std::string longName(400, 'x');
    // The process number in front is dropped, and the line is cut where the registers begin, at "
    // at pc" or at "(pc"; the address stays. A "runtime error" line keeps its place in the source.
    // The last case is cut to 300 characters: the 25 up to the name and 275 of its 400 x's.
    const std::vector<Case> cases = {
        {"an address sanitizer's report",
         "some output\n==123==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020 at "
         "pc 0x55 bp 0x7ff sp 0x7fe\nREAD of size 4\n",
         "ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020"},
        {"a leak report's registers in brackets",
         "==9==ERROR: LeakSanitizer: detected memory leaks (pc 0x1 bp 0x2)\n",
         "ERROR: LeakSanitizer: detected memory leaks"},
        {"undefined behaviour", "a.cpp:3:5: runtime error: signed integer overflow\n",
         "a.cpp:3:5: runtime error: signed integer overflow"},
        {"an error that is no sanitizer's", "ERROR: could not open the file\n", ""},
        {"no report", "the module said hello\n", ""},
        {"a line too long for a header", "==1==ERROR: AddressSanitizer: " + longName + "\n",
         ("ERROR: AddressSanitizer: " + longName).substr(0, 300)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(sanitizerLine(folder.write("log", each.log)), each.line);
    }
    // A log that is not there reads like one without a report: an empty line, not an error.
    EXPECT_EQ(sanitizerLine(folder.path() + "/missing"), "");
}

TEST(FuzzFindingFile, TheScriptReplaysTheFindingWithItsExpectations)
{
    TemporaryFolder folder;
    FuzzOptions options = optionsFor("host-sim");
    options.seed = 42;
    options.out = folder.path() + "/findings";
    Finding finding = findingTagged("left threads");
    // The line break must come out as the two characters \n; a real one would end the header
    // comment, and the rest of the sentence would be read as a step.
    finding.what = "the modules left 1 thread(s) running\nafter they were unloaded";
    // One step of each sort: those refused or out of memory become "expect error" lines, so that
    // the replay does not stop at them, while the step that never ended is written as it is.
    finding.steps = {ran("load module"), ran("drag manipulator#9 1", Outcome::Refused),
                     ran("type input#1 1e308", Outcome::OutOfMemory), begun("input radius"),
                     ran("not played")};
    // The script ends with index 3, so four steps are written, the header says "to 4", and "not
    // played" is left out.
    finding.at = 3;
    finding.loaded = {"module"};
    finding.expects = {"expect threads 0"};

    const std::string path = findingPath(options, finding);
    EXPECT_EQ(path, options.out + "/left-1.hsim");
    // The numbers are the steps before shrinking, the trials and the session. The report's path is
    // cut to its file name in the header. The unloads are written before the expectations, since
    // "expect threads 0" is about what remains once the module is gone.
    writeFinding(options, finding, path, {folder.path() + "/findings/left-1.stderr", "ERROR: X"},
                 30, 12, 7);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "# host-sim fuzz found: the modules left 1 thread(s) running\\nafter "
                          "they were unloaded\n"
                          "# sanitizer: ERROR: X (the report: left-1.stderr)\n"
                          "# seed 42, session 7; shrunk from 30 steps to 4 in 12 trials\n"
                          "# replay: host-sim --companion readout=/lib/readout.so --companion "
                          "'extra=/lib/x y.so' --module /lib/A.so run " +
                              path +
                              "\n"
                              "load module\n"
                              "expect error drag manipulator#9 1\n"
                              "expect error type input#1 1e308\n"
                              "input radius\n"
                              "unload module\n"
                              "expect threads 0\n");
    // The next finding of its kind goes beside it; B's finding is filed by
    // its kind too.
    EXPECT_EQ(findingPath(options, finding), options.out + "/left-2.hsim");
    // The leading "B" is passed over and "crash" names the file. Numbers run separately for each
    // kind, so this one starts at 1 although left-1 exists.
    EXPECT_EQ(findingPath(options, findingTagged("B crash SIGILL")), options.out + "/crash-1.hsim");
}

TEST(FuzzFindingFile, AFolderThatCannotBeMadeIsAClearError)
{
    TemporaryFolder folder;
    FuzzOptions options = optionsFor("host-sim");
    // A folder below a regular file cannot be made, so `findingPath` must throw.
    options.out = folder.write("a-file", "") + "/findings";
    EXPECT_THROW(findingPath(options, findingTagged("exit")), std::invalid_argument);
    // Here the folder "none" was not made, so the script cannot be opened for writing; that too
    // must be reported rather than lose the finding silently.
    EXPECT_THROW(
        writeFinding(options, findingTagged("exit"), folder.path() + "/none/x.hsim", {}, 1, 0, 0),
        std::invalid_argument);
}

} // namespace
} // namespace HostSim
