#include "language/Parser.h"

#include "language/Commands.h"
#include "language/LineSplitter.h"
#include "language/StepStore.h"
#include "language/Syntax.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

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
    // Every word a name or a number, none optional: a line with as many
    // words needs only its numbers checked.
    bool fixed = false;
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
    pattern.fixed = std::all_of(pattern.words.begin(), pattern.words.end(), [](const auto& word) {
        return !word.optional && word.kind != PatternWord::Kind::Choice &&
               word.kind != PatternWord::Kind::Rest;
    });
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

// A table's rows with their patterns, compiled once, and found by name the
// way findCommand finds them (the first row of a name), without hashing:
// rows of one length are few.
class Rows {
public:
    struct Row {
        std::string_view name;
        const Command* command;
        Pattern pattern;
    };

    explicit Rows(const std::vector<Command>& table)
    {
        m_rows.reserve(table.size());
        for (const Command& row : table)
            m_rows.push_back({row.name, &row, compile(row)});
        for (const Row& row : m_rows)
            m_byLength[bucket(row.name.size())].push_back(&row);
    }

    const Row* find(std::string_view name) const
    {
        if (name.empty())
            return nullptr;
        for (const Row* row : m_byLength[bucket(name.size())])
            if (row->name.size() == name.size() && same(row->name.data(), name.data(), name.size()))
                return row;
        return nullptr;
    }

private:
    static std::size_t bucket(std::size_t length) { return length < 16 ? length : 15; }

    // Names are a few letters: compared in place, without a call.
    static bool same(const char* a, const char* b, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    std::vector<Row> m_rows;
    std::array<std::vector<const Row*>, 16> m_byLength;
};

const Rows& commandRows()
{
    static const Rows rows(commands());
    return rows;
}

const Rows& expectationRows()
{
    static const Rows rows(expectations());
    return rows;
}

// A row of a sub-table other than the expectations: compiled on first use.
const Pattern& patternOf(const Command& syntax)
{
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

// A plain decimal ("12", "-0.25", "+3.", ".5"): always a finite number, so
// checking it needs no conversion. False for other numbers ("1e3") too.
inline bool isPlainDecimal(std::string_view word, bool& whole)
{
    const char* at = word.data();
    const char* const end = at + word.size();
    if (word.size() > 300)
        return false;
    if (at != end && *at == '+')
        ++at;
    if (at != end && *at == '-')
        ++at;
    const char* const digits = at;
    const char* point = nullptr;
    for (; at != end; ++at) {
        if (static_cast<unsigned char>(*at - '0') < 10)
            continue;
        if (*at != '.' || point != nullptr)
            return false;
        point = at;
    }
    whole = point == nullptr;
    // At least one digit.
    return end - digits > (whole ? 0 : 1);
}

bool isNumberWord(std::string_view word)
{
    bool whole = false;
    return isPlainDecimal(word, whole) || isNumber(word);
}

// A number the parser has already accepted that is a whole one.
bool isWhole(std::string_view word)
{
    bool whole = false;
    if (isPlainDecimal(word, whole) && whole)
        return true;
    const double value = parseNumber(word);
    return std::trunc(value) == value;
}

// What a line is split into before it is checked; kept from line to line, so
// that parsing a line allocates nothing but its block.
struct Scratch {
    LineWords line;
    std::vector<StepWord> kept;
    std::vector<StepOption> options;
};

} // namespace

class StepMaker {
public:
    // Fills a new store for `file` (`exact` for one line's).
    StepMaker(const std::string& file, bool exact) : m_store(new Step::Store(file, exact)) {}
    ~StepMaker() { Step::Store::release(m_store); }
    StepMaker(const StepMaker&) = delete;
    StepMaker& operator=(const StepMaker&) = delete;

