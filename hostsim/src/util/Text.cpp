#include "util/Text.h"

#include <cstdint>
#include <cstring>

namespace HostSim {

namespace {

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool hasControlCharacters(std::string_view text) noexcept
{
    // Eight bytes at a time: a byte below 0x20 borrows in the subtraction
    // and so sets its top bit, which no byte of 0x80 or more keeps after the
    // mask; 0x7f is the byte that is 0 after the xor. A borrow reaches the
    // next byte only from a byte that is a hit itself, so the test is exact.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t deleted = word ^ (0x7f * ones);
        if ((((word - 0x20 * ones) & ~word) | ((deleted - ones) & ~deleted)) & highs)
            return true;
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

std::string shown(std::string_view text)
{
    if (!hasControlCharacters(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\x1b':
            out += "\\e";
            break;
        default: {
            const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
        }
    }
    return out;
}

std::string nameKnownAddresses(std::string_view text, const AddressName& nameOf)
{
    constexpr std::size_t maximumDigits = 2 * sizeof(std::uintptr_t);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t prefix = text.find("0x", i);
        if (prefix == std::string_view::npos) {
            out.append(text, i);
            break;
        }
        std::size_t end = prefix + 2;
        while (end < text.size() && hexValue(text[end]) >= 0)
            ++end;
        const std::size_t digits = end - prefix - 2;
        const std::string* name = nullptr;
        if (digits >= 1 && digits <= maximumDigits) {
            std::uintptr_t value = 0;
            for (std::size_t d = prefix + 2; d < end; ++d)
                value = value << 4 | static_cast<std::uintptr_t>(hexValue(text[d]));
            name = nameOf(reinterpret_cast<const void*>(value));
        }
        out.append(text, i, prefix - i);
        if (name != nullptr)
            out += *name;
        else
            out.append(text, prefix, end - prefix);
        i = end;
    }
    return out;
}

std::string_view trimmedView(std::string_view text)
{
    // A byte at a time from each end: most texts have nothing to trim, and a
    // search for any of three bytes would look each one up in the set.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && blank(text[first]))
        ++first;
    while (end > first && blank(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

} // namespace HostSim
