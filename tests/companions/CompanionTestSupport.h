// Helpers shared by the in-process companion tests: a companion that counts its
// instances, creators that log their calls, scoped registration of a set of
// creators, and ownership of manipulators made with make().
//
// Everything here runs on the test's main thread. A test must leave the
// registry as it found it (empty), which the scoped registrations guarantee.
#pragma once

#include "HostObjects.h"
#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/Object.h"
#include "Ks/RefCounted.h"
#include "Ku/ScCompanionBase.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

using Factory = CompanionClassFactoryForSoftSelectRadiusManipulator;
using Creator = Factory::Creator;
using CompanionRef = Ks::StrongRefCreator<Ku::ScCompanionBase>;

// A companion that knows which creator made it and how many of its kind live.
class CountedCompanion final : public Ku::ScCompanionBase {
public:
    explicit CountedCompanion(int tag) : m_tag(tag) { ++s_alive; }
    ~CountedCompanion() override { --s_alive; }

    int tag() const noexcept { return m_tag; }
    std::string description() const override
    {
        return "counted companion " + std::to_string(m_tag);
    }
    static int alive() noexcept { return s_alive; }

private:
    int m_tag;
    static inline int s_alive = 0;
};

// The tag of the counted companion behind `reference`, or -1 for anything else.
inline int tagOf(const Ks::StrongRefBase& reference)
{
    const auto* companion = dynamic_cast<const CountedCompanion*>(reference.get(false));
    return companion != nullptr ? companion->tag() : -1;
}

// Every call of a logging creator, in order: which creator, and for whom.
struct CreatorLog {
    std::vector<int> tags;
    std::vector<SoftSelectRadiusManipulator*> manipulators;

    void record(int tag, SoftSelectRadiusManipulator* manipulator)
    {
        tags.push_back(tag);
        manipulators.push_back(manipulator);
    }
};

enum class Behaviour {
    makesCompanion, // returns a new CountedCompanion carrying the creator's tag
    returnsEmpty,   // returns an empty reference
    isEmpty,        // holds no callable at all
    throws,         // raises std::runtime_error
};

inline Creator loggingCreator(CreatorLog& log, Behaviour behaviour, int tag)
{
    switch (behaviour) {
    case Behaviour::makesCompanion:
        return [&log, tag](SoftSelectRadiusManipulator* manipulator) {
            log.record(tag, manipulator);
            return CompanionRef::create<CountedCompanion>(tag);
        };
    case Behaviour::returnsEmpty:
        return [&log, tag](SoftSelectRadiusManipulator* manipulator) {
            log.record(tag, manipulator);
            return CompanionRef();
        };
    case Behaviour::isEmpty:
        return Creator();
    case Behaviour::throws:
        return [&log, tag](SoftSelectRadiusManipulator* manipulator) -> CompanionRef {
            log.record(tag, manipulator);
            throw std::runtime_error("creator failed");
        };
    }
    throw std::invalid_argument("unknown creator behaviour");
}

// Registers creators for the life of the object and removes them again, so the
// registry is left as it was found.
class ScopedCreators {
public:
    ScopedCreators() = default;
    // One creator per behaviour, tagged 1, 2, 3, ... in list order.
    ScopedCreators(CreatorLog& log, const std::vector<Behaviour>& behaviours)
    {
        int tag = 0;
        for (Behaviour behaviour : behaviours)
            add(loggingCreator(log, behaviour, ++tag));
    }

    void add(Creator creator)
    {
        m_registrations.push_back(
            std::make_unique<CompanionCreatorRegistration>(std::move(creator)));
    }
    void clear() { m_registrations.clear(); }

private:
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> m_registrations;
};

using ManipulatorPtr = OwnedObject<SoftSelectRadiusManipulator>;

} // namespace KaVudadiVIvizavIR::testing
