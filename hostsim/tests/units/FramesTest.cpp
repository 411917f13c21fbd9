// diff's frames: an observation comes back as it was sent; a frame cut
// short, padded or claiming more than it holds is refused, never read past
// its end, and ends its build as garbage; the comparison reports what the
// steps changed differently, whichever build's frames come first.
#include "diff/Frames.h"

#include "record/Observer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace HostSim {
namespace {

Observation observation(std::vector<Fact> facts, std::vector<std::string> journal = {},
                        bool failed = false, std::string error = {})
{
    Observation made;
    made.failed = failed;
    made.error = std::move(error);
    made.journal = std::move(journal);
    made.facts = std::move(facts);
    return made;
}

std::string frameOf(std::uint32_t step, const Observation& observed)
{
    std::string frame;
    writeObservationFrame(frame, step, observed);
    return frame;
}

std::string number(std::uint32_t value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

const Observation rich = observation(
    {{"value input#1", "0.5"}, {"description manipulator#1 1", ""}},
    {"distance manipulator#1 0.2", std::string("a\0b", 3), ""}, true, "input#1 is not \xff valid");

TEST(Frames, AnObservationReadsBackAsItWasWritten)
{
    const std::string frame = frameOf(7, rich);
    ObservationFrame read;
    ASSERT_TRUE(readObservationFrame(frame, read));
    EXPECT_EQ(read.step, 7u);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.error, rich.error);
    ASSERT_EQ(read.journal.size(), rich.journal.size());
    for (std::size_t i = 0; i < read.journal.size(); ++i)
        EXPECT_EQ(read.journal[i], rich.journal[i]);
    ASSERT_EQ(read.facts.size(), rich.facts.size());
    for (std::size_t i = 0; i < read.facts.size(); ++i) {
        EXPECT_EQ(read.facts[i].first, rich.facts[i].key);
        EXPECT_EQ(read.facts[i].second, rich.facts[i].value);
    }
    FrameKind kind{};
    ASSERT_TRUE(frameKind(frame, kind));
    EXPECT_EQ(kind, FrameKind::Observation);
}

TEST(Frames, AFrameCutShortOrPaddedIsRefused)
{
    const std::string frame = frameOf(3, rich);
    ObservationFrame read;
    for (std::size_t length = 0; length < frame.size(); ++length)
        EXPECT_FALSE(readObservationFrame(std::string_view(frame).substr(0, length), read))
            << "cut to " << length << " of " << frame.size() << " bytes";
    EXPECT_FALSE(readObservationFrame(frame + '\0', read));
}

TEST(Frames, AFrameThatClaimsMoreThanItHoldsIsRefused)
{
    const std::string kind(1, static_cast<char>(FrameKind::Observation));
    const std::string head = kind + number(0) + '\0' + number(0); // step 0, ran, no error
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
        {"more facts than bytes", head + number(0) + number(0x40000000)},
        {"facts that would fit only if they were smaller",
         head + number(0) + number(2) + number(0) + number(0) + number(0)},
        {"a value longer than the frame",
         head + number(0) + number(1) + number(1) + "k" + number(0xfffffff0) + "v"},
    };
    ObservationFrame read;
    for (const auto& test : cases)
        EXPECT_FALSE(readObservationFrame(test.payload, read)) << test.what;
    // The head itself is sound: with its two counts it reads.
    EXPECT_TRUE(readObservationFrame(head + number(0) + number(0), read));
}

// The frames a build sends for a few steps, as the listener takes them.
struct Build {
    std::vector<std::string> frames;
};

Build build(const std::vector<Observation>& steps)
{
    Build made;
    std::string frame;
    writeReadyFrame(frame);
    made.frames.push_back(frame);
    for (std::size_t i = 0; i < steps.size(); ++i)
        made.frames.push_back(frameOf(static_cast<std::uint32_t>(i), steps[i]));
    writeEndFrame(frame);
    made.frames.push_back(frame);
    return made;
}

// Feeds both builds' frames in one of three orders: A's first, B's first,
// or taking turns, as two children running side by side may deliver them.
std::vector<Difference> compareBoth(const Build& a, const Build& b, int order)
{
    BothBuilds both;
    const std::size_t steps = a.frames.size() - 2;
    BuildFrames sides[2] = {{0, both, steps}, {1, both, steps}};
    const Build* builds[2] = {&a, &b};
    std::size_t next[2] = {0, 0};
    const auto feed = [&](int side) {
        EXPECT_TRUE(sides[side].take(builds[side]->frames[next[side]++]));
    };
    while (next[0] < a.frames.size() || next[1] < b.frames.size()) {
        const int side = order == 0   ? (next[0] < a.frames.size() ? 0 : 1)
                         : order == 1 ? (next[1] < b.frames.size() ? 1 : 0)
                                      : (next[0] <= next[1] && next[0] < a.frames.size() ? 0 : 1);
        feed(side);
    }
    EXPECT_TRUE(sides[0].ended && sides[1].ended);
    EXPECT_EQ(both.comparison().compared(), steps);
    return both.comparison().differences();
}

