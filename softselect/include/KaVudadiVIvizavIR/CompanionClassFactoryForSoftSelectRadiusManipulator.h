// The process-wide registry of companion creators for soft-select radius
// manipulators.
//
// A creator is given a newly built manipulator and returns a reference to a new
// companion, or an empty reference. When the host runs a manipulator's
// companion-creation callback, every creator registered here is called, on a
// fresh copy, in list order, and each companion returned is kept in the
// manipulator's companion list.
//
// This module adds no creator itself. Another module adds one with
// CompanionCreatorRegistration (see CompanionCreatorRegistration.h), which
// removes it again when that module unloads.
//
// get() may be called from any thread; the creator list itself is not locked
// and must only be changed on the host's UI thread, where companions are made.
#pragma once

#include "KaVudadiVIvizavIR/Export.h"
#include "Ks/RefCounted.h"
#include "Ku/ScCompanionBase.h"

#include <functional>
#include <vector>

namespace KaVudadiVIvizavIR {

class SoftSelectRadiusManipulator;
class CompanionCreatorRegistration;

class KAVUDADIVIVIZAVIR_API CompanionClassFactoryForSoftSelectRadiusManipulator {
public:
    using Creator =
        std::function<Ks::StrongRefCreator<Ku::ScCompanionBase>(SoftSelectRadiusManipulator*)>;
    using CreatorList = std::vector<Creator>;

    // The registry, created on the first call; every call returns the same
    // address. Must not be called after the module's teardown began.
    static CompanionClassFactoryForSoftSelectRadiusManipulator* get();

    // A copy of every creator, in order; changing it leaves the registry as it is.
    CreatorList getCreators() const;

    CompanionClassFactoryForSoftSelectRadiusManipulator(
        const CompanionClassFactoryForSoftSelectRadiusManipulator& other);
    CompanionClassFactoryForSoftSelectRadiusManipulator(
        CompanionClassFactoryForSoftSelectRadiusManipulator&& other) noexcept;
    // Replaces this list with a copy of the other's, in order. If copying a
    // creator throws, this list is left exactly as it was.
    CompanionClassFactoryForSoftSelectRadiusManipulator&
    operator=(const CompanionClassFactoryForSoftSelectRadiusManipulator& other);
    CompanionClassFactoryForSoftSelectRadiusManipulator&
    operator=(CompanionClassFactoryForSoftSelectRadiusManipulator&& other) noexcept;
    ~CompanionClassFactoryForSoftSelectRadiusManipulator();

private:
    CompanionClassFactoryForSoftSelectRadiusManipulator();
    static CompanionClassFactoryForSoftSelectRadiusManipulator* _get();

    // Appends and removes creators from the client module's own code.
    friend class CompanionCreatorRegistration;

    CreatorList m_creators;
};

} // namespace KaVudadiVIvizavIR
