// What a session reports, and where it goes.
//
// The session runs steps and reports each as data: what was done, what came
// of it, and the host journal's events with every address already replaced by
// its short name. The presenter hands those records to a sink: one of its
// text writers (narration, one line a step, with the handles drawn as sliders
// at the prompt; a JSON Lines trace), none at all, or a reader of the
// caller's that keeps the records as they are (the browser view builds its
// frames from them). Nothing else in host-sim writes to standard output.
#pragma once

#include <iosfwd>
#include <memory>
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

// Where the presenter's records go. Only the step is for every sink; the rest
// is narration's.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    // One step that ran, its events with it.
    virtual void step(const StepReport& report) = 0;
    // A `say` line.
    virtual void said(const std::string& text);
    // A step that `expect error` wanted refused, and was.
    virtual void refusedAsExpected(const std::string& message);
    // True when a step's report should carry its source ("file:line").
    virtual bool wantsSources() const { return false; }
    // True when the sink wants the handles after every step.
    virtual bool wantsHandles() const { return false; }
    virtual void handles(const std::vector<HandleView>& handles);
};

class Presenter {
public:
    enum class Mode {
        Narration, // one line a step
        Trace,     // JSON Lines: a record a step, then one a journal event
        Quiet,     // nothing; failures still reach standard error
    };

    // The text writer of `mode`, on `out`.
    Presenter(Mode mode, bool drawSliders, std::ostream& out);
    // Every step handed to `sink`, which outlives the presenter; `help` goes
    // to standard error.
    explicit Presenter(ReportSink& sink);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    void step(const StepReport& report);
    // A `say` line.
    void said(const std::string& text);
    // A step that `expect error` wanted refused, and was.
    void refusedAsExpected(const std::string& message);
    // The text `help` asked for: on `out`, or on standard error while `out`
    // carries the trace.
    void help(const std::string& text);

    // True when steps are shown (narrated, traced or handed on), so that a
    // quiet run need not describe them.
    bool showsSteps() const { return m_sink != nullptr; }
    // True when a step's report needs its source: the trace shows it.
    bool tracesSources() const { return m_sink != nullptr && m_sink->wantsSources(); }
    // True when the presenter wants the handles after every step.
    bool wantsHandles() const { return m_sink != nullptr && m_sink->wantsHandles(); }
    void handles(const std::vector<HandleView>& handles);

    // One slider line for `handle`.
    static std::string slider(const HandleView& handle);

private:
    std::unique_ptr<ReportSink> m_writer; // the text writer, when the presenter made one
    ReportSink* m_sink = nullptr;         // where steps go; none when quiet
    std::ostream& m_helpOut;              // where `help` goes
};

} // namespace HostSim
