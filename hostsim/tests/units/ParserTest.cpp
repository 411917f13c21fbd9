// The command language's parser against a small table of its own: how a line
// splits into words and options (the quick path for short plain lines and
// the general one for the rest must agree), what each step keeps of its
// line, and the errors a line gets.
#include "language/Parser.h"
#include "language/Commands.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace HostSim {

namespace {

// The rows this test parses against, handed to the parser as the session
// hands it its own.
const std::vector<Command> testExpectations{
    {"value", "NAME NUMBER", {}, "", nullptr, Command::Kind::Expectation},
    {"error", "REST", {}, "", nullptr, Command::Kind::Expectation},
};

// The forms here come back in the errors the tests compare, in another spelling: "?quiet|silent"
// is shown as "[quiet|silent]", "min:limit" as "[min=N|none]", "value:number" as "[value=N]" and a
// bare "unit" as "[unit=TEXT]". A changed row therefore changes expected messages too. The expect
// row points at testExpectations, where its second word is looked up.
const std::vector<Command> testCommands{
    {"drag", "NAME NUMBER ?quiet|silent", {}, "", nullptr},
    {"count", "INTEGER", {}, "", nullptr},
    {"move", "NAME NUMBER NAME", {}, "", nullptr},
    {"input", "radius|real|text", {"unit", "min:limit", "max:limit", "value:number"}, "", nullptr},
    {"say", "REST", {}, "", nullptr},
    {"expect",
     "WHAT REST",
     {},
     "",
     nullptr,
     Command::Kind::Expectation,
     Command::None,
     nullptr,
     &testExpectations},
};

// Objects at namespace scope in one file are initialised in the order they are defined, so the
// rows must stay above the table that is built from them.
const CommandTable table(testCommands);

} // namespace

