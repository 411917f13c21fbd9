// What a session reports, and the one place that turns it into text.
//
// The session runs steps and reports each as data: what was done, what came
// of it, and the host journal's events with every address already replaced by
// its short name. The presenter writes that as narration (one line a step),
// as a JSON Lines trace, or not at all, and draws the handles as sliders at
// the prompt. Nothing else in host-sim writes to standard output.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// One host journal event, with short names in place of addresses. An empty
// subject or peer is a null address.
struct ObservedEvent {
    std::string kind;
    std::string subject;
    std::string peer;
    std::string text;
    double number = 0.0;
    bool hasNumber = false; // distance and value events carry a number
};

// The event as scripts write it in `expect journal`, and as the narration
// shows it: "kind subject [peer] [number or text]".
std::string eventText(const ObservedEvent& event);
// Appends eventText(event) to `out`.
void writeEventText(const ObservedEvent& event, std::string& out);
// The same from an event's parts (ObservedEvent's members; a name may also
// be "none" for a null address): a reader that has the journal's own record
// of an event writes it without making an ObservedEvent first.
void writeEventText(std::string_view kind, std::string_view subject, std::string_view peer,
                    std::string_view text, bool hasNumber, double number, std::string& out);
// The text of the event up to its number: all of it, and false, for an event
// without one; true when " NUMBER" is what writeEventText writes after it.
bool writeEventHead(std::string_view kind, std::string_view subject, std::string_view peer,
                    std::string_view text, bool hasNumber, std::string& out);
// True for the kinds of event that carry a number (distance, value).
bool eventHasNumber(std::string_view kind) noexcept;

// One step that ran. The texts are the session's, valid during step().
struct StepReport {
    int number = 0;
    std::string source;       // "file:line"; only where tracesSources()
    std::string_view action;  // what the user or host did
    std::string_view outcome; // what came of it; may be empty
    const std::vector<ObservedEvent>* events = nullptr;
};

// A handle as the slider shows it.
struct HandleView {
    std::string name;
    double distance = 0.0;
    std::string input; // the bound input's name; empty when not bound
    bool hasMinimum = false;
    bool hasMaximum = false;
    double minimum = 0.0;
    double maximum = 0.0;
    std::string unit; // empty for none
    double value = 0.0;
    bool valid = true;
};

// The version every trace record carries in its "schema" key; the schema
// itself is trace.schema.json, installed with the documentation.
inline constexpr int traceSchemaVersion = 1;

class Presenter {
public:
    enum class Mode {
        Narration, // one line a step
        Trace,     // JSON Lines: a record a step, then one a journal event
        Quiet,     // nothing; failures still reach standard error
    };

    Presenter(Mode mode, bool drawSliders, std::ostream& out);

    void step(const StepReport& report);
    // A `say` line.
    void said(const std::string& text);
    // A step that `expect error` wanted refused, and was.
    void refusedAsExpected(const std::string& message);
    // The text `help` asked for: on `out`, or on standard error while `out`
    // carries the trace.
    void help(const std::string& text);

    // True when steps are shown (narrated or traced), so that a quiet run
    // need not describe them.
    bool showsSteps() const { return m_mode != Mode::Quiet; }
    // True when a step's report needs its source: the trace shows it.
    bool tracesSources() const { return m_mode == Mode::Trace; }
    // True when the presenter wants the handles after every step.
    bool wantsHandles() const { return m_drawSliders && m_mode == Mode::Narration; }
    void handles(const std::vector<HandleView>& handles);

    // One slider line for `handle`.
    static std::string slider(const HandleView& handle);

private:
    void narrate(const StepReport& report);
    void trace(const StepReport& report);

    Mode m_mode;
    bool m_drawSliders;
    std::ostream& m_out;
    std::string m_line; // a narrated line, its storage kept from step to step
};

} // namespace HostSim
