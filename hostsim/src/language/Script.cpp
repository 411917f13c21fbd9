/*
 * Turns command lines into checked steps, plays them against a session, and produces the help text
 * from the same tables. A line is cut into words with their offsets, the first word or two pick a
 * row of the command or expectation table, and that row's pattern and keys decide whether the rest
 * is accepted, so a step that reaches the session has already passed its syntax check. Playing
 * turns exceptions into a status and message; a failed expectation lets the script go on, while
 * other errors stop it. Usage text in errors and help comes from the same rows that the parser
 * checks against.
 */
#include "language/Script.h"

#include "language/Commands.h"
#include "record/Recorder.h"
#include "report/Differences.h"
#include "session/Session.h"
#include "util/Numbers.h"
#include "util/Suggest.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>
#include <sstream>

namespace HostSim {

namespace {

// Splits at whitespace only, with no quotes or comments, which is enough for the patterns of the
// tables; an empty pattern gives no words.
std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The row's name as a script writes it ("drag", "expect distance").
std::string title(const Command& syntax)
{
    // The row's address, not its name, tells which table it belongs to, so callers must pass the
    // table's own row and not a copy of it.
    return findExpectation(syntax.name) == &syntax ? std::string("expect ") + syntax.name
                                                   : std::string(syntax.name);
}

std::string usage(const Command& syntax)
{
    std::string out = title(syntax);
    // Appended piece by piece: g++ 12 at -O3 misreads the concatenated form
    // as an overlapping copy (-Wrestrict).
    for (const std::string& word : split(syntax.pattern)) {
        out += ' ';
        // A leading ? marks an optional word and is shown as brackets: ?NUMBER becomes [NUMBER].
        if (word[0] == '?') {
            out += '[';
            out.append(word, 1);
            out += ']';
        } else {
            out += word;
        }
    }
    for (const char* key : syntax.keys) {
        // A key is written name:kind, and the kind picks the placeholder: min:number is shown as
        // [min=N], a key of kind limit as N|none, and a key without a colon as TEXT.
        std::string k = key;
        const auto colon = k.find(':');
        out += " [" + k.substr(0, colon) + "=" +
               (colon == std::string::npos       ? "TEXT"
                : k.substr(colon + 1) == "limit" ? "N|none"
                : k.substr(colon + 1) == "name"  ? "NAME"
                                                 : "N") +
               "]";
    }
    return out;
}

std::vector<std::string> names(const std::vector<Command>& table)
{
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const Command& row : table)
        out.emplace_back(row.name);
    return out;
}

std::string expectKinds()
{
    std::string out;
    for (const Command& syntax : expectations())
        out += (out.empty() ? "" : ", ") + std::string(syntax.name);
    return out;
}

// The words of one line, with quotes and escapes resolved, beside the text they came from. words
// and offsets run in parallel: offsets[i] is where words[i] starts in text, at the opening quote
// if it has one.
struct Tokens {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::size_t> offsets;
};

// Scans the line once, left to right. A quote opens a quoted word only at the word's start; inside
// a plain word it is an ordinary character, and so is #. A carriage return counts as a blank, so
// lines ending in CR LF parse like the others.
Tokens tokenize(const std::string& line, const std::string& where)
{
    Tokens tokens;
    std::size_t i = 0;
    std::size_t end = line.size();
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        if (line[i] == '#') {
            end = i;
            break;
        }
        const std::size_t start = i;
        std::string word;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // A backslash takes the next character as it is, so \" puts a quote into the word.
                // As the last character of the line it has nothing to escape, and the missing
                // closing quote is then reported.
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                word += line[i++];
            }
            if (i >= line.size())
                throw ParseError(where + ": a quote is not closed");
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        // An empty quoted word "" is kept as a word, so it still fills a place in the pattern.
        tokens.words.push_back(word);
        tokens.offsets.push_back(start);
    }
    // Cutting at the comment leaves the offsets valid, since every word starts before it.
    tokens.text = line.substr(0, end);
    return tokens;
}

// Returns quietly if the key belongs to the row and its value fits the kind; otherwise throws
// ParseError. Values are checked only for the kinds number and limit, and only limit also accepts
// the word none.
void checkOption(const Command& syntax, const std::string& key, const std::string& value,
                 const std::string& where)
{
    for (const char* candidate : syntax.keys) {
        const std::string k = candidate;
        const auto colon = k.find(':');
        if (k.substr(0, colon) != key)
            continue;
        const std::string kind = colon == std::string::npos ? "" : k.substr(colon + 1);
        if ((kind == "number" || (kind == "limit" && value != "none")) && !isNumber(value))
            throw ParseError(where + ": '" + value + "' is not a number (" + usage(syntax) + ")");
        return;
    }
    // Reached only when no key matched: the bare names are gathered to suggest the nearest one,
    // and the full usage is shown if nothing is near.
    std::vector<std::string> keys;
    for (const char* candidate : syntax.keys) {
        const std::string k = candidate;
        keys.push_back(k.substr(0, k.find(':')));
    }
    const std::string near = nearest(key, keys);
    throw ParseError(where + ": '" + key + "' is not an option of " + title(syntax) + " (" +
                     (near.empty() ? usage(syntax) : "did you mean " + near + "=?") + ")");
}

} // namespace

