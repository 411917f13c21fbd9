// Name and protocol parent of the two soft-select classes. The load-time
// registrations read the names too, so they live here rather than in each
// class's source file. The add-in's entry lives beside its private class.
#pragma once

#include "KaVudadiVIvizavIR/InterfaceTraits.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <string_view>

namespace KaVudadiVIvizavIR {

class SoftSelectRadiusCommandInput;
class SoftSelectRadiusManipulator;

template <>
struct InterfaceTraits<SoftSelectRadiusCommandInput> {
    using Parent = Ku::RealValueCommandInput;
    static constexpr std::string_view name = "SoftSelectRadiusCommandInput";
};

// The parent is Ku::Manipulator, not the direct base Ku::LinearManipulator:
// the manipulator presents itself to the host as a plain manipulator.
template <>
struct InterfaceTraits<SoftSelectRadiusManipulator> {
    using Parent = Ku::Manipulator;
    static constexpr std::string_view name = "SoftSelectRadiusManipulator";
};

} // namespace KaVudadiVIvizavIR
