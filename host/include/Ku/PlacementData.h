// Placement data: what the host hands a manipulator about where it stands.
// Linear placement data carries the manipulator it belongs to, the two real
// construction parameters (axis, then length) and, optionally, the command
// input the handle edits. None of these pointers is owned.
#pragma once

#include "Ks/Object.h"

namespace Ku {

class CommandInputBase;
class Manipulator;

class ManipulatorPlacementData : public Ks::Object {
public:
    KS_HOST_INTERFACE();
    ManipulatorPlacementData() = default;
    ~ManipulatorPlacementData() override;
};

class LinearManipulatorPlacementData : public ManipulatorPlacementData {
public:
    KS_HOST_INTERFACE();
    LinearManipulatorPlacementData(Manipulator* manipulator, double axis, double length,
                                   CommandInputBase* input) noexcept
        : m_manipulator(manipulator), m_axis(axis), m_length(length), m_input(input)
    {}
    ~LinearManipulatorPlacementData() override;

    Manipulator* manipulator() const noexcept { return m_manipulator; }
    double axisParameter() const noexcept { return m_axis; }
    double lengthParameter() const noexcept { return m_length; }
    CommandInputBase* commandInput() const noexcept { return m_input; }

private:
    Manipulator* m_manipulator;
    double m_axis;
    double m_length;
    CommandInputBase* m_input;
};

} // namespace Ku
