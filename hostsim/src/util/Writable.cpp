#include "util/Writable.h"

#include <array>
#include <cctype>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HostSim {

namespace {

// True when no byte of `text` is a control character and, for one event of a
// journal list (`event`), none is a `;` (which ends an event) and no two
// blanks follow each other (which the list squeezes to one).
bool plainBytes(std::string_view text, bool event)
{
    char previous = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if (event && (c == ';' || (c == ' ' && previous == ' ')))
            return false;
        previous = c;
    }
    return true;
}

// Written as the last words of a line, the text comes back from the parser
// exactly when no blank leads or trails it (the line's words start after
// blanks and a line's end is trimmed), no word of it starts a comment, and
// every quote that opens a word is closed: the tokenizer's own walk, without
// parsing the line.
bool wordsComeBack(std::string_view text)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ')
        return false;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size())
            break;
        if (text[i] == '#')
            return false;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
            if (i == text.size())
                return false;
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ')
                ++i;
        }
    }
    return true;
}

// plainWords one byte at a time: each byte's kind, and the kinds that may
// not follow it. A blank may not follow a blank, nor a `#` start a word, nor
// an `x` follow a `0`. Any byte of the text that is of a kind its
// predecessor forbids, or of one that is never plain, ends the check.
bool plainWordsByBytes(std::string_view text)
{
    enum : unsigned char { Never = 1, Blank = 2, Hash = 4, Ex = 8 };
    struct Tables {
        std::array<unsigned char, 256> kind{};
        std::array<unsigned char, 256> forbidsNext{};
    };
    static const Tables tables = [] {
        Tables t;
        for (int byte = 0; byte < 0x20; ++byte)
            t.kind[static_cast<std::size_t>(byte)] = Never;
        for (const unsigned char byte : {'\x7f', '"', ';'})
            t.kind[byte] = Never;
        t.kind[' '] = Blank;
        t.kind['#'] = Hash;
        t.kind['x'] = t.kind['X'] = Ex;
        t.forbidsNext[' '] = Blank | Hash;
        t.forbidsNext['0'] = Ex;
        return t;
    }();
    unsigned char forbidden = Never | Blank | Hash; // as if after a blank
    unsigned char found = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        found |= tables.kind[byte] & forbidden;
        forbidden = Never | tables.forbidsNext[byte];
    }
    return found == 0;
}

#if defined(__SSE2__)
// The same rules for a text of 16 to 64 bytes, sixteen at a time: a bit a
// byte for each kind, then the rules as shifts of those masks. The last
// sixteen bytes are read where they end, overlapping the ones before, so
// nothing past the text is read.
bool plainWordsByMasks(std::string_view text)
{
    std::uint64_t never = 0, blank = 0, hash = 0, ex = 0, zero = 0;
    const auto add = [&](std::size_t at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
        const __m128i refused =
            _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f))),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(';'))));
        const __m128i exes = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('x')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('X')));
        const auto mask = [](__m128i found) {
            return std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(found)));
        };
        never |= mask(refused) << at;
        blank |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))) << at;
        hash |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('#'))) << at;
        ex |= mask(exes) << at;
        zero |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))) << at;
    };
    const std::size_t size = text.size();
    for (std::size_t at = 0; at + 16 <= size; at += 16)
        add(at);
    if (size % 16 != 0)
        add(size - 16);
    const std::uint64_t afterBlank = (blank << 1) | 1; // the start counts as after a blank
    return (never | (blank & afterBlank) | (hash & afterBlank) | (ex & (zero << 1))) == 0;
}
#endif

} // namespace

bool plainWords(std::string_view text)
{
    if (text.empty() || text.back() == ' ')
        return false;
#if defined(__SSE2__)
    if (text.size() >= 16 && text.size() <= 64)
        return plainWordsByMasks(text);
#endif
    return plainWordsByBytes(text);
}

bool writableInScript(std::string_view text)
{
    return plainWords(text) || (plainBytes(text, false) && wordsComeBack(text));
}

bool writableEvent(std::string_view event)
{
    return plainWords(event) || (plainBytes(event, true) && wordsComeBack(event));
}

bool holdsAddress(std::string_view text)
{
    for (std::size_t i = text.find('0'); i != std::string_view::npos; i = text.find('0', i + 1)) {
        const bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (wordStart && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    }
    return false;
}

} // namespace HostSim
