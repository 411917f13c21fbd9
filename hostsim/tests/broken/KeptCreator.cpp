// A companion module that never removes its creator: its registration is made
// on the heap and never destroyed, so the registry keeps calling into the
// library after it is gone.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"

namespace {

class PlainCompanion final : public Ku::ScCompanionBase {};

[[maybe_unused]] const auto* const kept = new KaVudadiVIvizavIR::CompanionCreatorRegistration(
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<PlainCompanion>();
    });

} // namespace