    // Parses one line into `step`; false for a blank or comment line.
    // `readable`: the shortLine bytes from the line's start can be read, if
    // it is shorter than that too.
    bool parse(std::string_view line, int number, Step& step, bool readable = false);

private:
    std::string_view wordOf(std::string_view line, const StepWord& word) const
    {
        return m_scratch.line.wordOf(line, word);
    }
    // Throws unless `word` is the number `expected` asks for.
    static void checkNumber(const Command& syntax, const PatternWord& expected,
                            std::string_view word, const Where& where);
    [[gnu::noinline]] static void checkOtherNumber(const Command& syntax,
                                                   const PatternWord& expected,
                                                   std::string_view word, const Where& where);
    void checkOption(const Command& syntax, const Pattern& pattern, std::string_view key,
                     std::string_view value, const Where& where) const;
    // Copies the line's text, `kept` words and options into a block of the
    // store.
    [[gnu::always_inline]] Step::Block* store(std::string_view line, std::size_t textLength,
                                              std::span<StepWord> kept, const Command* command,
                                              int number, bool nested);

    Step::Store* m_store;
    Scratch m_scratch;
};

inline void StepMaker::checkNumber(const Command& syntax, const PatternWord& expected,
                                   std::string_view word, const Where& where)
{
    bool whole = false;
    if (isPlainDecimal(word, whole) && (whole || expected.kind != PatternWord::Kind::Integer))
        return;
    checkOtherNumber(syntax, expected, word, where);
}

void StepMaker::checkOtherNumber(const Command& syntax, const PatternWord& expected,
                                 std::string_view word, const Where& where)
{
    if (!isNumberWord(word))
        throw ParseError(where + ": '" + word + "' is not a number (" + usage(syntax) + ")");
    if (expected.kind == PatternWord::Kind::Integer && !isWhole(word))
        throw ParseError(where + ": '" + word + "' is not a whole number (" + usage(syntax) + ")");
}

void StepMaker::checkOption(const Command& syntax, const Pattern& pattern, std::string_view key,
                            std::string_view value, const Where& where) const
{
    for (const OptionKey& candidate : pattern.keys) {
        if (candidate.name != key)
            continue;
        if (candidate.numeric && !(candidate.limit && value == "none") && !isNumberWord(value))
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

inline Step::Block* StepMaker::store(std::string_view line, std::size_t textLength,
                                     std::span<StepWord> kept, const Command* command, int number,
                                     bool nested)
{
    const LineWords& split = m_scratch.line;
    // A short line split through its masks is copied a whole short line at
    // a time.
    const char* const text = split.shortText != nullptr ? split.shortText : line.data();
    const std::size_t readable = split.shortText != nullptr ? shortLine : textLength;
    return m_store->addBlock(text, textLength, readable, split.escaped, kept, m_scratch.options,
                             command, number, nested);
}

bool StepMaker::parse(std::string_view line, int number, Step& step, bool readable)
{
    const Where where{m_store->name, number};
    const std::size_t textLength =
        m_scratch.line.split(line, m_store->name, number, readable, *m_store);
    const std::span<const StepWord> words(m_scratch.line.at, m_scratch.line.count);
    if (words.empty())
        return false;

    const std::string_view name = wordOf(line, words[0]);
    std::size_t first = 1;
    const Rows::Row* found = commandRows().find(name);
    if (found == nullptr) {
        const std::string near = nearest(std::string(name), names(commands()));
        throw ParseError(where + ": unknown command '" + name + "' (" +
                         (near.empty() ? std::string("try: help") : "did you mean " + near + "?") +
                         ")");
    }
    const Command* syntax = found->command;
    const Pattern* patternFound = &found->pattern;
    if (syntax->rows != nullptr) {
        // A parent row (`expect`): the next word names the row of its sub-table.
        const Command& parent = *syntax;
        if (words.size() < 2)
            throw ParseError(where + ": " + parent.name + " what? (" + kinds(*parent.rows) + ")");
        first = 2;
        const std::string_view kind = wordOf(line, words[1]);
        if (parent.rows == &expectations()) {
            const Rows::Row* row = expectationRows().find(kind);
            syntax = row ? row->command : nullptr;
            patternFound = row ? &row->pattern : nullptr;
        } else {
            syntax = findIn(*parent.rows, kind);
            patternFound = syntax ? &patternOf(*syntax) : nullptr;
        }
        if (syntax == nullptr) {
            const std::string near = nearest(std::string(kind), names(*parent.rows));
            throw ParseError(where + ": cannot " + parent.name + " '" + kind + "' (" +
                             (near.empty() ? kinds(*parent.rows) : "did you mean " + near + "?") +
                             ")");
        }
    }

    const Pattern& pattern = *patternFound;
    std::vector<StepOption>& options = m_scratch.options;
    options.clear();
    // Only a row with options sets words apart; the others keep every word.
    const bool takesOptions = !pattern.rest && !pattern.keys.empty();
    std::vector<StepWord>& apart = m_scratch.kept;
    if (takesOptions)
        apart.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t i = first; takesOptions && i < words.size(); ++i) {
        const std::string_view word = wordOf(line, words[i]);
        const auto equals = word.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            checkOption(*syntax, pattern, word.substr(0, equals), word.substr(equals + 1), where);
            options.push_back(
                {words[i].start, static_cast<std::uint32_t>(equals), words[i].length});
            continue;
        }
        apart.push_back(words[i]);
    }
    const std::span<StepWord> kept =
        takesOptions ? std::span<StepWord>(apart)
                     : std::span<StepWord>(m_scratch.line.at, m_scratch.line.count);

    // Match the words against the pattern.
    std::size_t at = first;
    const bool quick = pattern.fixed && kept.size() == first + pattern.words.size();
    if (quick) {
        for (const PatternWord& expected : pattern.words) {
            if (expected.kind != PatternWord::Kind::Name)
                checkNumber(*syntax, expected, wordOf(line, kept[at]), where);
            ++at;
        }
    }
    for (const PatternWord& expected : pattern.words) {
        if (quick)
            break;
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
            checkNumber(*syntax, expected, word, where);
            break;
        default:
            break;
        }
        ++at;
    }
    if (at < kept.size())
        throw ParseError(where + ": unexpected '" + wordOf(line, kept[at]) + "' (" +
                         usage(*syntax) + ")");

