#include "language/Parser.h"

#include "language/Commands.h"
#include "language/Syntax.h"
#include "util/Numbers.h"
#include "util/Suggest.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A step's block: its row, its nested step, its line number and these
// counts, then its words, its options and its characters (the line's text,
// then the words that had escapes, unescaped).
struct Step::Block {
    const Command* command;
    std::int32_t line;
    std::uint32_t textLength;
    std::uint32_t wordCount;
    std::uint32_t optionCount : 31;
    // An `expect error` line: the address of its nested step follows the
    // counts (a step in the same store, and not one of its owners: the store
    // owns it).
    std::uint32_t hasNested : 1;

    const Step* nested() const
    {
        const Step* step = nullptr;
        if (hasNested)
            std::memcpy(&step, this + 1, sizeof step);
        return step;
    }
    const StepWord* words() const
    {
        return reinterpret_cast<const StepWord*>(reinterpret_cast<const char*>(this + 1) +
                                                 (hasNested ? sizeof(const Step*) : 0));
    }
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
static_assert(sizeof(Step::Block) == 24);

// Where a script's steps keep their blocks: the file's name and chunks of
// memory that are never moved or freed before the last step goes. `exact`: each
// chunk just what is asked (a store for one line).
class Step::Store {
public:
    Store(std::string file, bool exact) : name(std::move(file)), m_exact(exact) {}

    // Its owners: the steps made in it and the parser that fills it.
    void retain() noexcept { m_owners.fetch_add(1, std::memory_order_relaxed); }
    static void release(Store* store) noexcept
    {
        if (store != nullptr && store->m_owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete store;
    }

    // Room for `size` bytes at the end of the store: the same room until
    // keep() keeps some of it.
    [[gnu::always_inline]] char* reserve(std::size_t size)
    {
        size = rounded(size);
        if (size > m_left)
            addChunk(size);
        return reinterpret_cast<char*>(m_next);
    }

    // Keeps the first `size` bytes of the room reserve() gave.
    void keep(std::size_t size)
    {
        size = rounded(size);
        m_next += size;
        m_left -= size;
    }

    const std::string name;

private:
    [[gnu::noinline]] void addChunk(std::size_t size)
    {
        const std::size_t chunk = m_exact ? size : std::max(size, m_nextChunk);
        m_chunks.push_back(std::unique_ptr<std::byte[]>(new std::byte[chunk]));
        m_next = m_chunks.back().get();
        m_left = chunk;
        m_nextChunk = std::min<std::size_t>(m_nextChunk * 2, 64 * 1024);
    }

    static std::size_t rounded(std::size_t size)
    {
        return (size + alignof(Step::Block) - 1) & ~(alignof(Step::Block) - 1);
    }

    std::atomic<std::size_t> m_owners{1};
    bool m_exact;
    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::byte* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextChunk = 4096;
};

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

constexpr std::array<bool, 256> blanks = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table['\r'] = true;
    return table;
}();

bool isBlank(char c) { return blanks[static_cast<unsigned char>(c)]; }

// A line of at most this many bytes is split through its masks.
constexpr std::size_t shortLine = 64;

// The most a short line's block takes: its counts, a word for each two
// bytes, and its text (it has no escapes).
constexpr std::size_t shortRoom =
    sizeof(Step::Block) + sizeof(const Step*) + (shortLine / 2 + 2) * sizeof(StepWord) + shortLine;

// Which bytes of a short line are blanks and which quotes or `#` (special
// at the start of a word), a bit a byte.
struct LineMasks {
    std::uint64_t blank = 0;
    std::uint64_t special = 0;
};

// `chars` has shortLine bytes to read; the line is its first `size`, and the
// bits of what follows are the caller's to ignore.
LineMasks masksOf(const char* chars, std::size_t size)
{
    LineMasks masks;
#if defined(__SSE2__)
    for (std::size_t at = 0; at < size; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('#')));
        masks.blank |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(blank))) << at;
        masks.special |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(special))) << at;
    }
#else
    for (std::size_t at = 0; at < size; ++at) {
        masks.blank |= std::uint64_t(isBlank(chars[at])) << at;
        masks.special |= std::uint64_t(chars[at] == '"' || chars[at] == '#') << at;
    }
#endif
    return masks;
}

// A word whose characters are not in the line: they are at this offset in
// the line's unescaped words.
constexpr std::uint32_t unescaped = std::uint32_t(1) << 31;

