/*
 * Turns what a played step did into a flat byte string on the child's side, and on the parent's
 * side checks those bytes, compares two builds step by step and keeps what differs. Reading
 * happens in two passes: the first walks a whole payload with bounds checks and notes where each
 * event and value lies, the second turns such a stretch into text and is needed only where two
 * builds' bytes differ. A payload enters through BuildFrames, which enforces the order ready,
 * observations numbered from 0, end; it goes on to BothBuilds, which pairs it with the other
 * build's frame of the same step, and then to StepComparison. That last one remembers the latest
 * value of each fact, so steps must reach it in order.
 */
#include "diff/Frames.h"

#include "report/Presenter.h"
#include "session/Facts.h"

#include <cstring>

namespace HostSim {

namespace {

// Four bytes in the machine's own order, which suffices because the child that writes and the
// parent that reads run on the same machine.
void putNumber(std::string& out, std::uint32_t number)
{
    char bytes[sizeof number];
    std::memcpy(bytes, &number, sizeof number);
    out.append(bytes, sizeof number);
}

// The width written is that of the argument's type, and readValue skips exactly
// sizeof(std::int64_t) or sizeof(double), so a change of type here must be made there too.
template <typename Number>
void putRaw(std::string& out, Number number)
{
    char bytes[sizeof number];
    std::memcpy(bytes, &number, sizeof number);
    out.append(bytes, sizeof number);
}

// Copies instead of casting the pointer, since numbers follow texts of any length and may lie
// unaligned. It checks no bounds: the bytes must have passed readObservationFrame first.
template <typename Number>
Number getRaw(const char* bytes)
{
    Number number;
    std::memcpy(&number, bytes, sizeof number);
    return number;
}

using ValueKind = FactValue::Kind;

// The length goes first, so a text may hold any byte, zero included: "ab" takes 6 bytes, the
// number 2 in four and then the two letters.
void putText(std::string& out, std::string_view text)
{
    putNumber(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads a payload front to back; every read checks what is left.
class Cursor {
public:
    // Holds a view, not a copy, so the payload must outlive the cursor and each text taken from
    // it.
    explicit Cursor(std::string_view payload) : m_left(payload) {}

    bool number(std::uint32_t& number)
    {
        if (m_left.size() < sizeof number)
            return false;
        std::memcpy(&number, m_left.data(), sizeof number);
        m_left.remove_prefix(sizeof number);
        return true;
    }
    bool byte(std::uint8_t& byte)
    {
        if (m_left.empty())
            return false;
        byte = static_cast<std::uint8_t>(m_left.front());
        m_left.remove_prefix(1);
        return true;
    }
    // A length larger than what is left fails after the length itself was consumed, so a failed
    // read ends the parse; the cursor cannot be used to try again.
    bool text(std::string_view& text)
    {
        std::uint32_t length = 0;
        if (!number(length) || length > m_left.size())
            return false;
        text = m_left.substr(0, length);
        m_left.remove_prefix(length);
        return true;
    }
    // A count of items each at least `smallest` bytes long: one that could
    // not fit in what is left is a lie, and is not believed.
    bool count(std::uint32_t& count, std::size_t smallest)
    {
        // Dividing what is left avoids the overflow that multiplying the count could bring. With
        // 100 bytes left and 17 for the smallest event, 5 passes and 6 is refused, which also
        // bounds the resize that follows in readObservationFrame.
        return number(count) && count <= m_left.size() / smallest;
    }
    bool skip(std::size_t bytes)
    {
        if (m_left.size() < bytes)
            return false;
        m_left.remove_prefix(bytes);
        return true;
    }
    bool atEnd() const { return m_left.empty(); }
    const char* at() const { return m_left.data(); }

private:
    std::string_view m_left;
};

} // namespace

// Assigning replaces the previous frame, so the caller can use one string for all its frames and
// keep its room.
void writeReadyFrame(std::string& out) { out.assign(1, static_cast<char>(FrameKind::Ready)); }

void writeEndFrame(std::string& out) { out.assign(1, static_cast<char>(FrameKind::End)); }

// The message carries no length: it is the rest of the payload after the kind byte.
void writeBrokenFrame(std::string& out, std::string_view what)
{
    out.assign(1, static_cast<char>(FrameKind::Broken));
    out.append(what);
}

// Begins the layout that readObservationFrame expects: kind, step, failed flag, error. The caller
// must then append the event count, the events, the fact count and the facts, in that order, even
// when a count is 0.
void startObservationFrame(std::string& out, std::uint32_t step, bool failed,
                           std::string_view error)
{
    out.assign(1, static_cast<char>(FrameKind::Observation));
    putNumber(out, step);
    out.push_back(failed ? '\1' : '\0');
    putText(out, error);
}

// Leaves room for a count or length known only after what it describes is written. It returns an
// offset rather than a pointer because later appends may move the string's storage.
std::size_t reserveNumber(std::string& out)
{
    const std::size_t at = out.size();
    putNumber(out, 0);
    return at;
}

// Overwrites in place and does not grow the string, so `at` must come from reserveNumber on this
// same frame.
void fillNumber(std::string& out, std::size_t at, std::uint32_t number)
{
    std::memcpy(out.data() + at, &number, sizeof number);
}

// Closes a text whose bytes were appended straight after reserveNumber. With the number at 10 and
// the frame now 18 long, the length is 18 - 10 - 4 = 4. Call it before appending anything else, or
// that would count as part of the text.
void endText(std::string& out, std::size_t at)
{
    fillNumber(out, at, static_cast<std::uint32_t>(out.size() - at - sizeof(std::uint32_t)));
}

void writeFrameEvent(std::string& out, const ObservedEvent& event)
{
    // Every step writes a few: the room for one is made at once.
    const std::string_view texts[] = {event.kind, event.subject, event.peer, event.text};
    // Must match what is written below byte for byte, as the copies go through a bare pointer.
    // Texts of 4, 3, 0 and 5 characters without a number need 1 + 4 * 4 + 12 = 29 bytes.
    std::size_t size = 1 + (event.hasNumber ? sizeof event.number : 0);
    for (const std::string_view text : texts)
        size += sizeof(std::uint32_t) + text.size();
    const std::size_t from = out.size();
    out.resize(from + size);
    char* at = out.data() + from;
    for (const std::string_view text : texts) {
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(at, &length, sizeof length);
        at += sizeof length;
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    *at++ = event.hasNumber ? '\1' : '\0';
    // readEvent skips sizeof(double) here, so the field must keep that width.
    if (event.hasNumber)
        std::memcpy(at, &event.number, sizeof event.number);
}

void writeFrameValue(std::string& out, const FactValue& value)
{
    out.push_back(static_cast<char>(value.kind));
    switch (value.kind) {
    case ValueKind::Absent:
        break;
    case ValueKind::Count:
        putRaw(out, value.count);
        break;
    case ValueKind::Measure:
        putRaw(out, value.measure);
        break;
    case ValueKind::YesNo:
        out.push_back(value.yes ? '\1' : '\0');
        break;
    case ValueKind::Name:
        // A name may be held through a pointer, which would mean nothing in the parent's process,
        // so its characters are sent.
        putText(out, value.name != nullptr ? *value.name : value.text);
        break;
    case ValueKind::Text:
        putText(out, value.text);
        break;
    }
}

// Looks at the first byte alone; the rest of the payload is unchecked. `kind` is left as it was
// when this returns false.
bool frameKind(std::string_view payload, FrameKind& kind)
{
    if (payload.empty())
        return false;
    switch (static_cast<FrameKind>(payload.front())) {
    case FrameKind::Ready:
    case FrameKind::Observation:
    case FrameKind::End:
    case FrameKind::Broken:
        kind = static_cast<FrameKind>(payload.front());
        return true;
    }
    return false;
}

namespace {

// The smallest an event and a fact can be: four empty texts and no number;
// an empty key and a yes or no.
constexpr std::size_t smallestEvent = 4 * sizeof(std::uint32_t) + 1;
// This comes to 6 bytes, and an event's minimum to 17. Neither may exceed the smallest item the
// reader accepts, or Cursor::count would refuse honest frames.
constexpr std::size_t smallestFact = sizeof(std::uint32_t) + 2;

// Measures an event without decoding it: `event` becomes the whole stretch from the first text's
// length to the flag or number, ready for a plain byte comparison and for frameEventText.
bool readEvent(Cursor& cursor, std::string_view& event)
{
    const char* from = cursor.at();
    std::string_view text;
    std::uint8_t hasNumber = 0;
    for (int i = 0; i < 4; ++i)
        if (!cursor.text(text))
            return false;
    if (!cursor.byte(hasNumber) || hasNumber > 1 ||
        (hasNumber == 1 && !cursor.skip(sizeof(double))))
        return false;
    event = std::string_view(from, static_cast<std::size_t>(cursor.at() - from));
    return true;
}

// The stretch includes the kind byte, so an accepted value is never empty, which lets
// StepComparison use an empty value for a fact a build never had. Absent falls under the default
// and is refused like an unknown kind; the kinds accepted take at least 2 bytes.
bool readValue(Cursor& cursor, std::string_view& value)
{
    const char* from = cursor.at();
    std::uint8_t kind = 0;
    std::uint8_t yes = 0;
    std::string_view text;
    if (!cursor.byte(kind))
        return false;
    switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Count:
        if (!cursor.skip(sizeof(std::int64_t)))
            return false;
        break;
    case ValueKind::Measure:
        if (!cursor.skip(sizeof(double)))
            return false;
        break;
    case ValueKind::YesNo:
        if (!cursor.byte(yes) || yes > 1)
            return false;
        break;
    case ValueKind::Name:
    case ValueKind::Text:
        if (!cursor.text(text))
            return false;
        break;
    default:
        return false;
    }
    value = std::string_view(from, static_cast<std::size_t>(cursor.at() - from));
    return true;
}

// A text of an event or a value read whole: its length, then its bytes.
std::string_view textAt(std::string_view bytes, std::size_t& at)
{
    // Nothing is checked here, because readEvent or readValue already walked these bytes.
    const auto length = getRaw<std::uint32_t>(bytes.data() + at);
    const std::string_view text = bytes.substr(at + sizeof length, length);
    at += sizeof length + length;
    return text;
}

} // namespace

// Fills `frame` with views into `payload`, so it can be used only while the payload lives
// unchanged. On false the frame may be partly filled and must not be used.
bool readObservationFrame(std::string_view payload, ObservationFrame& frame)
{
    // Clearing keeps the vectors' room for the next step and drops views into an earlier payload,
    // even if this one is refused at once.
    frame.journal.clear();
    frame.facts.clear();
    Cursor cursor(payload);
    std::uint8_t kind = 0;
    std::uint8_t failed = 0;
    std::uint32_t events = 0;
    std::uint32_t facts = 0;
    if (!cursor.byte(kind) || kind != static_cast<std::uint8_t>(FrameKind::Observation) ||
        !cursor.number(frame.step) || !cursor.byte(failed) || failed > 1 ||
        !cursor.text(frame.error) || !cursor.count(events, smallestEvent))
        return false;
    frame.failed = failed == 1;
    frame.journal.resize(events);
    for (std::string_view& event : frame.journal)
        if (!readEvent(cursor, event))
            return false;
    if (!cursor.count(facts, smallestFact))
        return false;
    frame.facts.resize(facts);
    for (auto& [key, value] : frame.facts)
        if (!cursor.text(key) || !readValue(cursor, value))
            return false;
    // Bytes left over mean that the writer and the reader disagree on the layout, so the frame is
    // refused.
    return cursor.atEnd();
}

std::string frameEventText(std::string_view event)
{
    ObservedEvent read;
    std::size_t at = 0;
    read.kind = textAt(event, at);
    read.subject = textAt(event, at);
    read.peer = textAt(event, at);
    read.text = textAt(event, at);
    // Steps past the flag, so that `at` points to the number if there is one.
    read.hasNumber = event[at++] == '\1';
    if (read.hasNumber)
        read.number = getRaw<double>(event.data() + at);
    std::string text;
    writeEventText(read, text);
    return text;
}

// The value must not be empty, as its first byte is read as the kind; compare tests for that
// before calling.
std::string frameValueText(std::string_view value)
{
    FactValue read;
    read.kind = static_cast<ValueKind>(value.front());
    std::size_t at = 1;
    switch (read.kind) {
    case ValueKind::Absent:
        break;
    case ValueKind::Count:
        read.count = getRaw<std::int64_t>(value.data() + at);
        break;
    case ValueKind::Measure:
        read.measure = getRaw<double>(value.data() + at);
        break;
    case ValueKind::YesNo:
        read.yes = value[at] == '\1';
        break;
    case ValueKind::Name:
    case ValueKind::Text:
        read.text = textAt(value, at);
        break;
    }
    std::string text;
    writeValue(read, text);
    return text;
}

bool readBrokenFrame(std::string_view payload, std::string_view& what)
{
    if (payload.empty() || payload.front() != static_cast<char>(FrameKind::Broken))
        return false;
    what = payload.substr(1);
    return true;
}

// A build's own entry goes before the common one, which may be out of date while the builds
// differ. An empty result means that this build never had the fact.
std::string_view StepComparison::value(int side, std::string_view key) const
{
    const Values& own = m_own[side];
    if (!own.empty())
        if (const auto it = own.find(key); it != own.end())
            return it->second;
    const auto it = m_common.find(key);
    return it == m_common.end() ? std::string_view() : std::string_view(it->second);
}

// Records a value both builds now hold. The own entries have to go, or value() would keep finding
// the old differing ones before the common one.
void StepComparison::agree(std::string_view key, std::string_view value)
{
    if (const auto it = m_common.find(key); it != m_common.end())
        it->second.assign(value);
    else
        m_common.emplace(std::string(key), std::string(value));
    for (Values& own : m_own)
        if (!own.empty())
            if (const auto it = own.find(key); it != own.end())
                own.erase(it);
}

// `a` and `b` must be frames that readObservationFrame accepted, as its result is not looked at
// here. `read`, if given, is either frame already parsed; it serves only when the bytes are equal,
// where it makes no difference which of the two it was.
void StepComparison::compare(std::size_t step, std::string_view a, std::string_view b,
                             const ObservationFrame* read)
{
    ++m_compared;
    ObservationFrame& frameA = m_frames[0];
    ObservationFrame& frameB = m_frames[1];
    if (a == b) {
        // The same bytes: the same outcome, journal and facts, which both
        // builds now hold.
        if (read == nullptr) {
            readObservationFrame(a, frameA);
            read = &frameA;
        }
        for (const auto& [key, value] : read->facts)
            agree(key, value);
        return;
    }
    readObservationFrame(a, frameA);
    readObservationFrame(b, frameB);
    Difference difference;
    difference.step = step;
    difference.outcome = frameA.failed != frameB.failed || frameA.error != frameB.error;
    // Bytes that differ may still be written the same (two NaNs): what
    // counts is the text.
    const auto texts = [](const ObservationFrame& frame) {
        std::vector<std::string> events;
        for (const std::string_view event : frame.journal)
            events.push_back(frameEventText(event));
        return events;
    };
    // Texts are made only when the bytes differ, which spares formatting for journals that are
    // equal.
    if (frameA.journal != frameB.journal) {
        std::vector<std::string> events[2] = {texts(frameA), texts(frameB)};
        difference.journal = events[0] != events[1];
        if (difference.journal)
            for (int side = 0; side < 2; ++side)
                difference.events[side] = std::move(events[side]);
    }
    // The facts either build changed, A's first, each once, with both
    // builds' values after the step.
    std::unordered_map<std::string_view, std::string_view> changed[2];
    for (int side = 0; side < 2; ++side)
        for (const auto& [key, value] : m_frames[side].facts)
            changed[side].emplace(key, value);
    struct After {
        std::string key;
        std::string values[2]; // as read; empty when that build never had it
        std::string texts[2];
    };
    // The values are copied before any table changes, since value() returns views into strings
    // that agree() overwrites or erases. Only facts changed in this step are gathered, so a
    // lasting difference is not reported again until a build changes that fact.
    std::vector<After> after;
    for (int from = 0; from < 2; ++from)
        for (const auto& fact : m_frames[from].facts) {
            const std::string_view key = fact.first;
            // If A changed x and y, and B changed y and z, the first round takes x and y and the
            // second adds z alone.
            if (from == 1 && changed[0].count(key) != 0)
                continue;
            After values{std::string(key), {}, {}};
            for (int side = 0; side < 2; ++side) {
                const auto it = changed[side].find(key);
                // A build that did not report the fact still holds its earlier value. If both had
                // 3 and only A moved to 4, A's 4 is compared with B's 3 from the common table.
                values.values[side] = it != changed[side].end() ? it->second : value(side, key);
                if (!values.values[side].empty())
                    values.texts[side] = frameValueText(values.values[side]);
            }
            after.push_back(std::move(values));
        }
    for (After& fact : after) {
        if (fact.texts[0] == fact.texts[1]) {
            agree(fact.key, fact.values[0]);
            continue;
        }
        // Both sides get an entry, an empty one included, so that neither falls back to an
        // outdated common value.
        for (int side = 0; side < 2; ++side)
            m_own[side][fact.key] = fact.values[side];
        difference.facts.push_back({fact.key, std::move(fact.texts[0]), std::move(fact.texts[1])});
    }
    // Reached when the bytes differed but everything reads the same as text; the step then counts
    // as compared, not as differing.
    if (!difference.outcome && !difference.journal && difference.facts.empty())
        return;
    for (int side = 0; side < 2; ++side) {
        const ObservationFrame& frame = m_frames[side];
        difference.failed[side] = frame.failed;
        difference.error[side] = frame.error;
    }
    m_differences.push_back(std::move(difference));
}

// One queue at most holds frames, since a frame waits only while the other side's queue is empty.
// If A reports steps 0, 1 and 2 first, B's step 0 meets the front of A's queue, and so on in
// order.
void BothBuilds::take(int side, const std::string& frame, const ObservationFrame& read)
{
    // The other build's frame of this step came first: compared at once,
    // this one kept nowhere.
    std::deque<std::string>& other = m_waiting[1 - side];
    if (!other.empty()) {
        // A's frame goes first whichever came last, as index 0 means A in each Difference. The
        // number compared so far is the index of this step, because each build's frames arrive in
        // step order.
        if (side == 0)
            m_comparison.compare(m_comparison.compared(), frame, other.front(), &read);
        else
            m_comparison.compare(m_comparison.compared(), other.front(), frame, &read);
        // Handed over after the comparison, which still reads the string; its storage then serves
        // a later frame.
        m_spare.push_back(std::move(other.front()));
        other.pop_front();
        return;
    }
    // A frame kept reuses the room of one compared before.
    if (m_spare.empty()) {
        m_waiting[side].push_back(frame);
    } else {
        m_spare.back().assign(frame);
        m_waiting[side].push_back(std::move(m_spare.back()));
        m_spare.pop_back();
    }
}

bool BuildFrames::take(const std::string& payload)
{
    FrameKind kind{};
    // Once the run has ended or failed, any further payload is refused.
    if (ended || !failure.empty() || !frameKind(payload, kind))
        return false;
    switch (kind) {
    case FrameKind::Ready:
        if (m_ready)
            return false;
        m_ready = true;
        return true;
    case FrameKind::Observation:
        // The step must be the next one: after two observations only step 2 is accepted, so a
        // repeated or skipped step cannot shift the pairing of the two builds. With all steps
        // observed, one more is refused before it is parsed.
        if (!m_ready || m_observed == m_steps || !readObservationFrame(payload, m_frame) ||
            m_frame.step != m_observed)
            return false;
        ++m_observed;
        // m_frame views `payload`, so the comparison has to finish with it within this call;
        // BothBuilds copies the payload if it must wait.
        m_both.take(m_side, payload, m_frame);
        return true;
    case FrameKind::End:
        // An end after 3 of 5 steps is a well-formed frame, so it is taken, but it leaves `ended`
        // false and sets `failure`, which playBoth reports in place of how the process ended.
        ended = m_ready && m_observed == m_steps;
        if (!ended)
            failure = "its report ended early";
        return true;
    case FrameKind::Broken: {
        std::string_view what;
        readBrokenFrame(payload, what);
        // Copied into a string of its own, since `what` points into the payload.
        failure = "host-sim could not play it: " + std::string(what);
        return true;
    }
    }
    return false;
}

} // namespace HostSim
