// A fact's value as read (FactValue): how it is written, compared with
// another and checked against what a script wrote, apart from the session
// that reads it.
#include "session/Facts.h"

#include "util/Numbers.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace HostSim {

namespace {

using Kind = FactValue::Kind;
using Value = FactRow::Value;

// A kept name has a null pointer and its characters in `text`, so reading through here lets kept
// and unkept names compare and print alike.
const std::string& nameOf(const FactValue& value)
{
    return value.name != nullptr ? *value.name : value.text;
}

} // namespace

// Only a name borrows from the session; the plain copy already owns everything else. Keeping a
// value twice is harmless, as the second call finds a null pointer and changes nothing.
FactValue FactValue::kept() const
{
    FactValue copy = *this;
    if (kind == Kind::Name && name != nullptr) {
        copy.text = *name;
        // Clearing the pointer makes nameOf turn to `text`; left set, it would dangle once the
        // named object is gone.
        copy.name = nullptr;
    }
    return copy;
}

// Values of different kinds differ even where their text agrees: a count of 100 and a measure of
// 100 are both written "100". Both arguments are therefore expected to come from one fact, where a
// change of kind means it began or ceased to apply.
bool sameValue(const FactValue& a, const FactValue& b) noexcept
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::Absent:
        return true;
    case Kind::Count:
        return a.count == b.count;
    case Kind::Measure:
        return std::bit_cast<std::uint64_t>(a.measure) == std::bit_cast<std::uint64_t>(b.measure) ||
               (std::isnan(a.measure) && std::isnan(b.measure) &&
                std::signbit(a.measure) == std::signbit(b.measure));
    case Kind::YesNo:
        return a.yes == b.yes;
    case Kind::Name:
        return nameOf(a) == nameOf(b);
    case Kind::Text:
        return a.text == b.text;
    }
    return false;
}

void writeValue(const FactValue& value, std::string& out)
{
    switch (value.kind) {
    case Kind::Absent:
        break;
    case Kind::Count: {
        // The longest 64-bit count, -9223372036854775808, takes 20 characters, so the conversion
        // cannot run out of room and its error code is not looked at.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, value.count);
        out.append(digits, written.ptr);
        break;
    }
    case Kind::Measure:
        appendNumber(out, value.measure);
        break;
    case Kind::YesNo:
        out += value.yes ? "yes" : "no";
        break;
    case Kind::Name:
        out += nameOf(value);
        break;
    case Kind::Text:
        out += value.text;
        break;
    }
}

std::string valueText(const FactValue& value)
{
    std::string text;
    writeValue(value, text);
    return text;
}

bool factHolds(const FactRow& row, const std::string& read, const std::string& written)
{
    switch (row.value) {
    case Value::Number:
        return isNumber(read) && isNumber(written) &&
               sameNumber(parseNumber(read), parseNumber(written));
    case Value::YesNo:
        // Any word but "yes" and "true" counts as "no", so "false" matches a read "no". A read "?"
        // matches neither.
        return read == (written == "yes" || written == "true" ? "yes" : "no");
    case Value::Name:
    case Value::Text:
        break;
    }
    return read == written;
}

// Each kind is compared directly when it suits the row. A kind that does not suit it breaks out of
// the switch to the text comparison at the end, so both routes must give the same answer.
bool valueHolds(const FactRow& row, const FactValue& read, std::string_view written)
{
    switch (read.kind) {
    case Kind::Absent:
        return factHolds(row, "?", std::string(written));
    case Kind::Count:
    case Kind::Measure:
        if (row.value != Value::Number)
            break;
        // A count's text reads back as the same double, and so does a finite
        // measure's (its shortest text round-trips); an infinite or NaN
        // measure is written as no number.
        {
            const double number =
                read.kind == Kind::Count ? static_cast<double>(read.count) : read.measure;
            return std::isfinite(number) && isNumber(written) &&
                   sameNumber(number, parseNumber(written));
        }
    case Kind::YesNo:
        if (row.value != Value::YesNo)
            break;
        return read.yes == (written == "yes" || written == "true");
    case Kind::Name:
    case Kind::Text:
        if (row.value == Value::Number || row.value == Value::YesNo)
            break;
        // Both branches are existing strings, so the choice binds a reference and copies nothing.
        return (read.kind == Kind::Name ? nameOf(read) : read.text) == written;
    }
    return factHolds(row, valueText(read), std::string(written));
}

} // namespace HostSim