// What a line is split into before it is checked; kept from line to line, so
// that parsing a line allocates nothing but its block.
struct Scratch {
    // Room for the most words a line of its length can have; the first
    // `count` are the line's.
    std::vector<StepWord> words;
    // The line's words: `count` of them at `at` (in `words`, or for a short
    // line in the room reserved for its block).
    StepWord* at = nullptr;
    std::size_t count = 0;
    // A short line split through its masks: shortLine bytes that start with
    // its text, which its block has room for.
    const char* shortText = nullptr;
    alignas(16) char padded[shortLine];
    std::string escaped;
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
        if (word.start & unescaped)
            return std::string_view(m_scratch.escaped).substr(word.start & ~unescaped, word.length);
        return line.substr(word.start, word.length);
    }
    // Splits the line into m_scratch.words; returns the length of its text
    // (the line up to the end of its last word: without its comment and the
    // blanks before it).
    [[gnu::always_inline]] std::size_t tokenize(std::string_view line, const Where& where,
                                                bool readable);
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

inline std::size_t StepMaker::tokenize(std::string_view line, const Where& where, bool readable)
{
    if (line.size() >= unescaped)
        throw ParseError(where + ": the line is longer than " + std::to_string(maximumLineLength) +
                         " bytes");
    m_scratch.count = 0;
    m_scratch.escaped.clear();
    m_scratch.shortText = nullptr;
    const char* const chars = line.data();
    const std::size_t size = line.size();
    if (size <= shortLine) {
        // The line with shortLine bytes to read: itself, or a copy.
        const char* text = chars;
        if (!readable) {
            std::memset(m_scratch.padded, 0, shortLine);
            std::memcpy(m_scratch.padded, chars, size);
            text = m_scratch.padded;
        }
        // The words go straight where the step's block will be.
        StepWord* const words =
            reinterpret_cast<StepWord*>(m_store->reserve(shortRoom) + sizeof(Step::Block));
        StepWord* word = words;
        m_scratch.at = words;
        const LineMasks masks = masksOf(text, size);
        const std::uint64_t past = size == 64 ? 0 : ~std::uint64_t(0) << size;
        const std::uint64_t ends = masks.blank | past;
        const std::uint64_t inWords = ~ends;
        std::uint64_t starts = inWords & ~(inWords << 1);
        if ((masks.special & starts) == 0) {
            // No word starts with a quote or a comment: the words are the
            // runs of characters between blanks, read off the mask.
            while (starts != 0) {
                const auto start = static_cast<std::uint32_t>(std::countr_zero(starts));
                const std::uint64_t after = ends & (~std::uint64_t(0) << start);
                const auto end =
                    static_cast<std::uint32_t>(after == 0 ? 64 : std::countr_zero(after));
                *word++ = {start, start, end - start};
                starts &= starts - 1;
            }
            m_scratch.count = static_cast<std::size_t>(word - words);
            m_scratch.shortText = text;
            return word == words ? 0 : (word - 1)->start + (word - 1)->length;
        }
    }
    // A word takes a character and a blank, or two quotes.
    const std::size_t most = line.size() / 2 + 2;
    if (m_scratch.words.size() < most)
        m_scratch.words.resize(most);
    StepWord* const words = m_scratch.words.data();
    StepWord* word = words;
    m_scratch.at = words;
    std::size_t i = 0;
    // The text ends with the last word: blanks after it, and before a
    // comment, are no part of the step.
    std::size_t end = 0;
    while (i < size) {
        while (i < size && isBlank(chars[i]))
            ++i;
        if (i >= size)
            break;
        if (chars[i] == '#') {
            m_scratch.count = static_cast<std::size_t>(word - words);
            return end;
        }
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
                *word++ = {start, offset | unescaped,
                           static_cast<std::uint32_t>(out.size() - offset)};
            } else {
                if (i >= size)
                    throw ParseError(where + ": a quote is not closed");
                *word++ = {start, static_cast<std::uint32_t>(first),
                           static_cast<std::uint32_t>(i - first)};
            }
            ++i;
        } else {
            while (i < size && !isBlank(chars[i]))
                ++i;
            *word++ = {start, start, static_cast<std::uint32_t>(i - start)};
        }
        end = i;
    }
    m_scratch.count = static_cast<std::size_t>(word - words);
    return word == words ? 0 : end;
}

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
    Scratch& s = m_scratch;
    if (!s.escaped.empty()) {
        // Escaped words' characters follow the text.
        const auto shift = static_cast<std::uint32_t>(textLength);
        for (StepWord& word : kept)
            if (word.start & unescaped)
                word.start = (word.start & ~unescaped) + shift;
        for (StepOption& option : s.options)
            if (option.start & unescaped)
                option.start = (option.start & ~unescaped) + shift;
    }
    const std::size_t words = kept.size() * sizeof(StepWord);
    const std::size_t options = s.options.size() * sizeof(StepOption);
    const std::size_t slot = nested ? sizeof(const Step*) : 0;
    const std::size_t size =
        sizeof(Step::Block) + slot + words + options + textLength + s.escaped.size();
    // A short line's words are in this room already (where they belong
    // unless the line has a nested step's slot).
    char* const at = m_store->reserve(size);
    const Step::Block counts{command,
                             number,
                             static_cast<std::uint32_t>(textLength),
                             static_cast<std::uint32_t>(kept.size()),
                             static_cast<std::uint32_t>(s.options.size()),
                             nested};
    std::memcpy(at, &counts, sizeof counts);
    char* next = at + sizeof counts;
    if (nested) {
        const Step* none = nullptr;
        std::memcpy(next, &none, sizeof none);
        next += sizeof none;
    }
    if (reinterpret_cast<const char*>(kept.data()) != next)
        std::memmove(next, kept.data(), words);
    next += words;
    if (options != 0)
        std::memcpy(next, s.options.data(), options);
    next += options;
    if (s.shortText != nullptr)
        std::memcpy(next, s.shortText, shortLine);
    else if (textLength != 0)
        std::memcpy(next, line.data(), textLength);
    if (!s.escaped.empty())
        std::memcpy(next + textLength, s.escaped.data(), s.escaped.size());
    m_store->keep(size);
    return reinterpret_cast<Step::Block*>(at);
}

