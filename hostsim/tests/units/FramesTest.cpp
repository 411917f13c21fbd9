// diff's frames: an observation comes back as it was sent, its events and
// values written as a script writes them; a frame cut short, padded or
// claiming more than it holds is refused, never read past its end, and ends
// its build as garbage; the comparison reports what the steps changed
// differently, by text, whichever build's frames come first.
#include "diff/Frames.h"

#include "report/Presenter.h"
#include "session/Facts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {
namespace {

// Builds frames from what a step is said to have changed and passes them through reading, ordering
// and comparison. frameOf writes a step through the same frame functions the reader must match,
// while the refusal tests put bytes together by hand to say what those functions would not. For
// the comparison, two BuildFrames share one BothBuilds: each takes its build's frames in the order
// ready, steps from 0 upwards, end, and a step is compared once both sides have reported it. The
// last test sends the frames from real children, where a refused frame ends the child that sent
// it.
FactValue named(FactValue::Kind kind, std::string text, bool yes = false)
{
    FactValue value;
    // A Name made here carries its letters in text and leaves the name pointer as FactValue starts
    // it, so it depends on no string living elsewhere. yes matters for YesNo alone.
    value.kind = kind;
    value.text = std::move(text);
    value.yes = yes;
    return value;
}

// The closing flag tells an event with a number from one without; a number of 0 could not say so
// by itself. Three arguments with a double choose this overload, four strings the next.
ObservedEvent event(std::string kind, std::string subject, double number)
{
    return {std::move(kind), std::move(subject), "", "", number, true};
}

ObservedEvent event(std::string kind, std::string subject, std::string peer, std::string text)
{
    return {std::move(kind), std::move(subject), std::move(peer), std::move(text), 0.0, false};
}

// What a build saw of one step.
struct Seen {
    // The defaults let a test write a step as its changed facts alone, or as {{}, {}, true,
    // "refused"} for one that changed nothing and failed.
    Seen(std::vector<std::pair<std::string, FactValue>> changed = {},
         std::vector<ObservedEvent> journal = {}, bool refused = false, std::string message = {})
        : facts(std::move(changed)), events(std::move(journal)), failed(refused),
          error(std::move(message))
    {}
    // Only what the step changed, in the order it goes into the frame; a fact that is left out
    // keeps the value an earlier step gave it.
    std::vector<std::pair<std::string, FactValue>> facts;
    std::vector<ObservedEvent> events;
    bool failed = false;
    std::string error;
};

// Writes the parts in the order the reader expects: step, outcome and error, then the event count
// and events, then the fact count and facts. Each count must match the entries after it, or the
// frame is refused.
std::string frameOf(std::uint32_t step, const Seen& seen)
{
    std::string frame;
    startObservationFrame(frame, step, seen.failed, seen.error);
    fillNumber(frame, reserveNumber(frame), static_cast<std::uint32_t>(seen.events.size()));
    for (const ObservedEvent& each : seen.events)
        writeFrameEvent(frame, each);
    fillNumber(frame, reserveNumber(frame), static_cast<std::uint32_t>(seen.facts.size()));
    for (const auto& [key, value] : seen.facts) {
        // The key's length goes before the key but is settled after it: room is reserved, the key
        // appended, then the room filled. A position is kept instead of a pointer because
        // appending may move the string's bytes.
        const std::size_t at = reserveNumber(frame);
        frame += key;
        endText(frame, at);
        writeFrameValue(frame, value);
    }
    return frame;
}

// Four bytes in this machine's own order, as the frames carry them: number(1) is 01 00 00 00 on a
// little-endian host.
std::string number(std::uint32_t value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Chosen to trip a careless writer or reader: a negative count, a text with a zero byte inside,
// which needs its length given or it would stop at "a", a byte that is not valid UTF-8, quotes,
// and an event with a peer but an empty text.
const Seen rich = {
    {{"value input#1", measureValue(0.5)},
     {"manipulators", countValue(-3)},
     {"valid input#1", named(FactValue::Kind::YesNo, "", true)},
     {"bound manipulator#1", named(FactValue::Kind::Name, "input#1")},
     {"description manipulator#1 1", named(FactValue::Kind::Text, std::string("a\0b", 3))}},
    {event("distance", "manipulator#1", 0.2), event("subscribe", "manipulator#1", "input#1", ""),
     event("text", "input#1", "", "\xff quoted \"")},
    true,
    "input#1 is not valid",
};

TEST(Frames, AnObservationReadsBackAsItWasSeenAndIsWrittenAsAScriptWritesIt)
{
    const std::string frame = frameOf(7, rich);
    ObservationFrame read;
    ASSERT_TRUE(readObservationFrame(frame, read));
    EXPECT_EQ(read.step, 7u);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.error, rich.error);
    ASSERT_EQ(read.journal.size(), rich.events.size());
    // Read and sent values are of different types, so they are compared by their texts, which is
    // also what a user would see.
    for (std::size_t i = 0; i < read.journal.size(); ++i)
        EXPECT_EQ(frameEventText(read.journal[i]), eventText(rich.events[i]));
    ASSERT_EQ(read.facts.size(), rich.facts.size());
    for (std::size_t i = 0; i < read.facts.size(); ++i) {
        EXPECT_EQ(read.facts[i].first, rich.facts[i].first);
        EXPECT_EQ(frameValueText(read.facts[i].second), valueText(rich.facts[i].second));
    }
    FrameKind kind{};
    ASSERT_TRUE(frameKind(frame, kind));
    EXPECT_EQ(kind, FrameKind::Observation);
}

TEST(Frames, AFrameCutShortOrPaddedIsRefused)
{
    const std::string frame = frameOf(3, rich);
    ObservationFrame read;
    // Tries each proper prefix, from no bytes to all but the last, so a cut falls inside every
    // count, length, flag and value in turn.
    for (std::size_t length = 0; length < frame.size(); ++length)
        EXPECT_FALSE(readObservationFrame(std::string_view(frame).substr(0, length), read))
            << "cut to " << length << " of " << frame.size() << " bytes";
    // The frame already ends with a complete text, so the extra byte is noticed only if the reader
    // insists on having used up everything.
    EXPECT_FALSE(readObservationFrame(frame + '\0', read));
}

TEST(Frames, AFrameThatClaimsMoreThanItHoldsOrWhatNoFrameSaysIsRefused)
{
    const std::string kind(1, static_cast<char>(FrameKind::Observation));
    // The head is 1 + 4 + 1 + 4 = 10 bytes: kind, step, failed flag and the error's length. The
    // flag is added as a char, because a "\0" literal would add nothing.
    const std::string head = kind + number(0) + '\0' + number(0); // step 0, ran, no error
    const std::string noEvents = head + number(0);
    // The four zero lengths stand for the event's kind, subject, peer and text; the number flag
    // has to follow them.
    const std::string empty = number(0) + number(0) + number(0) + number(0); // an event's texts
    // Each payload is sound up to the one thing its name tells. In "facts that would fit only if
    // they were smaller", two facts are claimed and 10 bytes follow: the first takes 6 (an empty
    // key's length, its kind and its yes), and the 4 left are the second's key length, with no
    // kind after it. The very large counts and lengths must be held against the bytes left without
    // the sum wrapping round: 0xfffffff0 plus 16 is 0 in 32 bits.
    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"no bytes at all", ""},
        {"another kind", std::string(1, static_cast<char>(FrameKind::End)) + head.substr(1) +
                             number(0) + number(0)},
        {"a flag that is not 0 or 1", kind + number(0) + '\2' + number(0) + number(0) + number(0)},
        {"an error longer than the frame", kind + number(0) + '\0' + number(0xffffffff)},
        {"more events than bytes", head + number(0xffffffff)},
        {"an event longer than the frame", head + number(1) + number(1000) + "abc"},
        {"an event whose number flag is not 0 or 1", head + number(1) + empty + '\2' + number(0)},
        {"an event without the number it says it has", head + number(1) + empty + '\1' + "1234"},
        {"more facts than bytes", noEvents + number(0x40000000)},
        {"facts that would fit only if they were smaller",
         noEvents + number(2) + number(0) + '\3' + '\0' + number(0)},
        {"a value of no kind", noEvents + number(1) + number(0) + '\0'},
        {"a value of a kind beyond the last", noEvents + number(1) + number(0) + '\x7f'},
        {"a yes that is neither yes nor no", noEvents + number(1) + number(0) + '\3' + '\2'},
        {"a measure cut short", noEvents + number(1) + number(0) + '\2' + "1234"},
        {"a name longer than the frame",
         noEvents + number(1) + number(1) + "k" + '\4' + number(0xfffffff0) + "v"},
    };
    ObservationFrame read;
    for (const auto& test : cases)
        EXPECT_FALSE(readObservationFrame(test.payload, read)) << test.what;
    // The parts are sound: an event, a yes and a name of their own read.
    EXPECT_TRUE(readObservationFrame(head + number(1) + empty + '\0' + number(2) + number(0) +
                                         '\3' + '\1' + number(1) + "k" + '\4' + number(1) + "v",
                                     read));
}