    static const Command* const expectError = findExpectation("error");
    Step::Block* const block = store(line, textLength, kept, syntax, number, syntax == expectError);
    if (step.m_store != m_store) {
        Step::Store::release(step.m_store);
        m_store->retain();
        step.m_store = m_store;
    }
    step.m_block = block;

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
        Step nested;
        if (!parse(step.restFrom(2), number, nested))
            throw ParseError(where + ": expect error takes a command that is not an expect");
        // The nested step's words refer to its own text. It lives in the
        // store, which it does not own: the store owns it.
        void* const room = m_store->reserve(sizeof(Step));
        m_store->keep(sizeof(Step));
        Step* const resident = new (room) Step();
        resident->m_store = m_store;
        resident->m_block = nested.m_block;
        std::memcpy(block + 1, &resident, sizeof resident);
    }
    return true;
}

// A step's lifetime: here, beside parseScript, so that the vector of a
// script's steps moves and drops them without a call.
Step::Step(const Step& other) noexcept : m_store(other.m_store), m_block(other.m_block)
{
    if (m_store != nullptr)
        m_store->retain();
}

Step& Step::operator=(const Step& other) noexcept
{
    if (this != &other)
        *this = Step(other);
    return *this;
}

Step::Step(Step&& other) noexcept
    : m_store(std::exchange(other.m_store, nullptr)), m_block(std::exchange(other.m_block, nullptr))
{}

Step& Step::operator=(Step&& other) noexcept
{
    if (this != &other) {
        Store::release(m_store);
        m_store = std::exchange(other.m_store, nullptr);
        m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
}

Step::~Step() { Store::release(m_store); }

std::optional<Step> parseLine(std::string_view line, const std::string& file, int number)
{
    StepMaker maker(file, true);
    Step step;
    if (!maker.parse(line, number, step))
        return std::nullopt;
    return step;
}

std::vector<Step> parseScript(std::istream& in, const std::string& file, std::string* heading)
{
    std::vector<Step> steps;
    if (in.rdbuf() == nullptr)
        return steps;
    ScriptLines lines(in, file);
    StepMaker maker(file, false);
    std::string_view line;
    bool inHeading = heading != nullptr;
    for (int number = 1; lines.next(line, number); ++number) {
        if (inHeading && line.substr(0, 1) == "#") {
            heading->append(line);
            heading->push_back('\n');
        } else {
            inHeading = false;
        }
        steps.emplace_back();
        if (!maker.parse(line, number, steps.back(), true))
            steps.pop_back();
    }
    return steps;
}

} // namespace HostSim
