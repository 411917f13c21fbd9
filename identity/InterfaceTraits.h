// Name and protocol parent of each class of the module that answers the
// interface query protocol. The add-in's entry lives beside its private class.
#pragma once

#include "InterfaceIdentity.h"
#include "Ku/Manipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <string_view>

namespace KaVudadiVIvizavIR {
class SoftSelectRadiusCommandInput;
class SoftSelectRadiusManipulator;
} // namespace KaVudadiVIvizavIR

namespace KaVudadiVIvizavIR::detail {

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

} // namespace KaVudadiVIvizavIR::detail