// The frames a build sends for a few steps, as the listener takes them.
std::vector<std::string> build(const std::vector<Seen>& steps)
{
    std::vector<std::string> frames;
    std::string frame;
    writeReadyFrame(frame);
    frames.push_back(frame);
    for (std::size_t i = 0; i < steps.size(); ++i)
        frames.push_back(frameOf(static_cast<std::uint32_t>(i), steps[i]));
    // The same string is used again, so writeEndFrame has to replace what the ready frame left in
    // it, not add to it.
    writeEndFrame(frame);
    frames.push_back(frame);
    return frames;
}

// Feeds both builds' frames in one of three orders: A's first, B's first,
// or taking turns, as two children running side by side may deliver them.
std::vector<Difference> compareBoth(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b, int order)
{
    BothBuilds both;
    // build() adds a ready and an end frame, so 6 frames mean 4 steps. b must have as many frames
    // as a: both sides are told this one count, and taking turns relies on it to stay inside b.
    const std::size_t steps = a.size() - 2;
    // Both sides report into the same comparison, and the first argument says which build a side
    // speaks for. It is also the index used in events, failed, error and facts of a Difference.
    BuildFrames sides[2] = {{0, both, steps}, {1, both, steps}};
    const std::vector<std::string>* builds[2] = {&a, &b};
    std::size_t next[2] = {0, 0};
    while (next[0] < a.size() || next[1] < b.size()) {
        // The last branch gives A, B, A, B: on a tie A goes first, then B catches up. Orders 0 and
        // 1 make the comparison hold one build's whole report until the other's arrives.
        const int side = order == 0   ? (next[0] < a.size() ? 0 : 1)
                         : order == 1 ? (next[1] < b.size() ? 1 : 0)
                                      : (next[0] <= next[1] && next[0] < a.size() ? 0 : 1);
        EXPECT_TRUE(sides[side].take((*builds[side])[next[side]++]));
    }
    EXPECT_TRUE(sides[0].ended && sides[1].ended);
    // Steps that came out alike count as compared too, so this shows that none was left waiting
    // for its other half.
    EXPECT_EQ(both.comparison().compared(), steps);
    return both.comparison().differences();
}

