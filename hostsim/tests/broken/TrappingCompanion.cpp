// A companion module whose companion traps when it is destroyed: whatever
// destroys a handle with its companions crashes.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"

namespace {

class TrappingCompanion final : public Ku::ScCompanionBase {
protected:
    ~TrappingCompanion() override { __builtin_trap(); }
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<TrappingCompanion>();
    }};

} // namespace
