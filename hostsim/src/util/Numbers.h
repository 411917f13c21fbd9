// Numbers as host-sim reads and writes them: plain decimal text, the shortest
// form that reads back the same, so output does not depend on the platform.
#pragma once

#include <string>
#include <string_view>

namespace HostSim {

// The shortest text that parses back to `value` ("100", "0.5", "-2.9").
std::string formatNumber(double value);
// The same text appended to `out`.
void appendNumber(std::string& out, double value);
// A finite number, with an optional sign; throws std::invalid_argument
// ("'abc' is not a number") for anything else, surrounding blanks included.
double parseNumber(std::string_view text);
// A number that is a whole int; throws std::invalid_argument otherwise.
int parseInteger(std::string_view text);
// A finite number more than 0 and at most `maximum`, for options such as a
// time-out; throws std::invalid_argument saying what is wrong ("'nan' is not
// a number", "'0' is not more than 0", "'1e300' is more than 86400").
double parsePositive(std::string_view text, double maximum);
// The largest --timeout: a day. Beyond it a time-out means nothing, and the
// conversion to the clock's ticks stays far from overflowing.
inline constexpr double maximumTimeoutSeconds = 86400;
// The most rounds `validate --repeat` takes.
inline constexpr int maximumRounds = 1000;
// True when `a` and `b` are the same number to nine significant digits of
// the larger of `b` and 1: how an expectation compares a number.
bool sameNumber(double a, double b) noexcept;
// True when parseNumber would accept `text`.
bool isNumber(std::string_view text) noexcept;

} // namespace HostSim