TEST(Frames, TheComparisonReportsWhatAStepChangedDifferentlyInEitherOrder)
{
    // A clamps at 0.5 where B lets 0.1 through, and both set the length to
    // 200; the next step sets 10 in both; then only B moves the handle, which
    // A left at 0 from the start, and makes it longer.
    const std::vector<std::string> a = build({
        {{{"value input#1", measureValue(10)}, {"distance manipulator#1", measureValue(0)}}},
        {{{"value input#1", measureValue(0.5)}, {"length manipulator#1", countValue(200)}},
         {event("value", "input#1", 0.5)}},
        {{{"value input#1", measureValue(10)}}, {event("value", "input#1", 10)}},
        {{}, {}, true, "refused"},
    });
    const std::vector<std::string> b = build({
        {{{"value input#1", measureValue(10)}, {"distance manipulator#1", measureValue(0)}}},
        {{{"value input#1", measureValue(0.1)}, {"length manipulator#1", countValue(200)}},
         {event("value", "input#1", 0.1)}},
        {{{"value input#1", measureValue(10)}}, {event("value", "input#1", 10)}},
        {{{"distance manipulator#1", measureValue(3)},
          {"axis manipulator#1", countValue(1)},
          {"length manipulator#1", countValue(300)}}},
    });
    for (const int order : {0, 1, 2}) {
        SCOPED_TRACE("order " + std::to_string(order));
        const std::vector<Difference> differences = compareBoth(a, b, order);
        // Steps 0 and 2 changed the same in both builds and are not reported, even though the
        // values differed in between.
        ASSERT_EQ(differences.size(), 2u);
        const Difference& clamped = differences[0];
        EXPECT_EQ(clamped.step, 1u);
        EXPECT_FALSE(clamped.outcome);
        EXPECT_TRUE(clamped.journal);
        EXPECT_EQ(clamped.events[0], std::vector<std::string>{"value input#1 0.5"});
        EXPECT_EQ(clamped.events[1], std::vector<std::string>{"value input#1 0.1"});
        // The length was set to 200 by both, so of the step's two facts only the value is listed.
        ASSERT_EQ(clamped.facts.size(), 1u);
        EXPECT_EQ(clamped.facts[0], (std::array<std::string, 3>{"value input#1", "0.5", "0.1"}));
        const Difference& moved = differences[1];
        EXPECT_EQ(moved.step, 3u);
        EXPECT_TRUE(moved.outcome);
        EXPECT_TRUE(moved.failed[0]);
        EXPECT_EQ(moved.error[0], "refused");
        // Neither build sent an event in this step, so the journals agree although the outcomes do
        // not.
        EXPECT_FALSE(moved.journal);
        // A's distance is the one it had since step 0, its length the one
        // both set in step 1; A never had an axis.
        ASSERT_EQ(moved.facts.size(), 3u);
        // The facts come in the order B's frame names them, since A's frame for this step has
        // none. The order must not depend on whose frames arrived first.
        EXPECT_EQ(moved.facts[0], (std::array<std::string, 3>{"distance manipulator#1", "0", "3"}));
        EXPECT_EQ(moved.facts[1], (std::array<std::string, 3>{"axis manipulator#1", "", "1"}));
        EXPECT_EQ(moved.facts[2],
                  (std::array<std::string, 3>{"length manipulator#1", "200", "300"}));
    }
}

