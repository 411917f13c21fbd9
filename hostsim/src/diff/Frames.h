// What a diff child tells the parent about the steps it plays, in binary
// frames carried over the report channel (child/ReportChannel.h), and the
// parent's comparison of the two builds' frames step by step.
//
// A payload starts with its kind. `ready` says the session is open and the
// first step begins; an observation says step N ended and, unless it was
// the last, step N+1 begins; `end` says the session finished; `broken` says
// host-sim could not play the steps, and why. An observation is
//     u32 step, u8 failed, str error,
//     u32 events, (str kind, str subject, str peer, str text, u8 has number,
//                  [f64 number])...,
//     u32 facts, (str key, u8 value kind, count i64 | measure f64 | yes u8 |
//                 name str | text str)...
// where str is a u32 length and that many bytes; numbers are in this
// machine's byte order (the two ends are one program). Events and values go
// as they were read, not as text: a child formats nothing, and the parent
// writes them as text (writeEventText, writeValue) only where the two builds'
// bytes differ, to compare and to report them. Both children write a step's
// observation the same way, so two builds that did the same in a step sent
// the same bytes, and comparing bytes settles most steps.
//
// A frame comes from the module's process and may be forged or cut short:
// the reader checks every length, count and flag against what is left and
// takes no frame with bytes to spare.
#pragma once

#include "child/ChildProcess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace HostSim {

struct FactValue;
struct ObservedEvent;

enum class FrameKind : std::uint8_t { Ready = 'R', Observation = 'O', End = 'E', Broken = 'B' };

// Each writer replaces `out` with the payload.
void writeReadyFrame(std::string& out);
void writeEndFrame(std::string& out);
void writeBrokenFrame(std::string& out, std::string_view what);

// An observation frame written in place: the head, then each count
// reserved where it goes and filled in once known, each event and each
// fact's value appended as read, each fact's key as text whose length is
// filled in once it is written.
void startObservationFrame(std::string& out, std::uint32_t step, bool failed,
                           std::string_view error);
// Reserves a number (a count or a text's length) at the end of `out`; where.
std::size_t reserveNumber(std::string& out);
void fillNumber(std::string& out, std::size_t at, std::uint32_t number);
// Fills in the length of the text appended since reserveNumber gave `at`.
void endText(std::string& out, std::size_t at);
void writeFrameEvent(std::string& out, const ObservedEvent& event);
// A value that applies (not FactValue::Kind::Absent).
void writeFrameValue(std::string& out, const FactValue& value);

// The kind of `payload`, or false when it is none of them.
bool frameKind(std::string_view payload, FrameKind& kind);

// An observation frame read back: views into the payload.
struct ObservationFrame {
    std::uint32_t step = 0;
    bool failed = false;
    std::string_view error;
    std::vector<std::string_view> journal;                            // each event's bytes
    std::vector<std::pair<std::string_view, std::string_view>> facts; // key, value's bytes
};

// Reads an observation frame into `frame` (its vectors reused); false when
// the payload is not one: cut short, a length or count past its end, a
// flag that is neither 0 nor 1, a value of no kind, or bytes left over.
bool readObservationFrame(std::string_view payload, ObservationFrame& frame);
// The text of an event or a value as a frame read whole holds it: as a
// script writes it (writeEventText, writeValue).
std::string frameEventText(std::string_view event);
std::string frameValueText(std::string_view value);
// Reads a broken frame's reason; false when the payload is not one.
bool readBrokenFrame(std::string_view payload, std::string_view& what);

// One step that differs between the builds, as the report shows it.
struct Difference {
    std::size_t step = 0;
    bool outcome = false; // refused in one, or with another message
    bool journal = false;
    bool failed[2] = {false, false};
    std::string error[2];
    std::vector<std::string> events[2];
    // The facts either build changed in this step whose values after it
    // differ: key, A's value, B's value (empty when that build never had it).
    std::vector<std::array<std::string, 3>> facts;
};

// The comparison of two builds' observations, one step at a time in step
// order. A fact counts when either build changed it in the step, and is
// compared by its value after the step in both builds: a difference that an
// earlier step made and this one left alone, or that this step undid, is not
// this step's.
class StepComparison {
public:
    // Compares step `step`'s observation frames of A and B, both already
    // read whole by readObservationFrame; `read` is one of them as read
    // (either: two frames of the same bytes read the same), or null.
    void compare(std::size_t step, std::string_view a, std::string_view b,
                 const ObservationFrame* read = nullptr);

    std::size_t compared() const { return m_compared; }
    const std::vector<Difference>& differences() const { return m_differences; }

private:
    // Keys are short ("distance manipulator#1") and looked up every step:
    // FNV-1a costs a few instructions a byte.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept
        {
            std::uint64_t hash = 14695981039346656037ULL;
            for (const char c : text)
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
            return static_cast<std::size_t>(hash);
        }
    };
    using Values = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    // A build's latest value of `key`, or empty when it never had one.
    std::string_view value(int side, std::string_view key) const;
    void agree(std::string_view key, std::string_view value);

    // The latest values both builds agree on, and where either differs from
    // that, its own latest value.
    Values m_common;
    Values m_own[2];
    ObservationFrame m_frames[2];
    std::vector<Difference> m_differences;
    std::size_t m_compared = 0;
};

// Both builds' observations as they come, compared a step at a time once
// both have reported it.
class BothBuilds {
public:
    // Takes build `side`'s (0 or 1) observation frame of its next step, as
    // readObservationFrame read it into `read`.
    void take(int side, const std::string& frame, const ObservationFrame& read);
    const StepComparison& comparison() const { return m_comparison; }

private:
    std::deque<std::string> m_waiting[2];
    std::vector<std::string> m_spare;
    StepComparison m_comparison;
};

// The parent's reading of one build's frames: `ready`, then one
// observation a step in step order, then `end` once every step reported.
// A frame out of that order, or one that does not read, is not taken
// (ChildListener: garbage).
class BuildFrames : public ChildListener {
public:
    BuildFrames(int side, BothBuilds& both, std::size_t steps)
        : m_side(side), m_both(both), m_steps(steps)
    {}

    bool take(const std::string& payload) override;

    // The step it was in: an observation ends one step and begins the next.
    std::size_t running() const
    {
        return m_observed < m_steps || m_steps == 0 ? m_observed : m_steps - 1;
    }
    // True once it reported every step and its end.
    bool ended = false;
    // Why it stopped before its end, as it said ("its report ended early").
    std::string failure;

private:
    int m_side;
    BothBuilds& m_both;
    std::size_t m_steps;
    bool m_ready = false;
    std::size_t m_observed = 0;
    ObservationFrame m_frame;
};

} // namespace HostSim
