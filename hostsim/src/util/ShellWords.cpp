/*
 * Turns words into shell text with the lightest quoting each one needs. shellCommand() passes each
 * word to shellWord(), which scans it and hands it whole to escapedWord() at the first control
 * character, or else copies it bare or in single quotes.
 */
#include "util/ShellWords.h"

namespace HostSim {

namespace {

bool plain(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '@' || c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' ||
           c == '/' || c == '-';
}

bool control(char c) noexcept
{
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string escapedWord(std::string_view word)
{
    constexpr char hex[] = "0123456789abcdef";
    std::string out = "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (control(c)) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

} // namespace

std::string shellWord(std::string_view word)
{
    if (word.empty())
        return "''";
    bool needsQuotes = false;
    for (const char c : word) {
        if (control(c))
            return escapedWord(word);
        needsQuotes = needsQuotes || !plain(c);
    }
    if (!needsQuotes)
        return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shellCommand(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words) {
        // shellWord() never returns an empty string, so out is empty only before the first word.
        if (!out.empty())
            out += ' ';
        out += shellWord(word);
    }
    return out;
}

} // namespace HostSim
