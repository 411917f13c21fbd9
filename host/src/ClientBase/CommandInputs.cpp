/*
 * Creates command inputs, checks their values and tells subscribers about changes. An input
 * belongs to its maker until postCreation() hands it to its set, which then deletes it. A new
 * value is stored, journalled and revalidated before its event goes out, so handlers already see
 * the new validity. Typed text and preset expressions share one parser and end in the same event,
 * whether or not they hold a number.
 */
#include "HostInterface.h"
#include "Ks/Journal.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScNotifier.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

// The name and protocol parent of each host class defined here.
namespace Ks::detail {

template <>
struct HostInterfaceTraits<Ku::CommandInputBase> {
    using Parent = Ks::Object;
    static constexpr std::string_view name = "CommandInputBase";
};

template <>
struct HostInterfaceTraits<Ku::TextCommandInput> {
    using Parent = Ku::CommandInputBase;
    static constexpr std::string_view name = "TextCommandInput";
};

// The parent skips CommandInput<double>, the C++ base in between, which has no entry of its own
// here.
template <>
struct HostInterfaceTraits<Ku::RealValueCommandInput> {
    using Parent = Ku::CommandInputBase;
    static constexpr std::string_view name = "RealValueCommandInput";
};

template <>
struct HostInterfaceTraits<Ku::CommandInputEvent> {
    using Parent = Ks::Object;
    static constexpr std::string_view name = "CommandInputEvent";
};

template <>
struct HostInterfaceTraits<Ku::CommandInputValueChangeEvent> {
    using Parent = Ku::CommandInputEvent;
    static constexpr std::string_view name = "CommandInputValueChangeEvent";
};

} // namespace Ks::detail

