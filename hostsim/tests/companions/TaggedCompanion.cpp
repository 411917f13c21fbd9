// A companion module for host-sim's tests, built more than once with another
// COMPANION_TAG each time, so that a script can load several and tell their
// companions apart: each describes itself as "<tag> companion of <manipulator>".
// Built with COMPANION_SHOWS_ITS_TABLE, it also gives the address of a table
// of its own, which host-sim has no name for ("..., table at 0x7f...").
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
        std::string text = std::string(COMPANION_TAG) + " companion of " + address;
#ifdef COMPANION_SHOWS_ITS_TABLE
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(m_table));
        text += std::string(", table at ") + address;
#endif
        return text;
    }

private:
    const void* m_manipulator;
#ifdef COMPANION_SHOWS_ITS_TABLE
    int m_table[4] = {};
#endif
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<TaggedCompanion>(
            static_cast<const Ku::Manipulator*>(manipulator));
    }};

} // namespace
