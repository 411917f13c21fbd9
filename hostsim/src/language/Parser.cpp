#include "language/Parser.h"

#include "language/Commands.h"
#include "language/Syntax.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <cmath>
#include <istream>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace HostSim {

namespace {

// The names of a sub-table's rows, for a line that names none of them.
std::string kinds(const std::vector<Command>& rows)
{
    std::string out;
    for (const Command& syntax : rows)
        out += (out.empty() ? "" : ", ") + std::string(syntax.name);
    return out;
}

// Where a line is, "file:line", written out only for a message: a line that
// parses needs no text of its place.
struct Where {
    const std::string& file;
    int line;
};

std::string operator+(const Where& where, const char* text)
{
    std::string out = where.file;
    out += ':';
    out += std::to_string(where.line);
    out += text;
    return out;
}

// A row's pattern split into its words, once per row.
const std::vector<std::string>& patternOf(const Command& syntax)
{
    static std::mutex mutex;
    static std::unordered_map<const Command*, std::vector<std::string>> patterns;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = patterns.find(&syntax);
    if (found != patterns.end())
        return found->second;
    return patterns.emplace(&syntax, split(syntax.pattern)).first->second;
}

// True when `word` is one of the choices `a|b|c` (stands between bars or an
// end of them).
bool isChoice(std::string_view choices, std::string_view word)
{
    for (auto at = choices.find(word); at != std::string_view::npos;
         at = choices.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || choices[at - 1] == '|') && (end == choices.size() || choices[end] == '|'))
            return true;
    }
    return false;
}

struct Tokens {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::size_t> offsets;
};

Tokens tokenize(const std::string& line, const Where& where)
{
    Tokens tokens;
    // Most lines have a few words.
    tokens.words.reserve(4);
    tokens.offsets.reserve(4);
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
        if (line[i] == '"') {
            std::string word;
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                word += line[i++];
            }
            if (i >= line.size())
                throw ParseError(where + ": a quote is not closed");
            ++i;
            tokens.words.push_back(std::move(word));
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                ++i;
            tokens.words.emplace_back(line, start, i - start);
        }
        tokens.offsets.push_back(start);
    }
    tokens.text = line.substr(0, end);
    return tokens;
}

void checkOption(const Command& syntax, const std::string& key, const std::string& value,
                 const Where& where)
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

std::string Step::where() const
{
    std::string out = file ? *file : std::string();
    out += ':';
    out += std::to_string(line);
    return out;
}

std::string Step::restFrom(std::size_t index) const
{
    if (index >= offsets.size())
        return {};
    std::string rest = text.substr(offsets[index]);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    return rest;
}

bool Step::isExpectation() const
{
    return command != nullptr && command->kind == Command::Kind::Expectation;
}

std::optional<Step> parseLine(const std::string& line, const std::string& file, int number)
{
    return parseLine(line, std::make_shared<const std::string>(file), number);
}

