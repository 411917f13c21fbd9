#include "language/Parser.h"

#include "language/Commands.h"
#include "language/Syntax.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <mutex>
#include <unordered_map>

namespace HostSim {

// A word of a step: where it starts in the line (its opening quote, for a
// quoted word) and where its characters are in the block.
struct StepWord {
    std::uint32_t at;
    std::uint32_t start;
    std::uint32_t length;
};

// A key=value option: the whole word's characters and the key's length.
struct StepOption {
    std::uint32_t start;
    std::uint32_t keyLength;
    std::uint32_t length;
};

// A step's block: these counts, then its words, its options and its
// characters (the line's text, then the words that had escapes, unescaped).
struct Step::Block {
    std::uint32_t textLength;
    std::uint32_t wordCount;
    std::uint32_t optionCount;

    const StepWord* words() const { return reinterpret_cast<const StepWord*>(this + 1); }
    const StepOption* options() const
    {
        return reinterpret_cast<const StepOption*>(words() + wordCount);
    }
    const char* chars() const { return reinterpret_cast<const char*>(options() + optionCount); }
    std::string_view view(std::uint32_t start, std::uint32_t length) const
    {
        return {chars() + start, length};
    }
};

namespace {

// Where a script's steps keep their blocks: the file's name and chunks of
// memory that are never moved or freed before the last step goes.
class TextStore {
public:
    TextStore(std::string file, bool exact) : name(std::move(file)), m_exact(exact) {}

    void* allocate(std::size_t size)
    {
        size = (size + alignof(Step::Block) - 1) & ~(alignof(Step::Block) - 1);
        if (size > m_left) {
            const std::size_t chunk = m_exact ? size : std::max(size, m_nextChunk);
            m_chunks.push_back(std::make_unique<std::byte[]>(chunk));
            m_next = m_chunks.back().get();
            m_left = chunk;
            m_nextChunk = std::min<std::size_t>(m_nextChunk * 2, 64 * 1024);
        }
        void* at = m_next;
        m_next += size;
        m_left -= size;
        return at;
    }