namespace {

// Holds its own strings, so a case can be compared after the step it was read from is gone.
struct Parsed {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::string text;
    // Options are not counted as words, so word 1 of "input value=3 radius value=4" is radius, and
    // the rest starts there: the option before it is left out, the one after it stays as written.
    std::string rest; // restFrom(1)
};

Parsed parsed(const std::string& line)
{
    const std::optional<Step> step = parseLine(table, line, "t.hsim", 7);
    // ADD_FAILURE only records the failure and goes on. The ASSERT macros return without a value
    // and cannot be used in a function that returns one, hence the separate return of an empty
    // result below.
    if (!step)
        ADD_FAILURE() << "no step for: " << line;
    Parsed out;
    if (!step)
        return out;
    for (std::size_t i = 0; i < step->wordCount(); ++i)
        out.words.emplace_back(step->word(i));
    // An option that was not given leaves no entry, so comparing the whole map also catches one
    // that should not be there. The keys are those of the input row; an option added to that row
    // must be added here to be seen.
    for (const char* key : {"unit", "min", "max", "value"})
        if (const auto value = step->option(key))
            out.options[key] = std::string(*value);
    out.text = std::string(step->text());
    out.rest = std::string(step->restFrom(1));
    EXPECT_EQ(step->line(), 7);
    EXPECT_EQ(step->where(), "t.hsim:7");
    return out;
}

// The count includes the leading "say": manyWords(300) gives say and w1 to w299.
std::vector<std::string> manyWords(std::size_t count)
{
    std::vector<std::string> words{"say"};
    for (std::size_t i = 1; i < count; ++i)
        words.push_back("w" + std::to_string(i));
    return words;
}

// The first word gets no blank before it because the result is still empty then. That test would
// also leave out the blank after an empty first word, so the lists given here must not start with
// one.
std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(Parser, SplitsLinesIntoWordsOptionsTextAndRest)
{
    struct Case {
        std::string line;
        std::vector<std::string> words;
        std::map<std::string, std::string> options;
        std::string text;
        std::string rest;
    };
    // The three names have 56, 57 and 58 letters, which makes lines of 63, 64 and 65 bytes: just
    // under, at and just over 64, where the split must come out alike.
    const std::string name63(63 - 7, 'h'); // "drag " + name + " 1" is 63 bytes
    const std::string name64(64 - 7, 'h');
    const std::string name65(65 - 7, 'h');
    // The word after it starts at byte 4 + 70000 + 1 = 70005. Kept in 16 bits that would become
    // 4469, which lies inside the run of x, so "end" would be read wrongly.
    const std::string huge(70000, 'x'); // past a 16-bit offset
    // More words than an 8-bit count can hold: 300 would come back as 44.
    const std::vector<std::string> many = manyWords(300);
    // Many words in a short line: 30 words, with their blanks only 3 + 29 * 2 = 61 bytes, so the
    // line is short by length but not by its number of words.
    const std::vector<std::string> few{"say", "a", "b", "c", "d", "e", "f", "g", "h", "i",
                                       "j",   "k", "l", "m", "n", "o", "p", "q", "r", "s",
                                       "t",   "u", "v", "w", "x", "y", "z", "0", "1", "2"};
    // The text keeps leading blanks and inner spacing but loses trailing blanks and the comment. A
    // # starts a comment only where a word could start, so h#1 is a plain word. A closing quote
    // ends its word even with no blank after it: "x"y gives two words. Of an option given twice
    // the last counts, and a quoted word can be an option as well. In the say row, which has no
    // options, a=b stays a word. INTEGER goes by the value, not the spelling: 2.0 and 1e2 pass.
    const Case cases[] = {
        {"drag h 1.5", {"drag", "h", "1.5"}, {}, "drag h 1.5", "h 1.5"},
        {"  drag   h  2  ", {"drag", "h", "2"}, {}, "  drag   h  2", "h  2"},
        {"drag\th\t2\r", {"drag", "h", "2"}, {}, "drag\th\t2", "h\t2"},
        {"drag h#1 2 # a note", {"drag", "h#1", "2"}, {}, "drag h#1 2", "h#1 2"},
        {"drag h 0.2                      # a note",
         {"drag", "h", "0.2"},
         {},
         "drag h 0.2",
         "h 0.2"},
        {"say \"a b\"   \t# a note", {"say", "a b"}, {}, "say \"a b\"", "\"a b\""},
        {"say \"a\\\"b\"  ", {"say", "a\"b"}, {}, "say \"a\\\"b\"", "\"a\\\"b\""},
        {"say h 2#not-a-comment",
         {"say", "h", "2#not-a-comment"},
         {},
         "say h 2#not-a-comment",
         "h 2#not-a-comment"},
        {"say \"a b\" c", {"say", "a b", "c"}, {}, "say \"a b\" c", "\"a b\" c"},
        {"say \"#kept\" # gone", {"say", "#kept"}, {}, "say \"#kept\"", "\"#kept\""},
        {"say a\"b c", {"say", "a\"b", "c"}, {}, "say a\"b c", "a\"b c"},
        {"say \"q\\\"x\\\\y\" z",
         {"say", "q\"x\\y", "z"},
         {},
         "say \"q\\\"x\\\\y\" z",
         "\"q\\\"x\\\\y\" z"},
        {"say \"\"\"\"", {"say", "", ""}, {}, "say \"\"\"\"", "\"\"\"\""},
        {"say \"x\"y", {"say", "x", "y"}, {}, "say \"x\"y", "\"x\"y"},
        {"input radius min=0 max=none",
         {"input", "radius"},
         {{"min", "0"}, {"max", "none"}},
         "input radius min=0 max=none",
         "radius min=0 max=none"},
        {"input value=3 radius \"unit=m m\" value=4",
         {"input", "radius"},
         {{"value", "4"}, {"unit", "m m"}},
         "input value=3 radius \"unit=m m\" value=4",
         "radius \"unit=m m\" value=4"},
        {"say a=b", {"say", "a=b"}, {}, "say a=b", "a=b"},
        {"drag " + name63 + " 1",
         {"drag", name63, "1"},
         {},
         "drag " + name63 + " 1",
         name63 + " 1"},
        {"drag " + name64 + " 1",
         {"drag", name64, "1"},
         {},
         "drag " + name64 + " 1",
         name64 + " 1"},
        {"drag " + name65 + " 1",
         {"drag", name65, "1"},
         {},
         "drag " + name65 + " 1",
         name65 + " 1"},
        {"say " + huge + " end", {"say", huge, "end"}, {}, "say " + huge + " end", huge + " end"},
        {joined(many), many, {}, joined(many), joined(many).substr(4)},
        {joined(few), few, {}, joined(few), joined(few).substr(4)},
        {"drag h 5.", {"drag", "h", "5."}, {}, "drag h 5.", "h 5."},
        {"drag h .5 quiet", {"drag", "h", ".5", "quiet"}, {}, "drag h .5 quiet", "h .5 quiet"},
        {"drag h +-5", {"drag", "h", "+-5"}, {}, "drag h +-5", "h +-5"},
        {"drag h 1e3", {"drag", "h", "1e3"}, {}, "drag h 1e3", "h 1e3"},
        {"drag h 12345678901234567890",
         {"drag", "h", "12345678901234567890"},
         {},
         "drag h 12345678901234567890",
         "h 12345678901234567890"},
        {"count 7", {"count", "7"}, {}, "count 7", "7"},
        {"move h -2 g", {"move", "h", "-2", "g"}, {}, "move h -2 g", "h -2 g"},
        {"count 2.0", {"count", "2.0"}, {}, "count 2.0", "2.0"},
        {"count 1e2", {"count", "1e2"}, {}, "count 1e2", "1e2"},
        {"expect value h 3", {"expect", "value", "h", "3"}, {}, "expect value h 3", "value h 3"},
    };
    for (const Case& c : cases) {
        // Cut to 80 bytes, or a failure in the case of 70000 letters would print the whole line.
        SCOPED_TRACE(c.line.substr(0, 80));
        const Parsed got = parsed(c.line);
        EXPECT_EQ(got.words, c.words);
        EXPECT_EQ(got.options, c.options);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.rest, c.rest);
    }
}