std::string Step::where() const { return file + ":" + std::to_string(line); }

// Gives the source text from word `index` to the end, quotes and escapes intact, so that it can be
// parsed again. The blanks left before a removed comment are trimmed; an index past the last word
// gives an empty string.
std::string Step::restFrom(std::size_t index) const
{
    if (index >= offsets.size())
        return {};
    std::string rest = text.substr(offsets[index]);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    return rest;
}

// Works in stages: tokenize, find the row, set key=value words aside as options, then match the
// remaining words to the pattern. Each stage throws ParseError with file:line in front, so a step
// is returned only when the whole line is valid.
std::optional<Step> parseLine(const std::string& line, const std::string& file, int number)
{
    const std::string where = file + ":" + std::to_string(number);
    Tokens tokens = tokenize(line, where);
    if (tokens.words.empty())
        return std::nullopt;

    Step step;
    step.file = file;
    step.line = number;
    step.text = tokens.text;

    const std::string& name = tokens.words[0];
    // Index of the first word after the command's name: 1 for `drag`, 2 for `expect distance`.
    // Pattern matching starts there.
    std::size_t first = 1;
    const Command* syntax = nullptr;
    if (name == "expect") {
        if (tokens.words.size() < 2)
            throw ParseError(where + ": expect what? (" + expectKinds() + ")");
        first = 2;
        syntax = findExpectation(tokens.words[1]);
        if (syntax == nullptr) {
            const std::string near = nearest(tokens.words[1], names(expectations()));
            throw ParseError(where + ": cannot expect '" + tokens.words[1] + "' (" +
                             (near.empty() ? expectKinds() : "did you mean " + near + "?") + ")");
        }
    } else {
        syntax = findCommand(name);
        if (syntax == nullptr) {
            const std::string near = nearest(name, names(commands()));
            throw ParseError(
                where + ": unknown command '" + name + "' (" +
                (near.empty() ? std::string("try: help") : "did you mean " + near + "?") + ")");
        }
    }
    step.command = syntax;

    const std::vector<std::string> pattern = split(syntax->pattern);
    // A row ending in REST takes its words untouched. Options are not picked out of them, so a
    // nested command keeps its own key=value words.
    const bool rest = !pattern.empty() && pattern.back() == "REST";
    for (std::size_t i = 0; i < first; ++i) {
        step.words.push_back(tokens.words[i]);
        step.offsets.push_back(tokens.offsets[i]);
    }
    for (std::size_t i = first; i < tokens.words.size(); ++i) {
        const std::string& word = tokens.words[i];
        const auto equals = word.find('=');
        // With equals > 0, a word such as =5 stays an ordinary word. Quotes are already gone here,
        // so a value with blanks is given by quoting the whole word, as in "unit=a b".
        if (!rest && !syntax->keys.empty() && equals != std::string::npos && equals > 0) {
            const std::string key = word.substr(0, equals);
            checkOption(*syntax, key, word.substr(equals + 1), where);
            // If a key is given twice, the later value replaces the earlier one.
            step.options[key] = word.substr(equals + 1);
            continue;
        }
        // Options are left out of words and offsets alike, which keeps the two parallel for
        // restFrom.
        step.words.push_back(word);
        step.offsets.push_back(tokens.offsets[i]);
    }

    // Match the words against the pattern.
    std::size_t at = first;
    // `at` moves on only when a word is consumed, while `p` moves on every round; an optional
    // entry can therefore be passed over and the same word tried against the next one.
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        std::string expected = pattern[p];
        const bool optional = expected[0] == '?';
        if (optional)
            expected.erase(0, 1);
        if (expected == "REST") {
            // REST needs at least one word, then consumes all that remain.
            if (at >= step.words.size())
                throw ParseError(where + ": " + title(*syntax) + " needs more (" + usage(*syntax) +
                                 ")");
            at = step.words.size();
            break;
        }
        if (at >= step.words.size()) {
            if (optional)
                continue;
            throw ParseError(where + ": " + title(*syntax) + " needs more words (" +
                             usage(*syntax) + ")");
        }
        const std::string& word = step.words[at];
        if (expected.find('|') != std::string::npos) {
            // Bars around both sides make the search match whole choices: with on|off, the word
            // "o" is looked up as |o| and not found in |on|off|.
            const auto choices = "|" + expected + "|";
            if (choices.find("|" + word + "|") == std::string::npos) {
                if (!optional)
                    throw ParseError(where + ": '" + word + "' is not one of " + expected + " (" +
                                     usage(*syntax) + ")");
                // The word may belong to a later entry, so it is not consumed. Only choices are
                // skipped this way; an optional NUMBER facing a word that is no number is an
                // error.
                continue;
            }
        } else if ((expected == "NUMBER" || expected == "INTEGER") && !isNumber(word)) {
            // Other names in a pattern are mere placeholders and accept any word. INTEGER goes by
            // value, so 3.0 passes and 2.5 does not.
            throw ParseError(where + ": '" + word + "' is not a number (" + usage(*syntax) + ")");
        } else if (expected == "INTEGER" && std::trunc(parseNumber(word)) != parseNumber(word)) {
            throw ParseError(where + ": '" + word + "' is not a whole number (" + usage(*syntax) +
                             ")");
        }
        ++at;
    }
    // Words left over after the last entry are refused, among them any that the optional choices
    // passed over.
    if (at < step.words.size())
        throw ParseError(where + ": unexpected '" + step.words[at] + "' (" + usage(*syntax) + ")");

    if (syntax == findExpectation("error")) {
        // Refused before the nested line is parsed, so that a line of
        // thousands of nested `expect error` costs one look, not a parse per
        // level.
        if (tokens.words[2] == "expect")
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // For `expect error drag manipulator#1 5`, restFrom(2) yields `drag manipulator#1 5`,
        // which is parsed under the same file and line number. As the nested line cannot be an
        // expect, the recursion is one level deep.
        auto nested = parseLine(step.restFrom(2), file, number);
        if (!nested)
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // The nested step's offsets refer to its own text; keep them so.
        step.nested = std::make_shared<const Step>(std::move(*nested));
    }
    return step;
}

