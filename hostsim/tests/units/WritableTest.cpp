// What a recording may write back: the quick check for plain words (sixteen
// bytes at a time where the machine can, a byte at a time where it cannot)
// must say what its rules say for every text, and a text any check calls
// writable must come back from the parser exactly.
#include "util/Writable.h"
#include "language/Commands.h"
#include "language/Parser.h"
#include "util/Numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

namespace {

// A script line that keeps the rest of its text as it was written.
const std::vector<Command> sayRows{{"say", "REST", {}, "", nullptr}};
const CommandTable sayOnly(sayRows);

// The rules of plain words, a byte at a time and in the plainest terms.
bool plainByTheRules(std::string_view text)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '"' || byte == ';')
            return false;
        const bool wordStart = i == 0 || text[i - 1] == ' ';
        if (byte == ' ' && text[i - 1] == ' ')
            return false;
        if (byte == '#' && wordStart)
            return false;
        if ((byte == 'x' || byte == 'X') && i > 0 && text[i - 1] == '0')
            return false;
    }
    return true;
}

// Texts of every length up to past the longest the quick check takes, of
// the bytes the rules speak of and a few they do not.
std::string randomText(std::mt19937& random)
{
    static constexpr std::string_view alphabet = "ab 0xX#\";\t\x7f\x80\xff\\1";
    std::uniform_int_distribution<std::size_t> length(0, 80);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Mostly plain letters, so that many texts pass and the rules are
    // checked on both sides.
    std::uniform_int_distribution<int> plain(0, 3);
    std::string text(length(random), 'a');
    for (char& c : text)
        if (plain(random) == 0)
            c = alphabet[pick(random)];
    return text;
}

} // namespace

TEST(Writable, PlainWordsFollowTheirRulesAtEveryLength)
{
    struct Case {
        std::string text;
        bool plain;
    };
    const Case cases[] = {
        {"", false},
        {"distance manipulator#1 150", true},
        {" leading", false},
        {"trailing ", false},
        {"two  blanks", false},
        {"#comment", false},
        {"a #word", false},
        {"a#b", true},
        {"at 0x7f", false},
        {"at 0X7f", false},
        {"ax0", true},
        {"a;b", false},
        {"a\"b", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"caf\xc3\xa9 ok", true},
        // At the quick check's edges: 15, 16, 17, 64 and 65 bytes, with the
        // fault in the last byte and in the bytes two loads overlap.
        {std::string(15, 'a'), true},
        {std::string(16, 'a'), true},
        {std::string(17, 'a') + ";", false},
        {std::string(64, 'a'), true},
        {std::string(63, 'a') + "\x01", false},
        {std::string(15, 'a') + "0x" + std::string(15, 'a'), false},
        {std::string(30, 'a') + "  " + std::string(30, 'a'), false},
        {std::string(47, 'a') + " #" + std::string(15, 'a'), false},
        {std::string(65, 'a'), true},
        {std::string(64, 'a') + "\x1f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainWords(c.text), c.plain) << '"' << c.text << '"';
        EXPECT_EQ(plainByTheRules(c.text), c.plain) << '"' << c.text << '"';
    }
    std::mt19937 random(20261225);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random);
        ASSERT_EQ(plainWords(text), plainByTheRules(text)) << '"' << text << '"';
    }
}

TEST(Writable, WhatAChecksCallsWritableComesBackFromTheParser)
{
    std::mt19937 random(7);
    int written = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random);
        if (plainWords(text)) {
            EXPECT_TRUE(writableInScript(text)) << '"' << text << '"';
            EXPECT_TRUE(writableEvent(text)) << '"' << text << '"';
            EXPECT_FALSE(holdsAddress(text)) << '"' << text << '"';
        }
        if (!writableInScript(text))
            continue;
        ++written;
        std::optional<Step> step;
        ASSERT_NO_THROW(step = parseLine(sayOnly, "say " + text, "t.hsim", 1))
            << '"' << text << '"';
        ASSERT_TRUE(step.has_value()) << '"' << text << '"';
        EXPECT_EQ(std::string(step->restFrom(1)), text);
    }
    // The texts are random: make sure they tried the parser at all.
    EXPECT_GT(written, 1000);
}

// The journal's texts before an event's number are told plain once and
// kept: that holds only while every number's text is plain words itself.
TEST(Writable, EveryNumberIsWrittenAsAPlainWord)
{
    using Limits = std::numeric_limits<double>;
    std::vector<double> numbers = {0.0,
                                   -0.0,
                                   1.0,
                                   -2.5,
                                   0.001,
                                   99999.999,
                                   1e21,
                                   1e-7,
                                   Limits::max(),
                                   Limits::denorm_min(),
                                   Limits::infinity(),
                                   -Limits::infinity(),
                                   Limits::quiet_NaN(),
                                   -Limits::quiet_NaN()};
    std::mt19937_64 random(1225);
    for (int i = 0; i < 20000; ++i)
        numbers.push_back(std::bit_cast<double>(random()));
    for (const double number : numbers) {
        const std::string text = formatNumber(number);
        EXPECT_TRUE(plainWords(text)) << '"' << text << '"';
        EXPECT_TRUE(plainWords("distance manipulator#1 " + text)) << '"' << text << '"';
    }
}

} // namespace HostSim