// Such a line gives an empty optional and no error, which lets a script hold blank lines and
// notes. A lone carriage return, left over from a Windows line end, counts as blank.
TEST(Parser, BlankAndCommentLinesMakeNoStep)
{
    for (const char* line : {"", "   ", "\t\r", "# a comment", "   # indented", "#"})
        EXPECT_FALSE(parseLine(table, line, "t.hsim", 1)) << line;
}

// Messages are compared whole, so the wording, the place in front and the usage in brackets are
// fixed here; a new word or option in a row of testCommands means new texts below.
TEST(Parser, RefusesBadLinesWithTheirPlaceAndWhy)
{
    struct Case {
        // A std::string with a given length, because one case holds a zero byte: "drag h 5", the
        // zero and "abc" make 12 bytes, and a plain character pointer would end after the first 8.
        // The message shows that byte as \0.
        std::string line;
        std::string message;
    };
    // 7 + 58 = 65 bytes, so a bad number is also refused in a line just over 64 bytes.
    const std::string long65 = "drag h " + std::string(58, 'z');
    // A near miss gets a suggestion even when its first letter is wrong (xrag, xalue); a word
    // close to nothing is sent to help. A wrong word where a choice is required lists the choices,
    // but in the optional last place it is just unexpected. "none" is taken for a limit such as
    // min and refused for value, which is a plain number. An escaped quote does not close a word.
    // What follows "expect error" is checked as a command, with that command's own message.
    const Case cases[] = {
        {"dragg h 1", "t.hsim:3: unknown command 'dragg' (did you mean drag?)"},
        {"xrag h 1", "t.hsim:3: unknown command 'xrag' (did you mean drag?)"},
        {"zzzzzzzz", "t.hsim:3: unknown command 'zzzzzzzz' (try: help)"},
        {"\"\" h 1", "t.hsim:3: unknown command '' (try: help)"},
        {"drag h", "t.hsim:3: drag needs more words (drag NAME NUMBER [quiet|silent])"},
        {"drag h x", "t.hsim:3: 'x' is not a number (drag NAME NUMBER [quiet|silent])"},
        {long65, "t.hsim:3: '" + std::string(58, 'z') +
                     "' is not a number (drag NAME NUMBER [quiet|silent])"},
        {"drag h 0x10", "t.hsim:3: '0x10' is not a number (drag NAME NUMBER [quiet|silent])"},
        {"drag h nan", "t.hsim:3: 'nan' is not a number (drag NAME NUMBER [quiet|silent])"},
        {"drag h 1e999", "t.hsim:3: '1e999' is not a number (drag NAME NUMBER [quiet|silent])"},
        {std::string("drag h 5\0abc", 12),
         "t.hsim:3: '5\\0abc' is not a number (drag NAME NUMBER [quiet|silent])"},
        {"drag h 1 loud", "t.hsim:3: unexpected 'loud' (drag NAME NUMBER [quiet|silent])"},
        {"move h", "t.hsim:3: move needs more words (move NAME NUMBER NAME)"},
        {"move h 1", "t.hsim:3: move needs more words (move NAME NUMBER NAME)"},
        {"move h x y", "t.hsim:3: 'x' is not a number (move NAME NUMBER NAME)"},
        {"move h 1 y z", "t.hsim:3: unexpected 'z' (move NAME NUMBER NAME)"},
        {"count 2.5", "t.hsim:3: '2.5' is not a whole number (count INTEGER)"},
        {"say", "t.hsim:3: say needs more (say REST)"},
        {"say \"open", "t.hsim:3: a quote is not closed"},
        {"say \"open\\\"", "t.hsim:3: a quote is not closed"},
        {"input round", "t.hsim:3: 'round' is not one of radius|real|text (input radius|real|text "
                        "[unit=TEXT] [min=N|none] [max=N|none] [value=N])"},
        {"input radius min=low", "t.hsim:3: 'low' is not a number (input radius|real|text "
                                 "[unit=TEXT] [min=N|none] [max=N|none] [value=N])"},
        {"input radius value=none", "t.hsim:3: 'none' is not a number (input radius|real|text "
                                    "[unit=TEXT] [min=N|none] [max=N|none] [value=N])"},
        {"input radius mn=1", "t.hsim:3: 'mn' is not an option of input (did you mean min=?)"},
        {"expect", "t.hsim:3: expect what? (value, error)"},
        {"expect valu h 1", "t.hsim:3: cannot expect 'valu' (did you mean value?)"},
        {"expect xalue h 1", "t.hsim:3: cannot expect 'xalue' (did you mean value?)"},
        {"expect error expect value h 1",
         "t.hsim:3: expect error takes a command that is not an expect"},
        {"expect error # nothing", "t.hsim:3: expect error needs more (expect error REST)"},
        {"expect error drag h",
         "t.hsim:3: drag needs more words (drag NAME NUMBER [quiet|silent])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        try {
            // The result is dropped, as only the exception matters; the line after it is reached
            // when nothing was thrown. An exception of another type is not caught here and fails
            // the test.
            parseLine(table, c.line, "t.hsim", 3);
            ADD_FAILURE() << "accepted";
        } catch (const ParseError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(Parser, ExpectErrorKeepsItsCommandAsANestedStep)
{
    // Declared outside the inner block so that the original step is destroyed before the copy is
    // read. A copy that still pointed into the original would then read freed memory.
    std::optional<Step> copy;
    {
        const std::optional<Step> step =
            parseLine(table, "expect error drag \"h 1\" 2 quiet", "t.hsim", 4);
        ASSERT_TRUE(step);
        ASSERT_NE(step->nested(), nullptr);
        copy = *step;
    }
    // The copy outlives the original and still reads the nested words.
    const Step* nested = copy->nested();
    ASSERT_NE(nested, nullptr);
    // The nested step counts from its own command: drag is word 0, "h 1" word 1, 2 word 2 and
    // quiet word 3.
    EXPECT_EQ(nested->wordCount(), 4u);
    EXPECT_EQ(nested->word(1), "h 1");
    EXPECT_EQ(nested->text(), "drag \"h 1\" 2 quiet");
    EXPECT_EQ(nested->restFrom(2), "2 quiet");
    EXPECT_EQ(nested->where(), "t.hsim:4");
    // The same index reaches another place in the outer step, where expect is word 0 and error
    // word 1, so the rest from word 2 is the whole nested command with its quotes.
    EXPECT_EQ(copy->restFrom(2), "drag \"h 1\" 2 quiet");
    EXPECT_EQ(parseLine(table, "drag h 1", "t.hsim", 1)->nested(), nullptr);
}

TEST(Parser, ScriptsNumberTheirLinesAndShareTheFileName)
{
    std::istringstream in("drag a 1\r\n\n# note\nsay \"x y\"\n  \ndrag b 2");
    const std::vector<Step> steps = parseScript(table, in, "s.hsim");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].where(), "s.hsim:1");
    EXPECT_EQ(steps[0].text(), "drag a 1");
    EXPECT_EQ(steps[1].where(), "s.hsim:4");
    EXPECT_EQ(steps[1].word(1), "x y");
    EXPECT_EQ(steps[2].where(), "s.hsim:6");
    EXPECT_EQ(steps[2].word(1), "b");
    // One name for the script, not a copy a step.
    EXPECT_EQ(&steps[0].file(), &steps[2].file());
    EXPECT_EQ(steps[0].file(), "s.hsim");

    // Many lines: the steps stay readable after the script's store has grown.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "drag h" + std::to_string(i) + " " + std::to_string(i) + "\n";
    std::istringstream big(text);
    const std::vector<Step> bigSteps = parseScript(table, big, "big.hsim");
    ASSERT_EQ(bigSteps.size(), 5000u);
    EXPECT_EQ(bigSteps[0].word(1), "h0");
    EXPECT_EQ(bigSteps[4999].word(1), "h4999");
    EXPECT_EQ(bigSteps[4999].where(), "big.hsim:5000");
}

TEST(Parser, ScriptLinesAreLimitedInLength)
{
    // At the limit a line is read; one byte more is refused with its place,
    // whether a newline follows or the input ends.
    const std::string atLimit = "say " + std::string(maximumLineLength - 4, 'a');
    std::istringstream fits("say first\n" + atLimit + "\n");
    EXPECT_EQ(parseScript(table, fits, "s.hsim").size(), 2u);
    for (const std::string& end : {std::string("\nsay after\n"), std::string()}) {
        std::istringstream tooLong("say first\n" + atLimit + "a" + end);
        try {
            parseScript(table, tooLong, "s.hsim");
            ADD_FAILURE() << "accepted";
        } catch (const ParseError& error) {
            // The limit is written out here as a number, so a change of maximumLineLength has to
            // be made in this text too.
            EXPECT_EQ(std::string(error.what()), "s.hsim:2: the line is longer than 1048576 bytes");
        }
    }
}

} // namespace
} // namespace HostSim
