// The command and input steps: starting and ending a command, making inputs,
// their limits, typed values and text.
#include "session/Session.h"

#include "session/SessionSteps.h"
#include "util/Numbers.h"

#include "Ks/AddIn.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ks/Units/ComplexUnit.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <new>

namespace HostSim {

// One command runs at a time, and a second start is refused before act. A word other than
// "interactive" gives a plain command.
void Session::beginCommand(const Step& step)
{
    if (m_command)
        throw StepError("a command is running already (end command first)");
    const bool interactive = step.word(1) == "interactive";
    act(step, std::string("start ") + (interactive ? "an interactive" : "a plain") + " command",
        [&] {
            if (interactive) {
                auto command = std::make_unique<Ku::InteractiveCommandBase>();
                // The typed pointer is kept before ownership passes to m_command, which sees only
                // the base class. The plain branch leaves m_interactive alone, and
                // requestManipulators tests it to tell the two kinds apart.
                m_interactive = command.get();
                m_command = std::move(command);
                return std::string("the command is ready for inputs");
            }
            m_command = std::make_unique<Ku::CommandBase>();
            return std::string("a command that shows no handles");
        });
}

// The list of names is put together before destroyCommand runs, while the handles and inputs can
// still be asked. It goes newest first within each group: handles the command does not own, then
// those it owns, then the inputs. With handles A (owned), B and C (not owned) and input D, the
// text reads C, B, A, D.
void Session::endCommand(const Step& step)
{
    act(step, "end the command", [&] {
        std::vector<std::string> gone;
        for (auto it = m_manipulators.rbegin(); it != m_manipulators.rend(); ++it)
            if (!(*it)->ownedByCommand)
                gone.push_back((*it)->name);
        for (auto it = m_manipulators.rbegin(); it != m_manipulators.rend(); ++it)
            if ((*it)->ownedByCommand) {
                // The companion count must be read from the living handle. None adds nothing to
                // the name, one gives " with 1 companion", and two give " with 2 companions".
                const std::size_t companions = (*it)->linear->companions().size();
                gone.push_back((*it)->name +
                               (companions == 0
                                    ? std::string()
                                    : " with " + std::to_string(companions) +
                                          (companions == 1 ? " companion" : " companions")));
            }
        for (auto it = m_inputs.rbegin(); it != m_inputs.rend(); ++it)
            gone.push_back((*it)->name);
        destroyCommand();
        return gone.empty() ? std::string("nothing to destroy")
                            : "destroyed, in order: " + join(gone, ", ");
    });
}

// The record, with its unit and Info, is built and checked first. Inside act the input is made
// from them, named and stored, and then the options for limits and value are applied to it.
void Session::makeInput(const Step& step)
{
    const std::string& kind = step.word(1);
    // Reaches for the module's functions before a record is built, and only for radius inputs,
    // since the host makes the other two kinds itself.
    if (kind == "radius")
        api();
    auto record = std::make_unique<InputRecord>();
    // A word other than "radius" or "real" ends up as a text input.
    record->kind = kind == "radius" ? InputRecord::Kind::Radius
                   : kind == "real" ? InputRecord::Kind::Real
                                    : InputRecord::Kind::Text;
    auto option = [&](const char* key) { return step.option(key); };
    // Without the option the pointer stays null, and the maker is given a null unit.
    if (const auto unit = option("unit"))
        record->unit = std::make_unique<Ks::Units::ComplexUnit>(*unit);
    record->info = std::make_unique<Ku::Info>();
    const auto precisionText = option("precision");
    // The host keeps the precision in an unsigned char: reject what does not fit
    // rather than let the conversion wrap or, for a fraction, be undefined.
    const int precisionValue = precisionText ? parseInteger(*precisionText) : 2;
    // The default of 2 passes this test, so precisionText is present whenever the message reads
    // it.
    if (precisionValue < 0 || precisionValue > 255)
        throw StepError("precision must be a whole number from 0 to 255, not " + *precisionText);
    const auto precision = static_cast<unsigned char>(precisionValue);

    const char* what = kind == "radius" ? "soft-select radius input (the module's)"
                       : kind == "real" ? "plain real input (the host's)"
                                        : "text input (the host's)";
    act(step, std::string("add a ") + what, [&] {
        Ku::CommandInputSet* set = &m_command->commandInputs();
        InputRecord& r = *record;
        if (r.kind == InputRecord::Kind::Radius) {
            // The unit and Info are passed as plain pointers while the record keeps ownership. A
            // radius input fills both radius and real with the same object: the value and limit
            // steps work through real for both numeric kinds, and binding needs radius.
            r.radius = api().makeInput(set, precision, r.info.get(), r.unit.get(), true, nullptr);
            r.real = r.radius;
        } else if (r.kind == InputRecord::Kind::Real) {
            r.real =
                Ku::RealValueCommandInput::make(set, precision, r.info.get(), r.unit.get(), true);
        } else {
            r.text = Ku::TextCommandInput::make(set, r.info.get());
        }
        // Names and lookups use this one base pointer whatever the kind, so code that holds
        // another pointer type must cast to CommandInputBase before looking an input up.
        r.base = r.real != nullptr ? static_cast<Ku::CommandInputBase*>(r.real) : r.text;
        r.name = m_names.add("input", {r.base});
        // The name can be given only once the input exists, so it reaches the Info after the maker
        // has returned.
        r.info->name = r.name;
        // The address stays good after the move on the next line, because moving the unique_ptr
        // hands over ownership and leaves the record where it is.
        m_inputAt[r.base] = &r;
        m_inputs.push_back(std::move(record));
        ++m_objectsMade;

        std::string outcome = r.name;
        if (r.real != nullptr) {
            // Here "none" does the same as leaving the option out: the new input keeps what it was
            // made with. In setLimits the same word clears a limit.
            if (const auto minimum = option("min"); minimum && *minimum != "none")
                r.real->minimumValue(parseNumber(*minimum));
            if (const auto maximum = option("max"); maximum && *maximum != "none")
                r.real->maximumValue(parseNumber(*maximum));
            // The value comes after the limits, so it is set on an input that already has them.
            // The second argument is the flag setValue calls quiet.
            if (const auto value = option("value"))
                r.real->value(parseNumber(*value), true);
            double minimum = 0.0, maximum = 0.0;
            bool inclusive = true;
            // The limits, value and validity are read back from the input, so the outcome shows
            // its state and not the options. A limit's number is printed only when the input says
            // it has one; with a minimum of 5 alone, the text is "limits 5 to none".
            const bool hasMinimum = r.real->hasMinimumValue(minimum, inclusive);
            const bool hasMaximum = r.real->hasMaximumValue(maximum, inclusive);
            outcome += r.unit ? ", unit " + r.unit->symbol() : std::string(", no unit");
            if (hasMinimum || hasMaximum)
                outcome += ", limits " + (hasMinimum ? formatNumber(minimum) : "none") + " to " +
                           (hasMaximum ? formatNumber(maximum) : "none");
            else
                outcome += ", no limits";
            outcome +=
                ", value " + formatNumber(r.real->value()) + (r.real->valid() ? "" : " (invalid)");
        }
        return outcome;
    });
}

void Session::setLimits(const Step& step)
{
    InputRecord& record = input(step.word(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: it has no limits");
    act(
        step, [&] { return "set the limits of " + record.name; },
        [&] {
            // The minimum is handled before the maximum, whatever order the step's options were
            // written in. An option that is missing leaves its limit untouched.
            for (const char* key : {"min", "max"}) {
                const auto value = step.option(key);
                if (!value)
                    continue;
                // The second letter tells the keys apart: 'i' in "min", 'a' in "max".
                const bool minimum = key[1] == 'i';
                if (*value == "none")
                    minimum ? record.real->clearMinimumValue() : record.real->clearMaximumValue();
                else if (minimum)
                    record.real->minimumValue(parseNumber(*value));
                else
                    record.real->maximumValue(parseNumber(*value));
            }
            // Reads both limits back after the change, so a limit the step did not mention is
            // reported too.
            return [&] {
                double minimum = 0.0, maximum = 0.0;
                bool inclusive = true;
                const bool hasMinimum = record.real->hasMinimumValue(minimum, inclusive);
                const bool hasMaximum = record.real->hasMaximumValue(maximum, inclusive);
                std::string outcome = "minimum " + (hasMinimum ? formatNumber(minimum) : "none") +
                                      ", maximum " + (hasMaximum ? formatNumber(maximum) : "none") +
                                      "; ";
                describeInput(outcome, record);
                return outcome;
            };
        });
}

// Passes the words through the input's own text parsing, where setValue parses the number itself
// and hands over a double.
void Session::typeText(const Step& step)
{
    InputRecord& record = input(step.word(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: use `text`");
    const std::string& typed = step.word(2);
    act(
        step, [&] { return "type \"" + typed + "\" into " + record.name; },
        [&] {
            const bool number = record.real->valueFromText(typed);
            // The flag is captured by value because it is a local of the work lambda, which has
            // returned by the time this one runs. The other captures refer to setValue-style
            // locals of the outer function, which outlive both.
            return [&, number] {
                std::string outcome = number ? phrase() : phrase("not a number: ");
                describeInput(outcome, record);
                describeMoves(outcome);
                return outcome;
            };
        });
}

void Session::setValue(const Step& step)
{
    InputRecord& record = input(step.word(1));
    if (record.real == nullptr)
        throw StepError(record.name + " is a text input: use `text`");
    const double value = parseNumber(step.word(2));
    // Words count from 0, with the input at 1 and the value at 2, so a fourth word of whatever
    // spelling makes the change quiet.
    const bool quiet = step.wordCount() > 3;
    act(
        step, [&] { return phrase("set ", record.name, " to ", value, quiet ? " quietly" : ""); },
        [&] {
            record.real->value(value, quiet);
            return [&] {
                std::string outcome = phrase();
                describeInput(outcome, record);
                describeMoves(outcome);
                return outcome;
            };
        });
}

// The counterpart of typeText and setValue: only inputs made as text have this pointer, so numeric
// ones are sent to the other steps.
void Session::setText(const Step& step)
{
    InputRecord& record = input(step.word(1));
    if (record.text == nullptr)
        throw StepError(record.name + " is a real input: use `type` or `value`");
    act(
        step, [&] { return "write \"" + step.word(2) + "\" into " + record.name; },
        [&] {
            record.text->text(step.word(2), false);
            return [&] {
                std::string outcome = phrase();
                describeInput(outcome, record);
                describeMoves(outcome);
                return outcome;
            };
        });
}

} // namespace HostSim
