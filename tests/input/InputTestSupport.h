// Helpers shared by the soft-select radius input and manipulator tests: reading
// the host journal as comparable records, owning manipulators the way the host
// does, and small derived manipulators that open up protected entry points.
#pragma once

#include "HostObjects.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/Journal.h"
#include "Ku/Command.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/LinearManipulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

// ---- the journal as records -------------------------------------------------

// One journal event, reduced to what the tests compare.
struct Recorded {
    std::string kind;
    const void* subject = nullptr;
    const void* peer = nullptr;
    double number = 0.0;

    bool operator==(const Recorded&) const = default;
};

inline void PrintTo(const Recorded& r, std::ostream* out)
{
    *out << r.kind << "(subject " << r.subject << ", peer " << r.peer << ", " << r.number << ")";
}

// The events of the given kinds recorded so far, oldest first.
inline std::vector<Recorded> recorded(std::initializer_list<const char*> kinds)
{
    std::vector<Recorded> result;
    for (const Ks::JournalEvent& event : Ks::Journal::events())
        for (const char* kind : kinds)
            if (event.kind == kind)
                result.push_back(Recorded{event.kind, event.subject, event.peer, event.number});
    return result;
}

// The kinds the tests in this folder watch.
inline std::vector<Recorded> hostCalls()
{
    return recorded({"distance", "value", "subscribe", "unsubscribe", "postCreation", "placement"});
}

// Journal subjects are the host base the event was recorded by, so convert to
// that base before comparing addresses.
inline const void* site(const SoftSelectRadiusManipulator* m)
{
    return static_cast<const Ku::CommandInputEventSite*>(m);
}
inline const void* input(const Ku::CommandInputBase* i) { return i; }

inline Recorded distanceCall(const Ku::LinearManipulator* m, double d)
{
    return {"distance", m, nullptr, d};
}
inline Recorded valueCall(const Ku::CommandInputBase* i, double v)
{
    return {"value", input(i), nullptr, v};
}
inline Recorded subscribeCall(const SoftSelectRadiusManipulator* m, const Ku::CommandInputBase* i)
{
    return {"subscribe", site(m), input(i), 0.0};
}
inline Recorded unsubscribeCall(const SoftSelectRadiusManipulator* m, const Ku::CommandInputBase* i)
{
    return {"unsubscribe", site(m), input(i), 0.0};
}
inline Recorded postCreationCall(const Ku::Manipulator* m) { return {"postCreation", m, nullptr}; }
inline Recorded postCreationCall(const Ku::CommandInputBase* i)
{
    return {"postCreation", input(i), nullptr};
}
inline Recorded placementCall(const Ku::Manipulator* m, const void* data)
{
    return {"placement", m, data};
}

inline std::size_t subscriptions(const SoftSelectRadiusManipulator* m,
                                 const Ku::CommandInputBase* i)
{
    return Ku::CommandInputEventSource::get()->subscriptionCount(m, i);
}

// Names a parameterised case after its table row's `name`.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

// Failure messages show a table row by its name rather than as raw bytes.
template <class Case>
requires requires(const Case& row) { std::string(row.name); }
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// ---- ownership ----------------------------------------------------------------

using OwnedManipulator = OwnedObject<SoftSelectRadiusManipulator>;

// A caller's manipulator list that deletes what ends up in it.
struct ManipulatorList {
    std::vector<Ku::Manipulator*> list;
    ManipulatorList() = default;
    ManipulatorList(const ManipulatorList&) = delete;
    ManipulatorList& operator=(const ManipulatorList&) = delete;
    ~ManipulatorList()
    {
        for (Ku::Manipulator* m : list)
            DeleteThroughObject()(m);
    }
};

inline SoftSelectRadiusCommandInput* makeInput(Ku::CommandInputSet& set)
{
    return SoftSelectRadiusCommandInput::make(&set, 2, nullptr, nullptr, true, nullptr);
}

// ---- derived manipulators -----------------------------------------------------

// Reaches the protected constructors and handlers, as a client module's own
// manipulator class would.
class ExposedManipulator : public SoftSelectRadiusManipulator {
public:
    ExposedManipulator(Ku::InteractiveCommandBase* command, int a, int b)
        : SoftSelectRadiusManipulator(command, a, b)
    {}
    ~ExposedManipulator() override = default;

    using SoftSelectRadiusManipulator::onChanged;
    using SoftSelectRadiusManipulator::onCommandInputEvent;
    using SoftSelectRadiusManipulator::onFetchedPlacementData;
};

// A handle that snaps to whole units: what it stores differs from what it was
// asked to store, so only a read-back shows the real distance.
class SnappingManipulator : public ExposedManipulator {
public:
    using ExposedManipulator::distance;
    using ExposedManipulator::ExposedManipulator;

    void distance(double d) override
    {
        requested.push_back(d);
        Ku::LinearManipulator::distance(std::round(d));
    }

    std::vector<double> requested;
};

} // namespace KaVudadiVIvizavIR::testing
