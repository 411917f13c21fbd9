// The host's real-valued command input: a double in the input's unit, optional
// maximum and minimum, validity, and typed text entry.
//
// The input is valid when its value is finite, lies within the limits that
// exist, and the last typed text (if any) was a number.
#pragma once

#include "Ku/CommandInput.h"
#include "Ku/UsesManipulator.h"

#include <string>

namespace Ks::Units {
class ComplexUnit;
}

namespace Ku {

class RealValueCommandInput : public CommandInput<double>,
                              public UsesManipulator,
                              public IInputToJSON,
                              public ICommandPresetsExpressionTargetInput {
public:
    KS_HOST_INTERFACE();

    // A plain real-valued input: constructs it and runs postCreation().
    static RealValueCommandInput* make(CommandInputSet* set, unsigned char precision, Info* info,
                                       Ks::Units::ComplexUnit* unit, bool enabled);
    ~RealValueCommandInput() override;

    // True when the limit exists; then writes it and whether it is inclusive.
    bool hasMaximumValue(double& maximum, bool& inclusive) const;
    bool hasMinimumValue(double& minimum, bool& inclusive) const;
    void maximumValue(double maximum, bool inclusive = true);
    void minimumValue(double minimum, bool inclusive = true);
    void clearMaximumValue();
    void clearMinimumValue();

    // What the user typed: a number sets the value (and fires the event); any
    // other text leaves the value, makes the input invalid and fires the event.
    // Returns whether the text was a number.
    bool valueFromText(const std::string& text);

    // Decimal places shown.
    unsigned char precision() const noexcept { return m_precision; }
    const Ks::Units::ComplexUnit* unit() const noexcept { return m_unit; }
    bool enabled() const noexcept { return m_enabled; }

    std::string toJSON() const override;
    bool applyPresetExpression(const std::string& expression) override;

protected:
    // `set` must not be null; `info` and `unit` may be, and must outlive the input.
    RealValueCommandInput(CommandInputSet* set, unsigned char precision, Info* info,
                          Ks::Units::ComplexUnit* unit, bool enabled);
    void onValueChanged() override;

private:
    void revalidate() noexcept;

    struct Limit {
        bool present = false;
        double value = 0.0;
        bool inclusive = true;
    };
    Limit m_maximum;
    Limit m_minimum;
    bool m_textValid = true;
    unsigned char m_precision;
    Ks::Units::ComplexUnit* m_unit;
    bool m_enabled;
};

} // namespace Ku
