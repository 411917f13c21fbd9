// Mistakes a companion author can make with CompanionCreatorRegistration, one
// per MISTAKE value; each must fail to compile with a message that shows the
// fix. Compiled only by the companions.misuse tests, never linked.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/ScCompanionBase.h"

#include <memory>
#include <utility>

namespace {

using CompanionRef = Ks::StrongRefCreator<Ku::ScCompanionBase>;

#if MISTAKE == 1 // a creator that can only be moved
const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [state = std::make_unique<int>(1)](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        return CompanionRef();
    }};
#else // the control: the same state shared, so the creator copies
const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [state = std::make_shared<int>(1)](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        return CompanionRef();
    }};
#endif

} // namespace
