#include "util/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace HostSim {

namespace {

// Writes `value` when it has at most three decimals and lies where such a
// number's plain decimal text is never longer than its exponent form
// (0.001 to 99999.999): the text std::to_chars gives, without its general
// search. Returns the end of the text, or null for any other value.
char* writeShortDecimal(double value, char* out) noexcept
{
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-3 && magnitude < 1e5))
        return nullptr;
    static constexpr double scales[] = {1, 10, 100, 1000};
    for (int decimals = 0; decimals <= 3; ++decimals) {
        // Doubles this small are far closer together than 0.001, so the
        // nearest number with these decimals is the only one that can read
        // back as `value`, and the division reads it back exactly as parsing
        // its text would (both round the same quotient once).
        const double scaled = std::nearbyint(magnitude * scales[decimals]);
        if (scaled / scales[decimals] != magnitude)
            continue;
        auto digits = static_cast<unsigned long>(scaled);
        char reversed[12];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        } while (digits != 0);
        while (count <= decimals)
            reversed[count++] = '0';
        if (value < 0)
            *out++ = '-';
        for (int i = count - 1; i >= decimals; --i)
            *out++ = reversed[i];
        if (decimals > 0) {
            *out++ = '.';
            for (int i = decimals - 1; i >= 0; --i)
                *out++ = reversed[i];
        }
        return out;
    }
    return nullptr;
}

// Reads a plain decimal of at most 15 digits ("-12.5", "3", "+0.25", "5.")
// without the general conversion: its digits are exact as an integer and so
// is the power of ten, so one division rounds the value as reading the text
// does. False, with `value` untouched, for any other text.
bool readShortDecimal(std::string_view text, double& value) noexcept
{
    const char* at = text.data();
    const char* const end = at + text.size();
    if (at != end && *at == '+')
        ++at;
    const bool negative = at != end && *at == '-';
    if (negative)
        ++at;
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    for (; at != end; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            decimals += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double magnitude = static_cast<double>(digits) / powers[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace

std::string formatNumber(double value)
{
    std::string out;
    appendNumber(out, value);
    return out;
}

void appendNumber(std::string& out, double value)
{
    // A step writes the same few numbers several times (where a handle was
    // dragged, where it stands, its input's value, the events that wrote
    // them), so the last two texts made are kept by the value's bits.
    struct Made {
        std::uint64_t bits;
        std::uint8_t size; // 0: nothing made here yet
        char text[31];
    };
    static_assert(sizeof(Made::text) >= 25, "the longest double's shortest text fits");
    thread_local Made made[2] = {};
    thread_local unsigned older = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (const Made& entry : made)
        if (entry.size != 0 && entry.bits == bits) {
            out.append(entry.text, entry.size);
            return;
        }
    Made& entry = made[older];
    older ^= 1;
    char* end = writeShortDecimal(value, entry.text);
    if (end == nullptr)
        end = std::to_chars(entry.text, entry.text + sizeof entry.text, value).ptr;
    entry.bits = bits;
    entry.size = static_cast<std::uint8_t>(end - entry.text);
    out.append(entry.text, entry.size);
}

bool sameNumber(double a, double b) noexcept
{
    return a == b || std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

bool isNumber(std::string_view text) noexcept
{
    double value = 0.0;
    if (readShortDecimal(text, value))
        return true;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

double parseNumber(std::string_view text)
{
    double value = 0.0;
    if (readShortDecimal(text, value))
        return value;
    if (!isNumber(text))
        throw std::invalid_argument("'" + std::string(text) + "' is not a number");
    const char* first = text.data();
    if (*first == '+')
        ++first;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

int parseInteger(std::string_view text)
{
    const double value = parseNumber(text);
    if (value != std::trunc(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw std::invalid_argument("'" + std::string(text) +
                                    "' is not a whole number that fits an int");
    return static_cast<int>(value);
}

double parsePositive(std::string_view text, double maximum)
{
    const double value = parseNumber(text);
    if (!(value > 0))
        throw std::invalid_argument("'" + std::string(text) + "' is not more than 0");
    if (value > maximum)
        throw std::invalid_argument("'" + std::string(text) + "' is more than " +
                                    formatNumber(maximum));
    return value;
}

} // namespace HostSim