std::optional<Step> parseLine(const std::string& line,
                              const std::shared_ptr<const std::string>& file, int number)
{
    const Where where{*file, number};
    Tokens tokens = tokenize(line, where);
    if (tokens.words.empty())
        return std::nullopt;

    Step step;
    step.file = file;
    step.line = number;
    step.text = std::move(tokens.text);

    const std::string& name = tokens.words[0];
    std::size_t first = 1;
    const Command* syntax = findCommand(name);
    if (syntax == nullptr) {
        const std::string near = nearest(name, names(commands()));
        throw ParseError(where + ": unknown command '" + name + "' (" +
                         (near.empty() ? std::string("try: help") : "did you mean " + near + "?") +
                         ")");
    }
    if (syntax->rows != nullptr) {
        // A parent row (`expect`): the next word names the row of its sub-table.
        const Command& parent = *syntax;
        if (tokens.words.size() < 2)
            throw ParseError(where + ": " + parent.name + " what? (" + kinds(*parent.rows) + ")");
        first = 2;
        syntax = findIn(*parent.rows, tokens.words[1]);
        if (syntax == nullptr) {
            const std::string near = nearest(tokens.words[1], names(*parent.rows));
            throw ParseError(where + ": cannot " + parent.name + " '" + tokens.words[1] + "' (" +
                             (near.empty() ? kinds(*parent.rows) : "did you mean " + near + "?") +
                             ")");
        }
    }
    step.command = syntax;

    const std::vector<std::string>& pattern = patternOf(*syntax);
    const bool rest = !pattern.empty() && pattern.back() == "REST";
    step.words.reserve(tokens.words.size());
    step.offsets.reserve(tokens.words.size());
    for (std::size_t i = 0; i < first; ++i) {
        step.words.push_back(std::move(tokens.words[i]));
        step.offsets.push_back(tokens.offsets[i]);
    }
    for (std::size_t i = first; i < tokens.words.size(); ++i) {
        const std::string& word = tokens.words[i];
        const auto equals = word.find('=');
        if (!rest && !syntax->keys.empty() && equals != std::string::npos && equals > 0) {
            const std::string key = word.substr(0, equals);
            checkOption(*syntax, key, word.substr(equals + 1), where);
            step.options[key] = word.substr(equals + 1);
            continue;
        }
        step.words.push_back(std::move(tokens.words[i]));
        step.offsets.push_back(tokens.offsets[i]);
    }

    // Match the words against the pattern.
    std::size_t at = first;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        std::string_view expected = pattern[p];
        const bool optional = expected[0] == '?';
        if (optional)
            expected.remove_prefix(1);
        if (expected == "REST") {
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
        if (expected.find('|') != std::string_view::npos) {
            if (!isChoice(expected, word)) {
                if (!optional)
                    throw ParseError(where + ": '" + word + "' is not one of " +
                                     std::string(expected) + " (" + usage(*syntax) + ")");
                continue;
            }
        } else if ((expected == "NUMBER" || expected == "INTEGER") && !isNumber(word)) {
            throw ParseError(where + ": '" + word + "' is not a number (" + usage(*syntax) + ")");
        } else if (expected == "INTEGER" && std::trunc(parseNumber(word)) != parseNumber(word)) {
            throw ParseError(where + ": '" + word + "' is not a whole number (" + usage(*syntax) +
                             ")");
        }
        ++at;
    }
    if (at < step.words.size())
        throw ParseError(where + ": unexpected '" + step.words[at] + "' (" + usage(*syntax) + ")");

    static const Command* const expectError = findExpectation("error");
    if (syntax == expectError) {
        // Refused before the nested line is parsed, so that a line of
        // thousands of nested `expect error` costs one look, not a parse per
        // level.
        // The row takes no options, so its words are the line's.
        const Command* inner = findCommand(step.words[2]);
        if (inner != nullptr && inner->kind == Command::Kind::Expectation)
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // A recording cut short must never turn into one that passes.
        if (step.words[2] == "cut")
            throw ParseError(where + ": a cut can never be expected: it marks a recording cut "
                                     "short");
        auto nested = parseLine(step.restFrom(2), file, number);
        if (!nested)
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // The nested step's offsets refer to its own text; keep them so.
        step.nested = std::make_shared<const Step>(std::move(*nested));
    }
    return step;
}

bool readLine(std::istream& in, std::string& line, const std::string& file, int number)
{
    line.clear();
    bool any = false;
    // A piece at a time: the stream finds the newline in its own buffer.
    char piece[4096];
    for (;;) {
        in.getline(piece, sizeof piece);
        const auto got = static_cast<std::size_t>(in.gcount());
        any = any || got != 0;
        // The piece filled up before the line ended: the line goes on.
        const bool goesOn = in.fail() && !in.eof() && got == sizeof piece - 1;
        // A newline was read (and counted) unless the input ended or failed.
        const bool ended = !in.fail() && !in.eof();
        line.append(piece, ended ? got - 1 : got);
        if (line.size() > maximumLineLength)
            throw ParseError(file + ":" + std::to_string(number) + ": the line is longer than " +
                             std::to_string(maximumLineLength) + " bytes");
        if (!goesOn)
            return any;
        in.clear();
    }
}

std::vector<Step> parseScript(std::istream& in, const std::string& file)
{
    std::vector<Step> steps;
    std::string line;
    const auto shared = std::make_shared<const std::string>(file);
    for (int number = 1; readLine(in, line, file, number); ++number)
        if (auto step = parseLine(line, shared, number))
            steps.push_back(std::move(*step));
    return steps;
}

} // namespace HostSim
