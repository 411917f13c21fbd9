// A library that builds on the soft-select module (it reaches the companion
// registry at load) but adds no creator: a companion module that does nothing.
#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"

namespace {

[[maybe_unused]] const auto* const registry =
    KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator::get();

} // namespace
