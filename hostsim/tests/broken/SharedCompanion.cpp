// A companion module whose creator keeps a reference to every companion it
// makes, so the companion outlives the handle it was made for.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"

#include <vector>

namespace {

class PlainCompanion final : public Ku::ScCompanionBase {};

std::vector<Ks::StrongRefBase> keptCompanions;

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        auto made = Ks::StrongRefCreator<Ku::ScCompanionBase>::create<PlainCompanion>();
        keptCompanions.emplace_back(made.get(false));
        return made;
    }};

} // namespace
