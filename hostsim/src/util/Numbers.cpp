#include "util/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace HostSim {

std::string formatNumber(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool sameNumber(double a, double b) noexcept
{
    return a == b || std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

bool isNumber(const std::string& text) noexcept
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

double parseNumber(const std::string& text)
{
    if (!isNumber(text))
        throw std::invalid_argument("'" + text + "' is not a number");
    const char* first = text.data();
    if (*first == '+')
        ++first;
    double value = 0.0;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

int parseInteger(const std::string& text)
{
    const double value = parseNumber(text);
    if (value != std::trunc(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw std::invalid_argument("'" + text + "' is not a whole number that fits an int");
    return static_cast<int>(value);
}

double parsePositive(const std::string& text, double maximum)
{
    const double value = parseNumber(text);
    if (!(value > 0))
        throw std::invalid_argument("'" + text + "' is not more than 0");
    if (value > maximum)
        throw std::invalid_argument("'" + text + "' is more than " + formatNumber(maximum));
    return value;
}

} // namespace HostSim
