#include "language/Parser.h"

#include "language/Commands.h"
#include "language/LineSplitter.h"
#include "language/StepStore.h"
#include "language/Syntax.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <span>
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
    // Fills a new store for `file` (`exact` for one line's) with lines of
    // `table`'s rows.
    StepMaker(const CommandTable& table, const std::string& file, bool exact)
        : m_table(table), m_store(new Step::Store(file, exact)), m_expectError(nestingRow(table))
    {}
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

    // The row whose line holds another line (`expect error LINE`), or null.
    static const Command* nestingRow(const CommandTable& table)
    {
        const CommandTable::Entry* expect = table.find("expect");
        return expect != nullptr && expect->rows != nullptr ? expect->rows->command("error")
                                                            : nullptr;
    }

    const CommandTable& m_table;
    Step::Store* m_store;
    const Command* m_expectError;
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
    const CommandTable::Entry* found = m_table.find(name);
    if (found == nullptr) {
        const std::string near = nearest(std::string(name), names(m_table.rows()));
        throw ParseError(where + ": unknown command '" + name + "' (" +
                         (near.empty() ? std::string("try: help") : "did you mean " + near + "?") +
                         ")");
    }
    if (found->rows != nullptr) {
        // A parent row (`expect`): the next word names the row of its sub-table.
        const Command& parent = *found->row;
        const std::vector<Command>& rows = found->rows->rows();
        if (words.size() < 2)
            throw ParseError(where + ": " + parent.name + " what? (" + kinds(rows) + ")");
        first = 2;
        const std::string_view kind = wordOf(line, words[1]);
        found = found->rows->find(kind);
        if (found == nullptr) {
            const std::string near = nearest(std::string(kind), names(rows));
            throw ParseError(where + ": cannot " + parent.name + " '" + kind + "' (" +
                             (near.empty() ? kinds(rows) : "did you mean " + near + "?") + ")");
        }
    }
    const Command* const syntax = found->row;

    const Pattern& pattern = found->pattern;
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

    const bool nesting = syntax == m_expectError;
    Step::Block* const block = store(line, textLength, kept, syntax, number, nesting);
    if (step.m_store != m_store) {
        Step::Store::release(step.m_store);
        m_store->retain();
        step.m_store = m_store;
    }
    step.m_block = block;

    if (nesting) {
        // Refused before the nested line is parsed, so that a line of
        // thousands of nested `expect error` costs one look, not a parse per
        // level.
        // The row takes no options, so its words are the line's.
        const Command* inner = m_table.command(step.word(2));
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

std::optional<Step> parseLine(const CommandTable& table, std::string_view line,
                              const std::string& file, int number)
{
    StepMaker maker(table, file, true);
    Step step;
    if (!maker.parse(line, number, step))
        return std::nullopt;
    return step;
}

std::vector<Step> parseScript(const CommandTable& table, std::istream& in, const std::string& file,
                              std::string* heading)
{
    std::vector<Step> steps;
    if (in.rdbuf() == nullptr)
        return steps;
    ScriptLines lines(in, file);
    StepMaker maker(table, file, false);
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