    const std::string name;

private:
    bool m_exact;
    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::byte* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextChunk = 4096;
};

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

std::string operator+(std::string text, std::string_view more)
{
    text.append(more);
    return text;
}

// A row's pattern and options, split once.
struct PatternWord {
    enum class Kind { Name, Choice, Number, Integer, Rest } kind;
    bool optional;
    std::string_view text; // without its `?`
};

struct OptionKey {
    std::string_view name;
    bool numeric; // a number, or for a limit a number or `none`
    bool limit;
};

struct Pattern {
    std::vector<PatternWord> words;
    bool rest = false;
    std::vector<OptionKey> keys;
};

Pattern compile(const Command& syntax)
{
    Pattern pattern;
    std::string_view text = syntax.pattern;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::string_view word = text.substr(0, text.find_first_of(" \t\r\n"));
        text.remove_prefix(word.size());
        PatternWord entry{PatternWord::Kind::Name, word[0] == '?', word};
        if (entry.optional)
            entry.text.remove_prefix(1);
        if (entry.text == "REST")
            entry.kind = PatternWord::Kind::Rest;
        else if (entry.text.find('|') != std::string_view::npos)
            entry.kind = PatternWord::Kind::Choice;
        else if (entry.text == "NUMBER")
            entry.kind = PatternWord::Kind::Number;
        else if (entry.text == "INTEGER")
            entry.kind = PatternWord::Kind::Integer;
        pattern.words.push_back(entry);
    }
    // Spelled "REST" as the last word, with or without a `?`.
    pattern.rest = !pattern.words.empty() && !pattern.words.back().optional &&
                   pattern.words.back().kind == PatternWord::Kind::Rest;
    for (const char* key : syntax.keys) {
        const std::string_view k = key;
        const auto colon = k.find(':');
        const std::string_view kind =
            colon == std::string_view::npos ? std::string_view() : k.substr(colon + 1);
        pattern.keys.push_back(
            {k.substr(0, colon), kind == "number" || kind == "limit", kind == "limit"});
    }
    return pattern;
}

// The tables' rows are compiled once, by their place in the table; a row of
// any other table once, on first use.
const Pattern& patternOf(const Command& syntax)
{
    struct Compiled {
        std::vector<Pattern> commands;
        std::vector<Pattern> expectations;
        Compiled()
        {
            for (const Command& row : HostSim::commands())
                commands.push_back(compile(row));
            for (const Command& row : HostSim::expectations())
                expectations.push_back(compile(row));
        }
    };
    static const Compiled compiled;
    const std::vector<Command>& commandRows = commands();
    if (&syntax >= commandRows.data() && &syntax < commandRows.data() + commandRows.size())
        return compiled.commands[static_cast<std::size_t>(&syntax - commandRows.data())];
    const std::vector<Command>& expectationRows = expectations();
    if (&syntax >= expectationRows.data() &&
        &syntax < expectationRows.data() + expectationRows.size())
        return compiled.expectations[static_cast<std::size_t>(&syntax - expectationRows.data())];
    static std::mutex mutex;
    static std::unordered_map<const Command*, Pattern> others;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = others.find(&syntax);
    if (found != others.end())
        return found->second;
    return others.emplace(&syntax, compile(syntax)).first->second;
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

// A number the parser has already accepted that is a whole one.
bool isWhole(std::string_view word)
{
    std::size_t i = 0;
    if (i < word.size() && word[i] == '+')
        ++i;
    if (i < word.size() && word[i] == '-')
        ++i;
    if (i < word.size() && word.size() - i < 16 &&
        word.find_first_not_of("0123456789", i) == std::string_view::npos)
        return true;
    const double value = parseNumber(word);
    return std::trunc(value) == value;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A word whose characters are not in the line: they are at this offset in
// the line's unescaped words.
constexpr std::uint32_t unescaped = std::uint32_t(1) << 31;

// What a line is split into before it is checked; kept from line to line, so
// that parsing a line allocates nothing but its block.
struct Scratch {
    std::vector<StepWord> words;
    std::string escaped;
    std::vector<StepWord> kept;
    std::vector<StepOption> options;
};

} // namespace

class StepMaker {
public:
    StepMaker(std::shared_ptr<TextStore> store)
        : m_store(std::move(store)), m_file(m_store, &m_store->name)
    {}

    std::optional<Step> parse(std::string_view line, int number);

private:
    std::string_view wordOf(std::string_view line, const StepWord& word) const
    {
        if (word.start & unescaped)
            return std::string_view(m_scratch.escaped).substr(word.start & ~unescaped, word.length);
        return line.substr(word.start, word.length);
    }
    // Splits the line into m_scratch.words; returns the length of its text
    // (the line without its comment).
    std::size_t tokenize(std::string_view line, const Where& where);
    void checkOption(const Command& syntax, const Pattern& pattern, std::string_view key,
                     std::string_view value, const Where& where) const;
    const Step::Block* store(std::string_view line, std::size_t textLength);

    std::shared_ptr<TextStore> m_store;
    std::shared_ptr<const std::string> m_file;
    Scratch m_scratch;
};

std::size_t StepMaker::tokenize(std::string_view line, const Where& where)
{
    if (line.size() >= unescaped)
        throw ParseError(where + ": the line is longer than " + std::to_string(maximumLineLength) +
                         " bytes");
    std::vector<StepWord>& words = m_scratch.words;
    words.clear();
    m_scratch.escaped.clear();
    const char* const chars = line.data();
    const std::size_t size = line.size();
    std::size_t i = 0;
    while (i < size) {
        while (i < size && isBlank(chars[i]))
            ++i;
        if (i >= size)
            break;
        if (chars[i] == '#')
            return i;
        const auto start = static_cast<std::uint32_t>(i);
        if (chars[i] == '"') {
            ++i;
            const std::size_t first = i;
            while (i < size && chars[i] != '"' && chars[i] != '\\')
                ++i;
            if (i < size && chars[i] == '\\') {
                // Escapes: the word's characters are copied without them.
                std::string& out = m_scratch.escaped;
                const auto offset = static_cast<std::uint32_t>(out.size());
                out.append(chars + first, i - first);
                while (i < size && chars[i] != '"') {
                    if (chars[i] == '\\' && i + 1 < size)
                        ++i;
                    out += chars[i++];
                }
                if (i >= size)
                    throw ParseError(where + ": a quote is not closed");
                words.push_back(
                    {start, offset | unescaped, static_cast<std::uint32_t>(out.size() - offset)});
            } else {
                if (i >= size)
                    throw ParseError(where + ": a quote is not closed");
                words.push_back({start, static_cast<std::uint32_t>(first),
                                 static_cast<std::uint32_t>(i - first)});
            }
            ++i;
        } else {
            while (i < size && !isBlank(chars[i]))
                ++i;
            words.push_back({start, start, static_cast<std::uint32_t>(i - start)});
        }
    }
    return size;
}

void StepMaker::checkOption(const Command& syntax, const Pattern& pattern, std::string_view key,
                            std::string_view value, const Where& where) const
{
    for (const OptionKey& candidate : pattern.keys) {
        if (candidate.name != key)
            continue;
        if (candidate.numeric && !(candidate.limit && value == "none") && !isNumber(value))
            throw ParseError(where + ": '" + value + "' is not a number (" + usage(syntax) + ")");
        return;
    }
    std::vector<std::string> keys;
    for (const OptionKey& candidate : pattern.keys)
        keys.emplace_back(candidate.name);
    const std::string near = nearest(std::string(key), keys);
    throw ParseError(where + ": '" + key + "' is not an option of " + title(syntax) + " (" +
                     (near.empty() ? usage(syntax) : "did you mean " + near + "=?") + ")");
}

const Step::Block* StepMaker::store(std::string_view line, std::size_t textLength)
{
    const Scratch& s = m_scratch;
    const std::size_t size = sizeof(Step::Block) + s.kept.size() * sizeof(StepWord) +
                             s.options.size() * sizeof(StepOption) + textLength + s.escaped.size();
    void* at = m_store->allocate(size);
    auto* block = new (at) Step::Block{static_cast<std::uint32_t>(textLength),
                                       static_cast<std::uint32_t>(s.kept.size()),
                                       static_cast<std::uint32_t>(s.options.size())};
    // Escaped words' characters follow the text.
    const auto moved = [&](StepWord word) {
        if (word.start & unescaped)
            word.start = (word.start & ~unescaped) + static_cast<std::uint32_t>(textLength);
        return word;
    };
    auto* words = reinterpret_cast<StepWord*>(block + 1);
    for (std::size_t i = 0; i < s.kept.size(); ++i)
        new (words + i) StepWord(moved(s.kept[i]));
    auto* options = reinterpret_cast<StepOption*>(words + s.kept.size());
    for (std::size_t i = 0; i < s.options.size(); ++i) {
        StepOption option = s.options[i];
        option.start = moved({0, option.start, 0}).start;
        new (options + i) StepOption(option);
    }
    auto* chars = reinterpret_cast<char*>(options + s.options.size());
    if (textLength != 0)
        std::memcpy(chars, line.data(), textLength);
    if (!s.escaped.empty())
        std::memcpy(chars + textLength, s.escaped.data(), s.escaped.size());
    return block;
}

std::optional<Step> StepMaker::parse(std::string_view line, int number)
{
    const Where where{m_store->name, number};
    const std::size_t textLength = tokenize(line, where);
    const std::vector<StepWord>& words = m_scratch.words;
    if (words.empty())
        return std::nullopt;

    const std::string_view name = wordOf(line, words[0]);
    std::size_t first = 1;
    const Command* syntax = findCommand(name);
    if (syntax == nullptr) {
        const std::string near = nearest(std::string(name), names(commands()));
        throw ParseError(where + ": unknown command '" + name + "' (" +
                         (near.empty() ? std::string("try: help") : "did you mean " + near + "?") +
                         ")");
    }
    if (syntax->rows != nullptr) {
        // A parent row (`expect`): the next word names the row of its sub-table.
        const Command& parent = *syntax;
        if (words.size() < 2)
            throw ParseError(where + ": " + parent.name + " what? (" + kinds(*parent.rows) + ")");
        first = 2;
        const std::string_view kind = wordOf(line, words[1]);
        syntax = findIn(*parent.rows, kind);
        if (syntax == nullptr) {
            const std::string near = nearest(std::string(kind), names(*parent.rows));
            throw ParseError(where + ": cannot " + parent.name + " '" + kind + "' (" +
                             (near.empty() ? kinds(*parent.rows) : "did you mean " + near + "?") +
                             ")");
        }
    }

    const Pattern& pattern = patternOf(*syntax);
    std::vector<StepWord>& kept = m_scratch.kept;
    std::vector<StepOption>& options = m_scratch.options;
    kept.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    options.clear();
    const bool takesOptions = !pattern.rest && !pattern.keys.empty();
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string_view word = wordOf(line, words[i]);
        const auto equals = takesOptions ? word.find('=') : std::string_view::npos;
        if (equals != std::string_view::npos && equals > 0) {
            checkOption(*syntax, pattern, word.substr(0, equals), word.substr(equals + 1), where);
            options.push_back(
                {words[i].start, static_cast<std::uint32_t>(equals), words[i].length});
            continue;
        }
        kept.push_back(words[i]);
    }

    // Match the words against the pattern.
    std::size_t at = first;
    for (const PatternWord& expected : pattern.words) {
        if (expected.kind == PatternWord::Kind::Rest) {
            if (at >= kept.size())
                throw ParseError(where + ": " + title(*syntax) + " needs more (" + usage(*syntax) +
                                 ")");
            at = kept.size();
            break;
        }
        if (at >= kept.size()) {
            if (expected.optional)
                continue;
            throw ParseError(where + ": " + title(*syntax) + " needs more words (" +
                             usage(*syntax) + ")");
        }
        const std::string_view word = wordOf(line, kept[at]);
        switch (expected.kind) {
        case PatternWord::Kind::Choice:
            if (!isChoice(expected.text, word)) {
                if (!expected.optional)
                    throw ParseError(where + ": '" + word + "' is not one of " + expected.text +
                                     " (" + usage(*syntax) + ")");
                continue;
            }
            break;
        case PatternWord::Kind::Number:
        case PatternWord::Kind::Integer:
            if (!isNumber(word))
                throw ParseError(where + ": '" + word + "' is not a number (" + usage(*syntax) +
                                 ")");
            if (expected.kind == PatternWord::Kind::Integer && !isWhole(word))
                throw ParseError(where + ": '" + word + "' is not a whole number (" +
                                 usage(*syntax) + ")");
            break;
        default:
            break;
        }
        ++at;
    }
    if (at < kept.size())
        throw ParseError(where + ": unexpected '" + wordOf(line, kept[at]) + "' (" +
                         usage(*syntax) + ")");

    Step step;
    step.m_file = m_file;
    step.line = number;
    step.command = syntax;
    step.m_block = store(line, textLength);

    static const Command* const expectError = findExpectation("error");
    if (syntax == expectError) {
        // Refused before the nested line is parsed, so that a line of
        // thousands of nested `expect error` costs one look, not a parse per
        // level.
        // The row takes no options, so its words are the line's.
        const Command* inner = findCommand(step.word(2));
        if (inner != nullptr && inner->kind == Command::Kind::Expectation)
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // A recording cut short must never turn into one that passes.
        if (step.word(2) == "cut")
            throw ParseError(where + ": a cut can never be expected: it marks a recording cut "
                                     "short");
        auto nested = parse(step.restFrom(2), number);
        if (!nested)
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // The nested step's words refer to its own text.
        step.m_nested = std::make_unique<const Step>(std::move(*nested));
    }
    return step;
}

Step::Step(const Step& other)
    : line(other.line), command(other.command), m_file(other.m_file), m_block(other.m_block),
      m_nested(other.m_nested ? std::make_unique<const Step>(*other.m_nested) : nullptr)
{}

Step& Step::operator=(const Step& other)
{
    if (this != &other)
        *this = Step(other);
    return *this;
}

StepText Step::text() const
{
    return m_block ? m_block->view(0, m_block->textLength) : std::string_view();
}

std::size_t Step::wordCount() const { return m_block ? m_block->wordCount : 0; }

StepText Step::word(std::size_t index) const
{
    if (index >= wordCount())
        throw std::out_of_range("a step has no word " + std::to_string(index));
    const StepWord& word = m_block->words()[index];
    return m_block->view(word.start, word.length);
}

std::optional<StepText> Step::option(std::string_view key) const
{
    if (m_block == nullptr)
        return std::nullopt;
    const StepOption* options = m_block->options();
    for (std::size_t i = m_block->optionCount; i-- > 0;) {
        const std::string_view word = m_block->view(options[i].start, options[i].length);
        if (word.substr(0, options[i].keyLength) == key)
            return word.substr(options[i].keyLength + 1);
    }
    return std::nullopt;
}

std::string Step::where() const
{
    std::string out = m_file ? *m_file : std::string();
    out += ':';
    out += std::to_string(line);
    return out;
}

StepText Step::restFrom(std::size_t index) const
{
    if (index >= wordCount())
        return {};
    std::string_view rest = text().substr(m_block->words()[index].at);
    while (!rest.empty() && isBlank(rest.back()))
        rest.remove_suffix(1);
    return rest;
}

bool Step::isExpectation() const
{
    return command != nullptr && command->kind == Command::Kind::Expectation;
}

std::optional<Step> parseLine(std::string_view line, const std::string& file, int number)
{
    StepMaker maker(std::make_shared<TextStore>(file, true));
    return maker.parse(line, number);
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
    StepMaker maker(std::make_shared<TextStore>(file, false));
    for (int number = 1; readLine(in, line, file, number); ++number)
        if (auto step = maker.parse(line, number))
            steps.push_back(std::move(*step));
    return steps;
}

} // namespace HostSim