// Reads from the stream's buffer directly, byte by byte, which leaves the stream's own state flags
// alone: the return value is what tells the end of the input.
bool readLine(std::istream& in, std::string& line, const std::string& file, int number)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    // Tells an empty line from the end of the input: a lone newline returns true with an empty
    // line, and so does a last line that lacks its newline with its text.
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof())
            return any;
        any = true;
        if (c == '\n')
            return true;
        // Tested after the newline and before appending, so a line of exactly 1048576 bytes still
        // passes and the next byte throws.
        if (line.size() == maximumLineLength)
            throw ParseError(file + ":" + std::to_string(number) + ": the line is longer than " +
                             std::to_string(maximumLineLength) + " bytes");
        line += static_cast<char>(c);
    }
}

// Numbers count blank and comment lines too, so they agree with the lines of the file. Since a bad
// line throws, no part of a script is played unless all of it parses.
std::vector<Step> parseScript(std::istream& in, const std::string& file)
{
    std::vector<Step> steps;
    std::string line;
    for (int number = 1; readLine(in, line, file, number); ++number)
        if (auto step = parseLine(line, file, number))
            steps.push_back(std::move(*step));
    return steps;
}

// Runs the step and turns whatever it throws into a status and a message, so callers look at the
// result instead of catching. std::bad_alloc has to be caught before std::exception, its base
// class, or running out of memory would be reported as bad input.
Played playStep(Session& session, const Step& step)
{
    Played played;
    try {
        session.run(step);
    } catch (const ExpectFailure& failure) {
        played.status = ExitStatus::Failed;
        played.message = failure.what();
        played.checked = failure.checked;
        played.expected = failure.expected;
        played.actual = failure.actual;
    } catch (const std::bad_alloc&) {
        played.status = ExitStatus::OutOfMemory;
        played.message = "out of memory";
    } catch (const std::exception& error) {
        played.status = ExitStatus::BadInput;
        played.message = shown(error.what());
    } catch (...) {
        played.status = ExitStatus::BadInput;
        played.message = "an exception that is not a std::exception";
    }
    return played;
}