// Bytes are not what counts: two NaNs are written alike, 0 and -0 are not.
TEST(Frames, ValuesAndEventsDifferWhenTheirTextsDo)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Setting the lowest bit changes the NaN's payload but leaves it a NaN, so the two differ as
    // bytes while both are written the same.
    const double otherNan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan) | 1);
    const struct {
        double a, b;
        bool differ;
    } cases[] = {{nan, otherNan, false}, {0.0, -0.0, true}, {0.1, 0.1, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.a) + " and " + std::to_string(test.b));
        const std::vector<Difference> differences = compareBoth(
            build(
                {{{{"value input#1", measureValue(test.a)}}, {event("value", "input#1", test.a)}}}),
            build(
                {{{{"value input#1", measureValue(test.b)}}, {event("value", "input#1", test.b)}}}),
            2);
        ASSERT_EQ(differences.size(), test.differ ? 1u : 0u);
        // The number is sent both as a fact and as an event's number, so a difference must show in
        // the facts and in the journal.
        if (test.differ) {
            EXPECT_TRUE(differences[0].journal);
            EXPECT_EQ(differences[0].facts.size(), 1u);
        }
    }
}

TEST(Frames, AFrameOutOfOrderIsNotTaken)
{
    std::string ready, end, broken;
    writeReadyFrame(ready);
    writeEndFrame(end);
    writeBrokenFrame(broken, "no module");
    const std::string first = frameOf(0, rich);
    const std::string second = frameOf(1, rich);
    // The script has two steps here. "More steps than the script has" therefore sends step 2 in
    // its right place, and is refused for the count alone.
    const struct {
        const char* what;
        std::vector<std::string> frames; // all but the last are taken
    } cases[] = {
        {"an observation before ready", {first}},
        {"ready twice", {ready, ready}},
        {"a step skipped", {ready, second}},
        {"a step told twice", {ready, first, first}},
        {"more steps than the script has", {ready, first, second, frameOf(2, rich)}},
        {"anything after the end", {ready, first, second, end, end}},
        {"anything after broken", {ready, broken, first}},
        {"a kind no frame has", {ready, "?"}},
        {"an observation cut short", {ready, first.substr(0, first.size() - 1)}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        BothBuilds both;
        // A new side for each case, because what it takes next depends on the frames it has
        // already taken.
        BuildFrames side(0, both, 2);
        for (std::size_t i = 0; i + 1 < test.frames.size(); ++i)
            EXPECT_TRUE(side.take(test.frames[i]));
        EXPECT_FALSE(side.take(test.frames.back()));
    }
    // An end before every step reported, or broken, is taken and says why.
    BothBuilds both;
    BuildFrames early(0, both, 2);
    // && runs from left to right and stops at the first refusal, so the frames are fed in this
    // order. The end is taken as a frame, but with one step of two reported it does not set ended.
    EXPECT_TRUE(early.take(ready) && early.take(first) && early.take(end));
    EXPECT_FALSE(early.ended);
    EXPECT_EQ(early.failure, "its report ended early");
    // Step 0 is reported, so the step it was busy with is number 1.
    EXPECT_EQ(early.running(), 1u);
    BuildFrames stopped(1, both, 2);
    // A build may report that it is broken without being ready first, as when its module could not
    // be loaded; no step was reported, so running() stays at 0.
    EXPECT_TRUE(stopped.take(broken));
    EXPECT_EQ(stopped.failure, "host-sim could not play it: no module");
    EXPECT_EQ(stopped.running(), 0u);
}

// A child that sends what a module could forge with the run's nonce: each
// frame that does not read ends that build as garbage, shown as it came,
// and the other build, which reported every step, is not held up by it.
TEST(Frames, AForgedFrameThatDoesNotReadIsGarbage)
{
    const std::string kind(1, static_cast<char>(FrameKind::Observation));
    // Unlike the head used above, this one stops before the error's length, so it is itself the
    // "cut short" payload.
    const std::string head = kind + number(0) + '\0';
    // The shown text keeps printable bytes and writes the others as \xNN. The five zeros after O
    // are the step's four bytes and the flag; 0x7fffffff then appears as ff ff ff 7f, lowest byte
    // first, as on a little-endian host.
    const struct {
        const char* what;
        std::string payload;
        const char* shown;
    } cases[] = {
        {"cut short", head, "\"O\\x00\\x00\\x00\\x00\\x00\""},
        {"an error longer than the frame", head + number(0x7fffffff) + "x",
         "\"O\\x00\\x00\\x00\\x00\\x00\\xff\\xff\\xff\\x7fx\""},
        {"more events than bytes", head + number(0) + number(0xffffffff),
         "\"O\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\xff\\xff\\xff\\xff\""},
    };
    const Seen ran = {{{"value input#1", measureValue(10)}}, {event("value", "input#1", 10)}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const auto honest = [&ran](ChildChannel& channel) {
            std::string frame;
            writeReadyFrame(frame);
            channel.send(frame);
            channel.send(frameOf(0, ran));
            writeEndFrame(frame);
            channel.send(frame);
            return 0;
        };
        const std::string payload = test.payload;
        const auto forger = [payload](ChildChannel& channel) {
            std::string frame;
            writeReadyFrame(frame);
            channel.send(frame);
            channel.send(payload);
            // The forger never exits by itself, so its Garbage ending can come only from the
            // refused frame and not from an exit that happened to be near.
            for (;;)
                ::pause();
            // Never reached, but it gives the lambda its int return type, which a child's body
            // must have.
            return 0;
        };
        ChildSetup setup;
        setup.output = ChildSetup::Output::Discard;
        BothBuilds both;
        BuildFrames sides[2] = {{0, both, 1}, {1, both, 1}};
        // The endings come back in the order of the runs, so the index of a side and that of its
        // ending are the same.
        const std::vector<ChildEnding> endings =
            runInChildren({{honest, setup, &sides[0]}, {forger, setup, &sides[1]}});
        EXPECT_EQ(endings[0].kind, ChildEnding::Exited);
        EXPECT_TRUE(sides[0].ended);
        EXPECT_EQ(endings[1].kind, ChildEnding::Garbage);
        EXPECT_EQ(endings[1].garbage, test.shown);
        EXPECT_EQ(sides[1].running(), 0u);
        // The honest build reported step 0, but a step counts as compared only when both have
        // reported it.
        EXPECT_EQ(both.comparison().compared(), 0u);
    }
}

} // namespace
} // namespace HostSim
