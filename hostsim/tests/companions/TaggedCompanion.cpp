// A companion module for host-sim's tests, built more than once with another
// COMPANION_TAG each time, so that a script can load several and tell their
// companions apart: each describes itself as "<tag> companion of <manipulator>".
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <cstdio>
#include <string>

#ifndef COMPANION_TAG
#error "build with -DCOMPANION_TAG=\"name\""
#endif

namespace {

class TaggedCompanion final : public Ku::ScCompanionBase {
public:
    explicit TaggedCompanion(const void* manipulator) : m_manipulator(manipulator) {}

    std::string description() const override
    {
        char address[32];
        std::snprintf(address, sizeof address, "%p", m_manipulator);
        return std::string(COMPANION_TAG) + " companion of " + address;
    }

private:
    const void* m_manipulator;
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<TaggedCompanion>(
            static_cast<const Ku::Manipulator*>(manipulator));
    }};

} // namespace
