/*
 * Turns step reports, journal events and slider positions into text for a terminal or a trace.
 * Presenter forwards what it is told to a single sink: a Narration or Trace it owns, chosen by
 * mode, or one the caller lends; in quiet mode there is no sink and the calls do nothing. Help
 * text goes round the sink to its own stream. Event wording is shared: writeEventHead appends
 * everything but the number and reports whether one follows, and writeEventText then adds it.
 */
#include "report/Presenter.h"

#include "report/TraceRecords.h"

#include "util/Numbers.h"
#include "util/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <ostream>

namespace HostSim {

using namespace std::string_view_literals;

namespace {

// An empty name still takes up its word, so a subscription without a peer reads "subscribe SUBJECT
// none" and the words after the kind keep their places.
void appendNameOrNone(std::string& out, std::string_view name)
{
    out += name.empty() ? "none"sv : name;
}

// What an event's kind puts after its subject, or in its place.
enum class Tail { Nothing, Text, Peer, Number, Words };

// A kind not listed gets Nothing and is written with its subject alone. A new kind has to go under
// the case of its exact length, since under another it would never match.
Tail tailOf(std::string_view kind) noexcept
{
    // The journal's kinds are few; telling them by length first spares
    // comparing each one's bytes with every name.
    switch (kind.size()) {
    case 4:
        return kind == "text"sv ? Tail::Words : Tail::Nothing;
    case 5:
        return kind == "value"sv ? Tail::Number : Tail::Nothing;
    case 8:
        if (kind == "distance"sv)
            return Tail::Number;
        return kind == "register"sv ? Tail::Text : Tail::Nothing;
    case 9:
        return kind == "subscribe"sv || kind == "placement"sv ? Tail::Peer : Tail::Nothing;
    case 10:
        return kind == "unregister"sv ? Tail::Text : Tail::Nothing;
    case 11:
        return kind == "unsubscribe"sv ? Tail::Peer : Tail::Nothing;
    case 16:
        return kind == "companion-append"sv ? Tail::Peer : Tail::Nothing;
    default:
        return Tail::Nothing;
    }
}

} // namespace

// Answers from the kind alone, while writeEventHead goes by the event's own hasNumber, so the two
// can differ for one event.
bool eventHasNumber(std::string_view kind) noexcept { return tailOf(kind) == Tail::Number; }

std::string eventText(const ObservedEvent& event)
{
    std::string text;
    writeEventText(event, text);
    return text;
}

void writeEventText(const ObservedEvent& event, std::string& out)
{
    writeEventText(event.kind, event.subject, event.peer, event.text, event.hasNumber, event.number,
                   out);
}

void writeEventText(std::string_view kind, std::string_view subject, std::string_view peer,
                    std::string_view text, bool hasNumber, double number, std::string& out)
{
    // The head ends without a blank, so the separator is added only when a number follows.
    if (writeEventHead(kind, subject, peer, text, hasNumber, out)) {
        out += ' ';
        appendNumber(out, number);
    }
}

// For kind "distance", subject "manipulator#1" and hasNumber set, this appends "distance
// manipulator#1" and returns true; the caller then adds " 100". On false the text is already
// complete.
bool writeEventHead(std::string_view kind, std::string_view subject, std::string_view peer,
                    std::string_view text, bool hasNumber, std::string& out)
{
    out += kind;
    out += ' ';
    const Tail tail = tailOf(kind);
    // The text stands in place of the subject here, and a number, if the event has one, is not
    // written.
    if (tail == Tail::Text) {
        out += text;
        return false;
    }
    appendNameOrNone(out, subject);
    if (tail == Tail::Peer) {
        out += ' ';
        appendNameOrNone(out, peer);
        return false;
    }
    // What the event carries, whatever its kind says: a frame read back
    // shows the number it was sent with.
    if (hasNumber)
        return true;
    // Reached only without a number: a "text" event that carries one shows the number instead of
    // its words.
    if (tail == Tail::Words) {
        out += ' ';
        out += text;
    }
    return false;
}

// These defaults ignore the call, so a sink such as Trace that cares only for steps need not
// override them.
void ReportSink::said(const std::string&) {}

void ReportSink::refusedAsExpected(const std::string&) {}

void ReportSink::handles(const std::vector<HandleView>&) {}

namespace {

// One line a step; `say` lines and refusals that were expected between them;
// the sliders after each step at the prompt.
class Narration final : public ReportSink {
public:
    Narration(bool drawSliders, std::ostream& out) : m_drawSliders(drawSliders), m_out(out) {}

    void step(const StepReport& report) override;

    void said(const std::string& text) override { m_out << "    " << shown(text) << '\n'; }

    void refusedAsExpected(const std::string& message) override
    {
        m_out << "    (refused as expected: " << shown(message) << ")\n";
    }

    // The caller is expected to ask this first: handles() draws whatever it is given without
    // looking at m_drawSliders.
    bool wantsHandles() const override { return m_drawSliders; }

