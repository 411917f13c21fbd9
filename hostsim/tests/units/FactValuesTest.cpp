// A fact read as a typed value is compared and checked without being written:
// the recorder takes two values for the same fact exactly when their texts
// are the same, and a replayed expectation holds for a value exactly when it
// holds for the value's text.
#include "session/Facts.h"
#include "util/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace HostSim {
namespace {

// Numbers whose texts tell apart what comparing doubles does not (0 and -0,
// NaNs), or that only their last digit tells apart.
std::vector<FactValue> numbers()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<FactValue> values;
    for (const double number : {0.0, -0.0, nan, -nan, std::nan("7"), infinity, -infinity, 0.5,
                                0.1 + 0.2, 0.3, 1e-300, 5e-324, 100.0, 1e21, -2.9})
        values.push_back(measureValue(number));
    for (const std::int64_t number : {0, 1, -1, 100, 350, 1000000})
        values.push_back(countValue(number));
    return values;
}

TEST(FactValues, TwoValuesAreTheSameExactlyWhenTheirTextsAre)
{
    const std::string input = "input#1";
    const std::string other = "input#2";
    std::vector<FactValue> values = numbers();
    FactValue yes, no, name, otherName, text, emptyText;
    yes.kind = no.kind = FactValue::Kind::YesNo;
    yes.yes = true;
    name.kind = otherName.kind = FactValue::Kind::Name;
    name.name = &input;
    otherName.name = &other;
    text.kind = emptyText.kind = FactValue::Kind::Text;
    text.text = "input#1";
    for (const FactValue& value : {yes, no, name, name.kept(), otherName, text, emptyText})
        values.push_back(value);
    for (const FactValue& a : values)
        for (const FactValue& b : values) {
            if (a.kind != b.kind)
                continue;
            EXPECT_EQ(sameValue(a, b), valueText(a) == valueText(b))
                << "'" << valueText(a) << "' against '" << valueText(b) << "'";
        }
    // A name kept past its object still reads as the name.
    EXPECT_EQ(valueText(name.kept()), "input#1");
}

TEST(FactValues, AValueHoldsExactlyWhenItsTextHolds)
{
    // Rows of each way of comparing; how they are read does not matter here.
    using About = FactRow::About;
    using Compared = FactRow::Value;
    const FactRow distance{"distance", About::Manipulator, Compared::Number, nullptr};
    const FactRow valid{"valid", About::Input, Compared::YesNo, nullptr};
    const FactRow bound{"bound", About::Manipulator, Compared::Name, nullptr};
    const std::vector<std::string> written = {"0",   "-0",   "nan",  "inf",   "0.5",
                                              "0.3", "1e21", "1000", "+100",  "0.30000000000000004",
                                              "350", "?",    "abc",  "1e-300"};
    for (const FactValue& value : numbers())
        for (const std::string& word : written)
            EXPECT_EQ(valueHolds(distance, value, word),
                      factHolds(distance, valueText(value), word))
                << "'" << valueText(value) << "' against '" << word << "'";
    FactValue yes;
    yes.kind = FactValue::Kind::YesNo;
    yes.yes = true;
    const std::string input = "input#1";
    FactValue name;
    name.kind = FactValue::Kind::Name;
    name.name = &input;
    const FactValue absent;
    for (const std::string word : {"yes", "true", "no", "input#1", "none", "?"}) {
        EXPECT_EQ(valueHolds(valid, yes, word), factHolds(valid, "yes", word)) << word;
        EXPECT_EQ(valueHolds(bound, name, word), factHolds(bound, "input#1", word)) << word;
        // A fact that does not apply is shown as "?".
        EXPECT_EQ(valueHolds(bound, absent, word), factHolds(bound, "?", word)) << word;
        EXPECT_EQ(valueHolds(distance, absent, word), factHolds(distance, "?", word)) << word;
    }
}

} // namespace
} // namespace HostSim