bool StepMaker::parse(std::string_view line, int number, Step& step, bool readable)
{
    const Where where{m_store->name, number};
    const std::size_t textLength = tokenize(line, where, readable);
    const std::span<const StepWord> words(m_scratch.at, m_scratch.count);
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
    const std::span<StepWord> kept = takesOptions
                                         ? std::span<StepWord>(apart)
                                         : std::span<StepWord>(m_scratch.at, m_scratch.count);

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

int Step::line() const { return m_block ? m_block->line : 0; }

const Command* Step::command() const { return m_block ? m_block->command : nullptr; }

const std::string& Step::file() const
{
    static const std::string none;
    return m_store ? m_store->name : none;
}

const Step* Step::nested() const { return m_block ? m_block->nested() : nullptr; }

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
    std::string out = file();
    out += ':';
    out += std::to_string(line());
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
    return command() != nullptr && command()->kind == Command::Kind::Expectation;
}

std::optional<Step> parseLine(const CommandTable& table, std::string_view line,
                              const std::string& file, int number)
{
    StepMaker maker(table, file, true);
    Step step;
    if (!maker.parse(line, number, step))
        return std::nullopt;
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

namespace {

// A script's lines, read in large pieces straight from the stream's buffer
// and split at newlines, with readLine's limit on a line's length.
class ScriptLines {
public:
    ScriptLines(std::istream& in, const std::string& file) : m_in(*in.rdbuf()), m_file(file) {}

    // The next line, without its newline; false at the end of the input.
    bool next(std::string_view& line, int number)
    {
        for (;;) {
            const std::size_t pending = m_end - m_begin;
            if (const void* found = std::memchr(m_data.data() + m_begin, '\n', pending)) {
                const auto newline =
                    static_cast<std::size_t>(static_cast<const char*>(found) - m_data.data());
                line = std::string_view(m_data.data() + m_begin, newline - m_begin);
                m_begin = newline + 1;
                checkLength(line.size(), number);
                return true;
            }
            checkLength(pending, number);
            if (m_ended) {
                if (pending == 0)
                    return false;
                line = std::string_view(m_data.data() + m_begin, pending);
                m_begin = m_end;
                return true;
            }
            fill();
        }
    }

private:
    [[gnu::always_inline]] void checkLength(std::size_t length, int number) const
    {
        if (length > maximumLineLength) [[unlikely]]
            tooLong(number);
    }

    [[noreturn, gnu::noinline]] void tooLong(int number) const
    {
        throw ParseError(m_file + ":" + std::to_string(number) + ": the line is longer than " +
                         std::to_string(maximumLineLength) + " bytes");
    }

    // Moves what is left to the front and reads on after it.
    void fill()
    {
        const std::size_t pending = m_end - m_begin;
        if (m_begin != 0 && pending != 0)
            std::memmove(m_data.data(), m_data.data() + m_begin, pending);
        m_begin = 0;
        m_end = pending;
        // Room for a piece, or for twice a long line's start so far, and
        // shortLine bytes after what is read, so that a short line can be
        // read a block at a time.
        const std::size_t room = std::max(piece, 2 * pending) + shortLine;
        if (m_data.size() < room)
            m_data.resize(room);
        const std::streamsize got = m_in.sgetn(
            m_data.data() + m_end, static_cast<std::streamsize>(m_data.size() - shortLine - m_end));
        if (got <= 0)
            m_ended = true;
        else
            m_end += static_cast<std::size_t>(got);
    }

    static constexpr std::size_t piece = 64 * 1024;
    std::streambuf& m_in;
    const std::string& m_file;
    std::string m_data;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
};

} // namespace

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