    void handles(const std::vector<HandleView>& handles) override
    {
        for (const HandleView& handle : handles)
            m_out << "    " << Presenter::slider(handle) << '\n';
        m_out.flush();
    }

private:
    bool m_drawSliders;
    std::ostream& m_out;
    std::string m_line; // a narrated line, its storage kept from step to step
};

void Narration::step(const StepReport& report)
{
    std::string& text = m_line;
    text.clear();
    // Pads numbers below ten so that " 9. " and "10. " line up.
    if (report.number < 10)
        text += ' ';
    char digits[16];
    // to_chars writes no terminating null, so the digits end at the pointer it returns.
    text.append(digits, std::to_chars(digits, digits + sizeof digits, report.number).ptr);
    text += ". "sv;
    text += report.action;
    if (!report.outcome.empty()) {
        text += " -> "sv;
        text += report.outcome;
    }
    if (report.events != nullptr && !report.events->empty()) {
        text += "   [host saw: "sv;
        bool first = true;
        for (const ObservedEvent& event : *report.events) {
            if (!first)
                text += ", "sv;
            first = false;
            writeEventText(event, text);
        }
        text += ']';
    }
    // Checked before the line's own newline is added, which would otherwise count as a control
    // character and be rewritten too.
    if (hasControlCharacters(text))
        text = shown(text);
    text += '\n';
    m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    m_out.flush();
}

// JSON Lines: a record a step, then one a journal event.
class Trace final : public ReportSink {
public:
    explicit Trace(std::ostream& out) : m_out(out) {}

    void step(const StepReport& report) override
    {
        // Bytes that are not UTF-8 (a script may hold anything) become U+FFFD
        // rather than stop the trace.
        forEachTraceRecord<nlohmann::ordered_json>(report, [this](const auto& record) {
            // An indent of -1 keeps a record on one line, as JSON Lines needs.
            m_out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        });
        m_out.flush();
    }

    bool wantsSources() const override { return true; }

private:
    std::ostream& m_out;
};

std::unique_ptr<ReportSink> writerFor(Presenter::Mode mode, bool drawSliders, std::ostream& out)
{
    switch (mode) {
    case Presenter::Mode::Narration:
        return std::make_unique<Narration>(drawSliders, out);
    case Presenter::Mode::Trace:
        return std::make_unique<Trace>(out);
    case Presenter::Mode::Quiet:
        break;
    }
    // Null means write nothing: Presenter tests its sink before each forwarded call. A mode given
    // no case above would end up here as well.
    return nullptr;
}

} // namespace

// The sink pointer is taken from m_writer, so m_writer has to be declared, and thus initialized,
// before m_sink. `out` is held by reference and must outlive the presenter.
Presenter::Presenter(Mode mode, bool drawSliders, std::ostream& out)
    : m_writer(writerFor(mode, drawSliders, out)), m_sink(m_writer.get()),
      // Asked for, so shown also when quiet; never inside the trace.
      m_helpOut(mode == Mode::Trace ? std::cerr : out)
{}

// The sink is borrowed, not owned, and must outlive the presenter.
Presenter::Presenter(ReportSink& sink) : m_sink(&sink), m_helpOut(std::cerr) {}

Presenter::~Presenter() = default;

void Presenter::step(const StepReport& report)
{
    if (m_sink != nullptr)
        m_sink->step(report);
}

void Presenter::said(const std::string& text)
{
    if (m_sink != nullptr)
        m_sink->said(text);
}

void Presenter::refusedAsExpected(const std::string& message)
{
    if (m_sink != nullptr)
        m_sink->refusedAsExpected(message);
}

void Presenter::help(const std::string& text)
{
    m_helpOut << text;
    m_helpOut.flush();
}

void Presenter::handles(const std::vector<HandleView>& handles)
{
    if (m_sink != nullptr)
        m_sink->handles(handles);
}

std::string Presenter::slider(const HandleView& handle)
{
    const std::string at = formatNumber(handle.distance);
    if (handle.input.empty())
        return handle.name + " (not bound) at " + at;
    // Written as a negated `>` so that equal limits, which would divide by zero below, and NaN
    // limits are turned away too.
    if (!handle.hasMinimum || !handle.hasMaximum || !(handle.maximum > handle.minimum))
        return handle.name + " at " + at + " (" + handle.input + " has no range to draw)";
    constexpr int width = 30;
    std::string bar(width, '-');
    const double where = (handle.distance - handle.minimum) / (handle.maximum - handle.minimum);
    // The knob follows the distance, not the input's value. With limits 0 and 100, a distance of
    // 25 gives 0.25 * 29 + 0.5 = 7.75, cut to 7: seven `=`, the `o`, then 22 `-`. A distance at or
    // past a limit rests on the end cell, 0 or 29.
    const int knob = where <= 0   ? 0
                     : where >= 1 ? width - 1
                                  : static_cast<int>(where * (width - 1) + 0.5);
    std::fill(bar.begin(), bar.begin() + knob, '=');
    bar[static_cast<std::size_t>(knob)] = 'o';
    const std::string unit = handle.unit.empty() ? std::string() : " " + handle.unit;
    // The number after the bar is the input's value; the distance itself is shown only by the
    // knob.
    return handle.name + "  " + formatNumber(handle.minimum) + " [" + bar + "] " +
           formatNumber(handle.maximum) + unit + "   " + handle.input + " = " +
           formatNumber(handle.value) + unit + (handle.valid ? "" : " (invalid)");
}

} // namespace HostSim