namespace Ku {

ScNotifier::~ScNotifier() = default;

// ---- CommandInputBase ------------------------------------------------------

KS_DEFINE_HOST_INTERFACE(CommandInputBase)

CommandInputBase::CommandInputBase(CommandInputSet* set, Info* info) : m_set(set), m_info(info)
{
    if (set == nullptr)
        throw std::invalid_argument(
            "Ku::CommandInputBase: a command input needs a command input set");
}

CommandInputBase::~CommandInputBase()
{
    // Nonzero means the set adopted this input, so the set must still exist at this point. An
    // input whose creation never finished is in no list.
    if (m_postCreations != 0)
        m_set->forget(this);
    CommandInputEventSource::get()->inputDestroyed(this);
}

void CommandInputBase::postCreation()
{
    if (m_postCreations != 0)
        throw std::logic_error("Ku::CommandInputBase::postCreation: called twice");
    // Adoption comes before the count: if it throws, the count stays 0 and the input still belongs
    // to its maker.
    m_set->adopt(this);
    ++m_postCreations;
    Ks::Journal::record("postCreation", this);
}

void CommandInputBase::fireValueChangedEvent()
{
    // The event lives on the stack, so a handler must not keep a pointer to it after delivery.
    CommandInputValueChangeEvent event(this);
    CommandInputEventSource::get()->deliver(event);
}

// ---- TextCommandInput ------------------------------------------------------

KS_DEFINE_HOST_INTERFACE(TextCommandInput)

TextCommandInput::TextCommandInput(CommandInputSet* set, Info* info) : CommandInputBase(set, info)
{}
TextCommandInput::~TextCommandInput() = default;

TextCommandInput* TextCommandInput::make(CommandInputSet* set, Info* info)
{
    // Owns the input only until postCreation() succeeds, so a throw there deletes it. After that
    // the set owns it, and the caller gets a pointer it must not delete.
    auto input = std::unique_ptr<TextCommandInput>(new TextCommandInput(set, info));
    input->postCreation();
    return input.release();
}

// Equal text is not filtered out: setting the same text again still journals and, unless quiet,
// fires the event.
void TextCommandInput::text(const std::string& text, bool quiet)
{
    m_text = text;
    Ks::Journal::record("text", this, nullptr, text);
    if (!quiet)
        fireValueChangedEvent();
}

// ---- CommandInput<double> --------------------------------------------------

template <class T>
CommandInput<T>::CommandInput(CommandInputSet* set, Info* info, const T& initial)
    : CommandInputBase(set, info), m_value(initial)
{}

template <class T>
CommandInput<T>::~CommandInput() = default;

template <class T>
void CommandInput<T>::value(const T& value, bool quiet)
{
    m_value = value;
    Ks::Journal::record("value", this, nullptr, {}, static_cast<double>(value));
    // Runs for quiet changes too, so a quiet value is still checked against the limits.
    onValueChanged();
    if (!quiet)
        fireValueChangedEvent();
}

template <class T>
void CommandInput<T>::onValueChanged()
{}

// The member bodies above are visible only in this source file, so a CommandInput of another type
// needs its own instantiation here.
template class CommandInput<double>;

// ---- the side interfaces ---------------------------------------------------

ManipulatorEventSite::~ManipulatorEventSite() = default;
UsesManipulator::~UsesManipulator() = default;
void UsesManipulator::createManipulators(std::vector<Manipulator*>&) {}
IInputToJSON::~IInputToJSON() = default;
ICommandPresetsExpressionTargetInput::~ICommandPresetsExpressionTargetInput() = default;

// ---- RealValueCommandInput -------------------------------------------------

KS_DEFINE_HOST_INTERFACE(RealValueCommandInput)

RealValueCommandInput::RealValueCommandInput(CommandInputSet* set, unsigned char precision,
                                             Info* info, Ks::Units::ComplexUnit* unit, bool enabled)
    : CommandInput<double>(set, info, 0.0), m_precision(precision), m_unit(unit), m_enabled(enabled)
{}

RealValueCommandInput::~RealValueCommandInput() = default;

RealValueCommandInput* RealValueCommandInput::make(CommandInputSet* set, unsigned char precision,
                                                   Info* info, Ks::Units::ComplexUnit* unit,
                                                   bool enabled)
{
    // Uses plain new because the constructor is protected, out of reach of std::make_unique.
    auto input = std::unique_ptr<RealValueCommandInput>(
        new RealValueCommandInput(set, precision, info, unit, enabled));
    input->postCreation();
    return input.release();
}

bool RealValueCommandInput::hasMaximumValue(double& maximum, bool& inclusive) const
{
    // Without a limit the outputs keep their old contents, so callers must test the result before
    // reading them.
    if (!m_maximum.present)
        return false;
    maximum = m_maximum.value;
    inclusive = m_maximum.inclusive;
    return true;
}

bool RealValueCommandInput::hasMinimumValue(double& minimum, bool& inclusive) const
{
    if (!m_minimum.present)
        return false;
    minimum = m_minimum.value;
    inclusive = m_minimum.inclusive;
    return true;
}

void RealValueCommandInput::maximumValue(double maximum, bool inclusive)
{
    // The value is rechecked, not clamped: with a value of 12, a maximum of 10 leaves 12 in place
    // but invalid, and clearing the maximum makes it valid again.
    m_maximum = Limit{true, maximum, inclusive};
    revalidate();
}

void RealValueCommandInput::minimumValue(double minimum, bool inclusive)
{
    m_minimum = Limit{true, minimum, inclusive};
    revalidate();
}

void RealValueCommandInput::clearMaximumValue()
{
    m_maximum = Limit{};
    revalidate();
}

void RealValueCommandInput::clearMinimumValue()
{
    m_minimum = Limit{};
    revalidate();
}

namespace {
// Accepts a number with blanks around it and writes `out` only on success. std::from_chars ignores
// the locale, so the decimal separator is a point: " +2.5 " gives 2.5, while "2,5" stops at the
// comma and fails.
bool parseNumber(const std::string& text, double& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && (*first == ' ' || *first == '\t'))
        ++first;
    while (last != first && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    // One sign: from_chars takes a minus of its own, so "+-1" would pass.
    if (first != last && *first == '+' && (last - first < 2 || first[1] != '-'))
        ++first;
    double parsed = 0.0;
    const auto result = std::from_chars(first, last, parsed);
    // The pointer test rejects leftover text such as the unit in "2.5 mm"; a number too large for
    // a double, such as "1e999", fails through the error code.
    if (result.ec != std::errc() || result.ptr != last || first == last)
        return false;
    out = parsed;
    return true;
}
} // namespace

bool RealValueCommandInput::valueFromText(const std::string& text)
{
    double parsed = 0.0;
    // The finite test is needed because std::from_chars also accepts "inf" and "nan".
    if (!parseNumber(text, parsed) || !std::isfinite(parsed)) {
        m_textValid = false;
        // Revalidated before the event, so handlers find the input invalid while value() still
        // returns the last good number.
        revalidate();
        Ks::Journal::record("text", this, nullptr, text);
        fireValueChangedEvent();
        return false;
    }
    m_textValid = true;
    value(parsed, false);
    return true;
}

void RealValueCommandInput::onValueChanged()
{
    // A value set from code replaces whatever was typed, so earlier bad text no longer keeps the
    // input invalid.
    m_textValid = true;
    revalidate();
}

void RealValueCommandInput::revalidate() noexcept
{
    const double v = value();
    // Each later test runs only while the input still passes, and absent limits are skipped. With
    // a maximum of 10, the value 10 passes if the limit is inclusive and fails if it is exclusive.
    bool ok = m_textValid && std::isfinite(v);
    if (ok && m_maximum.present)
        ok = m_maximum.inclusive ? v <= m_maximum.value : v < m_maximum.value;
    if (ok && m_minimum.present)
        ok = m_minimum.inclusive ? v >= m_minimum.value : v > m_minimum.value;
    setValid(ok);
}

std::string RealValueCommandInput::toJSON() const
{
    char buffer[64];
    // Writes the shortest digits that read back as the same double, at most 24 characters, so the
    // buffer cannot run out. A value of 2.5 gives {"value":2.5}.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value());
    return std::string("{\"value\":") + std::string(buffer, result.ptr) + "}";
}

bool RealValueCommandInput::applyPresetExpression(const std::string& expression)
{
    // Only a plain number evaluates. Anything else acts like bad typing: the value stays, the
    // input turns invalid and the event fires.
    return valueFromText(expression);
}

// ---- CommandInputSet -------------------------------------------------------

CommandInputSet::CommandInputSet(CommandBase* command) noexcept : m_command(command) {}

CommandInputSet::~CommandInputSet()
{
    CommandInputEventSource* source = CommandInputEventSource::get();
    while (!m_inputs.empty()) {
        CommandInputBase* input = m_inputs.back();
        // Subscribers hear this while the input is still whole and listed in inputs().
        source->deliverPreDelete(input);
        // Popped before the delete, because the input's destructor calls forget(). In the other
        // order forget() would erase the input and pop_back() would then drop a second one
        // undeleted.
        m_inputs.pop_back();
        delete input;
    }
}

// Does not check for duplicates; postCreation() prevents them by refusing a second call.
void CommandInputSet::adopt(CommandInputBase* input) { m_inputs.push_back(input); }

void CommandInputSet::forget(const CommandInputBase* input) noexcept
{
    // The set's own destructor has already taken the input out of the list.
    const auto it = std::find(m_inputs.begin(), m_inputs.end(), input);
    if (it != m_inputs.end())
        m_inputs.erase(it);
}

// ---- events ----------------------------------------------------------------

KS_DEFINE_HOST_INTERFACE(CommandInputEvent)
KS_DEFINE_HOST_INTERFACE(CommandInputValueChangeEvent)

CommandInputEvent::~CommandInputEvent() = default;
CommandInputValueChangeEvent::~CommandInputValueChangeEvent() = default;

} // namespace Ku
