/*
 * Turns step reports and handle positions into output lines. step sends a report to narrate, which
 * writes one readable line, or to trace, which writes one JSON object per event; in another mode
 * it writes nothing. Remarks and expected refusals appear in narration only, so they cannot break
 * up the JSON Lines.
 */
#include "Presenter.h"

#include "Numbers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

namespace HostSim {

namespace {

// Returns a reference to the argument or to the static string, so the result must not outlive the
// name passed in.
const std::string& nameOrNone(const std::string& name)
{
    static const std::string none = "none";
    return name.empty() ? none : name;
}

} // namespace

std::string eventText(const ObservedEvent& event)
{
    const std::string& kind = event.kind;
    if (kind == "register" || kind == "unregister")
        return kind + " " + event.text;
    if (kind == "subscribe" || kind == "unsubscribe" || kind == "companion-append" ||
        kind == "placement")
        return kind + " " + nameOrNone(event.subject) + " " + nameOrNone(event.peer);
    // The order of the tests matters: the kinds above are settled by name first, and an event that
    // carries a number shows it even if its kind is "text".
    if (event.hasNumber)
        return kind + " " + nameOrNone(event.subject) + " " + formatNumber(event.number);
    if (kind == "text")
        return kind + " " + nameOrNone(event.subject) + " " + event.text;
    return kind + " " + nameOrNone(event.subject);
}

Presenter::Presenter(Mode mode, bool drawSliders, std::ostream& out)
    : m_mode(mode), m_drawSliders(drawSliders), m_out(out)
{}

void Presenter::step(const StepReport& report)
{
    if (m_mode == Mode::Narration)
        narrate(report);
    else if (m_mode == Mode::Trace)
        trace(report);
}

void Presenter::narrate(const StepReport& report)
{
    // Single-digit numbers get a leading blank so that steps 1 to 99 line up.
    std::string text =
        (report.number < 10 ? " " : "") + std::to_string(report.number) + ". " + report.action;
    if (!report.outcome.empty())
        text += " -> " + report.outcome;
    if (report.events != nullptr && !report.events->empty()) {
        text += "   [host saw: ";
        bool first = true;
        for (const ObservedEvent& event : *report.events) {
            if (!first)
                text += ", ";
            first = false;
            text += eventText(event);
        }
        text += "]";
    }
    m_out << text << '\n';
    m_out.flush();
}

void Presenter::trace(const StepReport& report)
{
    // A step without events writes no line at all in this mode.
    if (report.events == nullptr)
        return;
    for (const ObservedEvent& event : *report.events) {
        nlohmann::json line = {{"step", report.number},
                               {"source", report.source},
                               {"action", report.action},
                               {"kind", event.kind}};
        // Subject and peer are present in every line, as null when empty, while text and number
        // are left out when the event has none.
        line["subject"] = event.subject.empty() ? nlohmann::json() : nlohmann::json(event.subject);
        line["peer"] = event.peer.empty() ? nlohmann::json() : nlohmann::json(event.peer);
        if (!event.text.empty())
            line["text"] = event.text;
        if (event.hasNumber)
            line["number"] = event.number;
        m_out << line.dump() << '\n';
    }
    m_out.flush();
}

void Presenter::said(const std::string& text)
{
    if (m_mode == Mode::Narration)
        m_out << "    " << text << '\n';
}

void Presenter::refusedAsExpected(const std::string& message)
{
    if (m_mode == Mode::Narration)
        m_out << "    (refused as expected: " << message << ")\n";
}

void Presenter::handles(const std::vector<HandleView>& handles)
{
    for (const HandleView& handle : handles)
        m_out << "    " << slider(handle) << '\n';
    m_out.flush();
}

std::string Presenter::slider(const HandleView& handle)
{
    const std::string at = formatNumber(handle.distance);
    if (handle.input.empty())
        return handle.name + " (not bound) at " + at;
    // Written as a negated greater-than so that a NaN limit is refused along with an empty or
    // reversed range; the division below then has a positive divisor.
    if (!handle.hasMinimum || !handle.hasMaximum || !(handle.maximum > handle.minimum))
        return handle.name + " at " + at + " (" + handle.input + " has no range to draw)";
    constexpr int width = 30;
    std::string bar(width, '-');
    // The knob is the nearest of 30 positions, held to the ends when the handle is outside its
    // limits. With limits 0 and 10 and a distance of 5, where is 0.5 and 0.5 * 29 + 0.5 gives 15:
    // fifteen '=', the knob, then fourteen '-'.
    const double where = (handle.distance - handle.minimum) / (handle.maximum - handle.minimum);
    const int knob = where <= 0   ? 0
                     : where >= 1 ? width - 1
                                  : static_cast<int>(where * (width - 1) + 0.5);
    std::fill(bar.begin(), bar.begin() + knob, '=');
    bar[static_cast<std::size_t>(knob)] = 'o';
    const std::string unit = handle.unit.empty() ? std::string() : " " + handle.unit;
    return handle.name + "  " + formatNumber(handle.minimum) + " [" + bar + "] " +
           formatNumber(handle.maximum) + unit + "   " + handle.input + " = " +
           formatNumber(handle.value) + unit + (handle.valid ? "" : " (invalid)");
}

} // namespace HostSim
