// The browser view's frames carry the trace's records as the session's
// presenter handed them over, not printed and read back: they must be the
// records the JSON Lines trace prints, read back, to the last digit and byte
// (numbers that print as whole numbers, -0, the smallest and largest doubles,
// NaN and infinities that JSON has no words for, bytes that are not UTF-8),
// and the numbers of the page's facts what their texts read back as.
#include "report/Presenter.h"
#include "session/Facts.h"
#include "view/Snapshot.h"
#include "view/ViewSession.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace HostSim {
namespace {

std::string dumped(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ObservedEvent numbered(std::string kind, std::string subject, double number)
{
    return {std::move(kind), std::move(subject), "", "", number, true};
}

ObservedEvent plain(std::string kind, std::string subject, std::string peer, std::string text)
{
    return {std::move(kind), std::move(subject), std::move(peer), std::move(text), 0.0, false};
}

TEST(TraceRecords, TheViewsRecordsAreTheTraceReadBack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<ObservedEvent> numbers;
    for (const double number :
         {1.0, 100.0, 0.0, -0.0, 0.1 + 0.2, 5e-324, 1e21, 1e300, 1.7976931348623157e308, -2.9,
          12.345678901234567, nan, infinity, -infinity})
        numbers.push_back(numbered("distance", "manipulator#1", number));
    numbers.push_back(numbered("value", "", 0.5)); // a null subject
    const std::vector<ObservedEvent> words = {
        plain("register", "", "", "VudadiVIvizavIRAddIn"),
        plain("unregister", "", "", "not \xff\xfe UTF-8"),
        plain("text", "input#1", "", "say \"hi\"\n\ttab \x01 caf\xc3\xa9"),
        plain("subscribe", "manipulator#1", "input#1", ""),
        plain("placement", "manipulator#1", "", "ignored"),
        plain("companion-append", "manipulator#1", "companion#2", ""),
        plain("addin-construct", "addin", "", "not shown for this kind"),
        plain("made-up-kind", "", "", ""),
    };
    const std::vector<ObservedEvent> none;
    struct Case {
        std::string source, action, outcome;
        const std::vector<ObservedEvent>* events;
    };
    const std::vector<Case> cases = {
        {"example.hsim:4", "drag manipulator#1 to 150", "the handle stands at 100", &numbers},
        {"view:2", "load module \xc0\x80 odd", "", &words},
        {"", "say", "", &none},
        {"view:9", "nothing seen", "an outcome", nullptr},
    };

    std::ostringstream text;
    Presenter writer(Presenter::Mode::Trace, false, text);
    FrameTrace frames;
    Presenter presenter(frames);
    // The view's frames name each step's source, as the trace does.
    EXPECT_TRUE(presenter.showsSteps());
    EXPECT_TRUE(presenter.tracesSources());
    EXPECT_FALSE(presenter.wantsHandles());
    int number = 0;
    for (const Case& each : cases) {
        StepReport report;
        report.number = ++number;
        report.source = each.source;
        report.action = each.action;
        report.outcome = each.outcome;
        report.events = each.events;
        writer.step(report);
        presenter.step(report);
    }
    // What the view's session did before: each line of the trace read back.
    nlohmann::json readBack = nlohmann::json::array();
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);)
        readBack.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(readBack.size(), 4 + numbers.size() + words.size());
    const nlohmann::json records = frames.take();
    EXPECT_EQ(dumped(records), dumped(readBack));
    // Taken once: the next frame starts empty.
    EXPECT_EQ(dumped(frames.take()), "[]");
}

TEST(Snapshot, ANumberFactIsWhatItsTextReadsBackAs)
{
    // The page's numbers were the facts' texts read back; the values as read
    // must give the same doubles.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<FactValue> values;
    for (const double number :
         {0.0, -0.0, 0.5, 0.1 + 0.2, 1e-300, 5e-324, 100.0, 1e21, -2.9, 99999.9999, 123456.789,
          1.7976931348623157e308, nan, std::numeric_limits<double>::infinity()})
        values.push_back(measureValue(number));
    for (const std::int64_t number :
         {std::int64_t{0}, std::int64_t{350}, std::int64_t{-1}, std::int64_t{16777217},
          (std::int64_t{1} << 53) + 1, std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min()})
        values.push_back(countValue(number));
    values.push_back(FactValue{}); // a fact that does not apply: no text, 0
    for (const FactValue& value : values) {
        const std::string written = valueText(value);
        const double before = std::strtod(written.c_str(), nullptr);
        const double now = factNumber(value);
        if (std::isnan(before))
            EXPECT_TRUE(std::isnan(now)) << written;
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(now), std::bit_cast<std::uint64_t>(before))
                << written << " gives " << now;
    }
}

} // namespace
} // namespace HostSim
