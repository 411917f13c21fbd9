// How the parser reads its input: a script's lines, read in large pieces
// and split at newlines, and one line split into its words (blank-separated,
// double-quoted with backslash escapes, up to a `#` that starts a word). A
// short line is split through bit masks of its blanks and quotes, SSE2's
// where the compiler has it and byte by byte elsewhere; both give the same
// words.
#pragma once

#include "language/Parser.h"
#include "language/StepStore.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HostSim {

inline constexpr std::array<bool, 256> lineBlanks = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table['\r'] = true;
    return table;
}();

inline bool isBlank(char c) { return lineBlanks[static_cast<unsigned char>(c)]; }

// A line of at most this many bytes is split through its masks.
inline constexpr std::size_t shortLine = 64;

// The most a short line's block takes: its counts, a word for each two
// bytes, and its text (it has no escapes).
inline constexpr std::size_t shortRoom =
    sizeof(Step::Block) + sizeof(const Step*) + (shortLine / 2 + 2) * sizeof(StepWord) + shortLine;

// Which bytes of a short line are blanks and which quotes or `#` (special
// at the start of a word), a bit a byte.
struct LineMasks {
    std::uint64_t blank = 0;
    std::uint64_t special = 0;
};

// `chars` has shortLine bytes to read; the line is its first `size`, and the
// bits of what follows are the caller's to ignore.
inline LineMasks masksOf(const char* chars, std::size_t size)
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

// "file:line: what", thrown as a ParseError.
[[noreturn, gnu::noinline]] void throwLineError(const std::string& file, int number,
                                                const char* what);
// The same for a line longer than maximumLineLength.
[[noreturn, gnu::noinline]] void throwLineTooLong(const std::string& file, int number);

// A line split into words; kept from line to line, so that splitting a line
// allocates nothing.
struct LineWords {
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
    // The characters of the words that had escapes, without them.
    std::string escaped;

    std::string_view wordOf(std::string_view line, const StepWord& word) const
    {
        if (word.start & unescaped)
            return std::string_view(escaped).substr(word.start & ~unescaped, word.length);
        return line.substr(word.start, word.length);
    }

    // Splits line `number` of `file`; returns the length of its text (the
    // line up to the end of its last word: without its comment and the
    // blanks before it). A short line's words go straight into the room
    // `store` reserves for its block. `readable`: the shortLine bytes from
    // the line's start can be read, if it is shorter than that too.
    [[gnu::always_inline]] std::size_t split(std::string_view line, const std::string& file,
                                             int number, bool readable, Step::Store& store);
};

inline std::size_t LineWords::split(std::string_view line, const std::string& file, int number,
                                    bool readable, Step::Store& store)
{
    if (line.size() >= unescaped)
        throwLineTooLong(file, number);
    count = 0;
    escaped.clear();
    shortText = nullptr;
    const char* const chars = line.data();
    const std::size_t size = line.size();
    if (size <= shortLine) {
        // The line with shortLine bytes to read: itself, or a copy.
        const char* text = chars;
        if (!readable) {
            std::memset(padded, 0, shortLine);
            std::memcpy(padded, chars, size);
            text = padded;
        }
        // The words go straight where the step's block will be.
        StepWord* const first =
            reinterpret_cast<StepWord*>(store.reserve(shortRoom) + sizeof(Step::Block));
        StepWord* word = first;
        at = first;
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
            count = static_cast<std::size_t>(word - first);
            shortText = text;
            return word == first ? 0 : (word - 1)->start + (word - 1)->length;
        }
    }
    // A word takes a character and a blank, or two quotes.
    const std::size_t most = line.size() / 2 + 2;
    if (words.size() < most)
        words.resize(most);
    StepWord* const first = words.data();
    StepWord* word = first;
    at = first;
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
            count = static_cast<std::size_t>(word - first);
            return end;
        }
        const auto start = static_cast<std::uint32_t>(i);
        if (chars[i] == '"') {
            ++i;
            const std::size_t opened = i;
            while (i < size && chars[i] != '"' && chars[i] != '\\')
                ++i;
            if (i < size && chars[i] == '\\') {
                // Escapes: the word's characters are copied without them.
                std::string& out = escaped;
                const auto offset = static_cast<std::uint32_t>(out.size());
                out.append(chars + opened, i - opened);
                while (i < size && chars[i] != '"') {
                    if (chars[i] == '\\' && i + 1 < size)
                        ++i;
                    out += chars[i++];
                }
                if (i >= size)
                    throwLineError(file, number, ": a quote is not closed");
                *word++ = {start, offset | unescaped,
                           static_cast<std::uint32_t>(out.size() - offset)};
            } else {
                if (i >= size)
                    throwLineError(file, number, ": a quote is not closed");
                *word++ = {start, static_cast<std::uint32_t>(opened),
                           static_cast<std::uint32_t>(i - opened)};
            }
            ++i;
        } else {
            while (i < size && !isBlank(chars[i]))
                ++i;
            *word++ = {start, start, static_cast<std::uint32_t>(i - start)};
        }
        end = i;
    }
    count = static_cast<std::size_t>(word - first);
    return word == first ? 0 : end;
}

// A script's lines, read in large pieces straight from the stream's buffer
// and split at newlines, with readLine's limit on a line's length. Each line
// has shortLine readable bytes after its start.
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
            throwLineTooLong(m_file, number);
    }

    // Moves what is left to the front and reads on after it.
    void fill();

    static constexpr std::size_t piece = 64 * 1024;
    std::streambuf& m_in;
    const std::string& m_file;
    std::string m_data;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
};

} // namespace HostSim
