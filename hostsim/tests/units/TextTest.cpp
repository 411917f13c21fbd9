// The small text helpers every message goes through: "did you mean", control
// characters made visible, addresses named only when the session knows them,
// and bounded positive numbers for options.
#include "util/Text.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {
namespace {

TEST(Suggest, EditDistanceCountsInsertionsDeletionsSubstitutionsAndSwaps)
{
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},
        {"validate", "validate", 0},
        {"valdate", "validate", 1},
        {"vaildate", "validate", 1},
        {"validatee", "validate", 1},
        {"xalidate", "validate", 1},
        {"rnu", "run", 1},
        {"", "run", 3},
        {"abc", "", 3},
        {"kitten", "sitting", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(Suggest, SuggestsOnlyANearCandidate)
{
    const std::vector<std::string> subcommands = {"run", "validate", "help"};
    struct Case {
        const char* word;
        const char* suggestion;
    };
    const Case cases[] = {
        {"valdate", " (did you mean validate?)"},
        {"vlaidate", " (did you mean validate?)"},
        {"rn", " (did you mean run?)"},
        {"hepl", " (did you mean help?)"},
        {"x", ""},
        {"xyz", ""},
        {"completely-different", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(didYouMean(c.word, subcommands), c.suggestion) << c.word;
    EXPECT_EQ(nearest("drga", {"drag", "deferred", "text"}), "drag");
    // Both are within reach; the nearer one wins, wherever it is in the list.
    EXPECT_EQ(nearest("aload", {"load", "unload"}), "load");
    EXPECT_EQ(nearest("aload", {"unload", "load"}), "load");
    EXPECT_EQ(nearest(std::string(100000, 'a'), subcommands), "");
}

TEST(Text, ControlCharactersAreShownNotSent)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text, 0x1234 and ü", "plain text, 0x1234 and ü"},
        {"cut\0here"s, "cut\\0here"},
        {"tab\there\r\n", "tab\\there\\r\\n"},
        {"\x1b[31mred", "\\e[31mred"},
        {"\x01\x7f", "\\x01\\x7f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(c.text), c.shown);
}

// The search for a character to show reads eight bytes at a time: every byte
// value, at every place in and around a word and in the tail, is found
// exactly when it is one, also next to bytes that are one less or more.
TEST(Text, EveryControlCharacterIsFoundWhereverItStands)
{
    for (int value = 0; value < 256; ++value) {
        const bool control = value < 0x20 || value == 0x7f;
        for (const std::size_t length : {1u, 7u, 8u, 9u, 16u, 19u}) {
            for (std::size_t at = 0; at < length; ++at) {
                for (const char filler : {' ', '\x7e', '\x80', '\xff'}) {
                    std::string text(length, filler);
                    text[at] = static_cast<char>(value);
                    EXPECT_EQ(hasControlCharacters(text), control)
                        << "byte " << value << " at " << at << " of " << length;
                }
            }
        }
    }
    EXPECT_FALSE(hasControlCharacters(""));
}

class KnownAddresses : public ::testing::Test {
protected:
    std::string name(const std::string& text)
    {
        return nameKnownAddresses(text, [this](const void* address) -> const std::string* {
            auto it = m_names.find(address);
            return it == m_names.end() ? nullptr : &it->second;
        });
    }
    static std::string hex(const void* address)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", address);
        return buffer;
    }

    int m_object = 0;
    std::map<const void*, std::string> m_names = {{&m_object, "manipulator#1"}};
};

TEST_F(KnownAddresses, OnlyAddressesTheSessionKnowsAreNamed)
{
    const std::string address = hex(&m_object);
    struct Case {
        std::string text;
        std::string named;
    };
    const Case cases[] = {
        {"readout for " + address + " (axis 0)", "readout for manipulator#1 (axis 0)"},
        {address + ", " + address, "manipulator#1, manipulator#1"},
        {"0x1234 stays as typed", "0x1234 stays as typed"},
        {"0x", "0x"},
        {"0x0x" + address.substr(2), "0x0x" + address.substr(2)},
        {"no address at all", "no address at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name(c.text), c.named) << c.text;
}

TEST(KnownAddressDigits, EveryHexDigitReadsInEitherCase)
{
    const auto* known = reinterpret_cast<const void*>(std::uintptr_t{0x1234abcdef});
    const std::string name = "companion#1";
    const auto nameOf = [&](const void* address) { return address == known ? &name : nullptr; };
    EXPECT_EQ(nameKnownAddresses("at 0x1234abcdef.", nameOf), "at companion#1.");
    EXPECT_EQ(nameKnownAddresses("at 0x1234ABCDEF.", nameOf), "at companion#1.");
    EXPECT_EQ(nameKnownAddresses("at 0x1234abcdee.", nameOf), "at 0x1234abcdee.");
}

TEST_F(KnownAddresses, AHugeHexNumberStaysAsTypedInOnePass)
{
    // Far beyond any address; a backtracking pattern needed a stack frame per
    // digit here and overflowed.
    const std::string huge = "0x" + std::string(300000, 'f') + " and " + hex(&m_object);
    EXPECT_EQ(name(huge), "0x" + std::string(300000, 'f') + " and manipulator#1");
}

TEST(Numbers, SignsAndTheIntBoundariesReadAsWritten)
{
    EXPECT_EQ(parseNumber("+5"), 5.0);
    EXPECT_EQ(parseNumber("-2.5"), -2.5);
    EXPECT_EQ(parseInteger("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parseInteger("2147483647"), 2147483647);
    EXPECT_THROW(parseInteger("-2147483649"), std::invalid_argument);
    EXPECT_THROW(parseInteger("2147483648"), std::invalid_argument);
}

// Numbers with few decimals take a direct path; every number must still read
// as the shortest text that parses back, exactly as std::to_chars writes it,
// on both sides of the direct path's bounds.
TEST(Numbers, FormattedAsTheShortestTextThatReadsBack)
{
    const auto general = [](double value) {
        char buffer[64];
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    };
    const std::pair<double, const char*> written[] = {
        {100, "100"},
        {0.5, "0.5"},
        {-2.9, "-2.9"},
        {99999.999, "99999.999"},
        {1e5, "1e+05"},
        {0.001, "0.001"},
        {1e-4, "1e-04"},
        {0.0012, "0.0012"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1.0 / 3, "0.3333333333333333"},
        {12345.5, "12345.5"},
        {-10000, "-10000"},
    };
    for (const auto& [value, text] : written)
        EXPECT_EQ(formatNumber(value), text);

    for (long thousandths = -2'000'000; thousandths <= 2'000'000; ++thousandths) {
        const double value = static_cast<double>(thousandths) / 1000;
        ASSERT_EQ(formatNumber(value), general(value)) << thousandths << " thousandths";
    }
    for (const double bound : {1e-3, 1e5, 0.5, 65536.0, 0.1, 99999.999}) {
        for (const double edge : {bound, -bound}) {
            double value = edge;
            for (int step = 0; step < 4; ++step)
                value = std::nextafter(value, 0.0);
            for (int step = 0; step < 8; ++step, value = std::nextafter(value, 2 * edge))
                ASSERT_EQ(formatNumber(value), general(value)) << value;
        }
    }
}

// The last texts made are kept for the numbers a step writes again: a number
// written again, between others, next to one a sign or an ulp away or after
// the one kept was replaced, still reads as its own text, and appending keeps
// what the string held.
TEST(Numbers, ANumberWrittenAgainReadsAsItsOwnText)
{
    const double ulp = std::nextafter(1.5, 2.0);
    const std::pair<double, const char*> sequence[] = {
        {1.5, "1.5"},     {1.5, "1.5"},   {0.0, "0"},     {-0.0, "-0"},
        {0.0, "0"},       {1.5, "1.5"},   {ulp, nullptr}, {1.5, "1.5"},
        {1e300, nullptr}, {2.5, "2.5"},   {3.5, "3.5"},   {1e300, nullptr},
        {1.5, "1.5"},     {ulp, nullptr}, {2.5, "2.5"},   {-1.5, "-1.5"},
    };
    std::string written = "at ";
    std::string expected = "at ";
    for (const auto& [value, text] : sequence) {
        char buffer[64];
        const std::string general(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        EXPECT_EQ(formatNumber(value), text != nullptr ? text : general);
        appendNumber(written, value);
        expected += general;
        written += ' ';
        expected += ' ';
    }
    EXPECT_EQ(written, expected);
}

TEST(Numbers, PositiveOptionsAreFiniteAndBounded)
{
    EXPECT_EQ(parsePositive("10", 86400), 10.0);
    EXPECT_EQ(parsePositive("0.25", 86400), 0.25);
    EXPECT_EQ(parsePositive("86400", 86400), 86400.0);
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"nan", "'nan' is not a number"},
        {"inf", "'inf' is not a number"},
        {"-inf", "'-inf' is not a number"},
        {"1e400", "'1e400' is not a number"},
        {"0", "'0' is not more than 0"},
        {"-1", "'-1' is not more than 0"},
        {"1e300", "'1e300' is more than 86400"},
        {"86400.5", "'86400.5' is more than 86400"},
        {"", "'' is not a number"},
        {"10s", "'10s' is not a number"},
    };
    for (const Case& c : cases) {
        try {
            parsePositive(c.text, 86400);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace HostSim