TEST(Frames, TheComparisonReportsWhatAStepChangedDifferentlyInEitherOrder)
{
    // A clamps at 0.5 where B lets 0.1 through; the next step sets 10 in
    // both; then only B moves the handle, which A left at 0 from the start.
    const Build a = build({
        observation({{"value input#1", "10"}, {"distance manipulator#1", "0"}}),
        observation({{"value input#1", "0.5"}}, {"value input#1 0.5"}),
        observation({{"value input#1", "10"}}, {"value input#1 10"}),
        observation({}, {}, true, "refused"),
    });
    const Build b = build({
        observation({{"value input#1", "10"}, {"distance manipulator#1", "0"}}),
        observation({{"value input#1", "0.1"}}, {"value input#1 0.1"}),
        observation({{"value input#1", "10"}}, {"value input#1 10"}),
        observation({{"distance manipulator#1", "3"}, {"axis manipulator#1", "1"}}),
    });
    for (const int order : {0, 1, 2}) {
        SCOPED_TRACE("order " + std::to_string(order));
        const std::vector<Difference> differences = compareBoth(a, b, order);
        ASSERT_EQ(differences.size(), 2u);
        const Difference& clamped = differences[0];
        EXPECT_EQ(clamped.step, 1u);
        EXPECT_FALSE(clamped.outcome);
        EXPECT_TRUE(clamped.journal);
        EXPECT_EQ(clamped.events[0], std::vector<std::string>{"value input#1 0.5"});
        ASSERT_EQ(clamped.facts.size(), 1u);
        EXPECT_EQ(clamped.facts[0], (std::array<std::string, 3>{"value input#1", "0.5", "0.1"}));
        const Difference& moved = differences[1];
        EXPECT_EQ(moved.step, 3u);
        EXPECT_TRUE(moved.outcome);
        EXPECT_TRUE(moved.failed[0]);
        EXPECT_EQ(moved.error[0], "refused");
        EXPECT_FALSE(moved.journal);
        // A's distance is the one it had since step 0; A never had an axis.
        ASSERT_EQ(moved.facts.size(), 2u);
        EXPECT_EQ(moved.facts[0], (std::array<std::string, 3>{"distance manipulator#1", "0", "3"}));
        EXPECT_EQ(moved.facts[1], (std::array<std::string, 3>{"axis manipulator#1", "", "1"}));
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
        BuildFrames side(0, both, 2);
        for (std::size_t i = 0; i + 1 < test.frames.size(); ++i)
            EXPECT_TRUE(side.take(test.frames[i]));
        EXPECT_FALSE(side.take(test.frames.back()));
    }
    // An end before every step reported, or broken, is taken and says why.
    BothBuilds both;
    BuildFrames early(0, both, 2);
    EXPECT_TRUE(early.take(ready) && early.take(first) && early.take(end));
    EXPECT_FALSE(early.ended);
    EXPECT_EQ(early.failure, "its report ended early");
    EXPECT_EQ(early.running(), 1u);
    BuildFrames stopped(1, both, 2);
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
    const std::string head = kind + number(0) + '\0';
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
    const Observation ran = observation({{"value input#1", "10"}}, {"value input#1 10"});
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
            for (;;)
                ::pause();
            return 0;
        };
        ChildSetup setup;
        setup.output = ChildSetup::Output::Discard;
        BothBuilds both;
        BuildFrames sides[2] = {{0, both, 1}, {1, both, 1}};
        const std::vector<ChildEnding> endings =
            runInChildren({{honest, setup, &sides[0]}, {forger, setup, &sides[1]}});
        EXPECT_EQ(endings[0].kind, ChildEnding::Exited);
        EXPECT_TRUE(sides[0].ended);
        EXPECT_EQ(endings[1].kind, ChildEnding::Garbage);
        EXPECT_EQ(endings[1].garbage, test.shown);
        EXPECT_EQ(sides[1].running(), 0u);
        EXPECT_EQ(both.comparison().compared(), 0u);
    }
}

} // namespace
} // namespace HostSim