// Plays one step between the channel's begin and end, records it and prints a failure to stderr.
// Both channel and recorder may be null.
Played runStep(Session& session, const Step& step, StepChannel* channel, Recorder* recorder)
{
    // Tells the supervisor the step's end on every path out.
    struct Marks {
        StepChannel* channel;
        ~Marks()
        {
            if (channel != nullptr)
                channel->end();
        }
    };
    if (channel != nullptr)
        channel->begin(step.where(), step.text);
    Played played;
    {
        // The block sets the order: the destructor calls end() after the step is played and
        // recorded, also if the recorder throws, but before anything is printed below.
        const Marks marks{channel};
        played = playStep(session, step);
        // A step that ran out of memory is not handed to the recorder.
        if (recorder != nullptr && played.status != ExitStatus::OutOfMemory)
            recorder->played(step, played);
    }
    if (played.status == ExitStatus::Failed)
        std::cerr << step.where() << ": expect failed: " << played.message << '\n';
    else if (played.status == ExitStatus::OutOfMemory)
        std::cerr << step.where() << ": out of memory\n";
    else if (played.status != ExitStatus::Success)
        std::cerr << step.where() << ": error: " << played.message << '\n';
    return played;
}

// Plays the steps in order and returns the exit code. Failed expectations are counted and the run
// goes on; any other failure ends it at once with its own code, even if expectations failed
// earlier. The report is written only when something went wrong.
int runSteps(Session& session, const std::vector<Step>& steps, StepChannel* channel,
             Recorder* recorder)
{
    int failures = 0;
    int expects = 0;
    ReplayReport report;
    for (const Step& step : steps) {
        // Counted before the step runs, so the total covers the expectations reached so far.
        expects += step.words[0] == "expect" ? 1 : 0;
        const Played played = runStep(session, step, channel, recorder);
        report.played(step, played);
        if (played.status == ExitStatus::Failed) {
            ++failures;
        } else if (played.status != ExitStatus::Success) {
            report.write(std::cerr);
            return code(played.status);
        }
    }
    if (failures != 0) {
        report.write(std::cerr);
        std::cerr << failures << " of " << expects << " expectations failed\n";
        return code(ExitStatus::Failed);
    }
    return code(ExitStatus::Success);
}

namespace {

// Puts the help text at column 58. A usage shorter than that is padded with blanks; a longer one
// gets a line to itself, with the help on the next line behind 58 blanks.
std::string helpLine(const Command& syntax)
{
    std::string line = "  " + usage(syntax);
    if (line.size() < 58)
        line.resize(58, ' ');
    else
        line += "\n" + std::string(58, ' ');
    return line + syntax.help + "\n";
}

} // namespace

// No topic lists both tables, `expect` alone lists the expectations, and a name gives its one row.
// Unknown names and surplus words throw StepError.
std::string helpText(const std::vector<std::string>& topic)
{
    if (topic.empty()) {
        std::string out = "Commands (one a line; # starts a comment; names are input#N, "
                          "manipulator#N):\n";
        for (const auto* table : {&commands(), &expectations()})
            for (const Command& syntax : *table)
                out += helpLine(syntax);
        return out;
    }
    const bool expectation = topic[0] == "expect";
    if (expectation && topic.size() == 1) {
        std::string out = "Expectations (a failed one is reported and the script goes on):\n";
        for (const Command& syntax : expectations())
            out += helpLine(syntax);
        return out;
    }
    const std::string& name = expectation ? topic[1] : topic[0];
    const Command* row = expectation ? findExpectation(name) : findCommand(name);
    if (row == nullptr || topic.size() > (expectation ? 2U : 1U)) {
        // A known row gets here only through surplus words; there is no name to correct then, so
        // the message points to the plain help list.
        const std::string near =
            row != nullptr ? std::string()
                           : nearest(name, names(expectation ? expectations() : commands()));
        throw StepError("no help for '" + (expectation ? "expect " + name : name) + "'" +
                        (near.empty() ? " (help lists the commands)"
                                      : std::string(" (did you mean ") +
                                            (expectation ? "expect " : "") + near + "?)"));
    }
    return helpLine(*row);
}

// Written in the script language, so changes to the command table must keep these lines valid. The
// drag to 150 goes past max=100, and the lines after it expect 100 for both distance and value.
// The journal line expects the unregistrations in the reverse order of the three `expect
// registered` lines, after the add-in's destruction.
const char* const defaultSessionScript =
    R"(# The default session: one soft-selection radius edit, from load to unload.
load module
load companion
registrations
expect registered VudadiVIvizavIRAddIn
expect registered SoftSelectRadiusCommandInput
expect registered SoftSelectRadiusManipulator
addin
command interactive
input radius unit=mm min=0.5 max=100 value=10
manipulators
expect bound manipulator#1 input#1
expect subscribed manipulator#1 input#1 1
deferred
expect companions manipulator#1 1
drag manipulator#1 150
expect distance manipulator#1 100
expect value input#1 100
type input#1 42
expect distance manipulator#1 42
end command
unload companion
unload module
expect journal is addin-destruct addin; unregister SoftSelectRadiusManipulator; unregister SoftSelectRadiusCommandInput; unregister VudadiVIvizavIRAddIn
expect mapped module no
)";

} // namespace HostSim
