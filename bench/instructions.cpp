// A driver for counting instructions per call under callgrind (see
// callgrind.sh). Each case runs one operation n times in its own function,
// named measure_<case>, so that callgrind can collect exactly that function.
//
// Each case names its floor, an empty case whose loop has the same shape. The
// floor of a query is an empty virtual call of the query's shape into another
// library; of get() and the accessors, an empty call into another library
// through the PLT. The floors themselves stand on loops that make no call at
// all. So a case has two counts: beyond its floor (what the operation costs
// more than the empty call a caller cannot avoid), and whole (the call itself
// included, over the loop alone).
//
//   kavudadi_instructions --list        prints each case and its floor
//   kavudadi_instructions CASE [n]      runs one case (n defaults to 1000000)
//   kavudadi_instructions all [n]       runs every case
//
// Beside them, growth cases (companion creation by number of creators, typed
// values and drags by number of subscribed manipulators, and the input's
// createManipulators with the destruction) run fewer iterations,
// are read as they are, and also report the heap allocations per operation.
// The unsubscribe cases end the subscriptions of 1,000 to 100,000 sites to one
// input one by one, in an order scattered over the whole list: their
// iterations are the number of sites, whatever n is.
//
// Every case checks its answer once first; a wrong answer exits with status 1.
// Each case run prints "ran CASE ITERATIONS"; a growth case also prints
// "allocs CASE ALLOCATIONS-PER-OPERATION".
#include "AllocationCount.h"
#include "Baselines.h"
#include "Scene.h"

#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/LinearManipulator.h"
#include "Ku/UsesManipulator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
using KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
using KaVudadiVIvizavIR::bench::LargeCreator;
using KaVudadiVIvizavIR::bench::makeBenchCompanion;
using KaVudadiVIvizavIR::bench::Scene;

// Keeps each measured function whole and under its own name: no inlining, and
// on g++ no cloning or specialisation that would rename it.
#if defined(__clang__)
#define MEASURED __attribute__((noinline))
#else
#define MEASURED __attribute__((noipa))
#endif

namespace {

// Makes the optimiser forget the value, so nothing is hoisted out of a loop.
template <class T>
inline T opaque(T value)
{
    asm volatile("" : "+r"(value));
    return value;
}

// Makes the optimiser keep the computation of the value.
template <class T>
inline void keep(T value)
{
    asm volatile("" : : "r"(value));
}

std::atomic<long> lockedCounter{0};

// Holds one locked instruction: the control case that shows the count of
// locked instructions ("Ge" in callgrind) does see them.
MEASURED long lockedIncrement() { return lockedCounter.fetch_add(1); }

} // namespace

// C names, so that callgrind's --toggle-collect can name each one exactly.
extern "C" {

// The loops alone, with the operands made opaque as in the cases, no call.
MEASURED void measure_loop_two(const void* object, const void* id, long n)
{
    for (long i = 0; i < n; ++i) {
        keep(opaque(object));
        keep(opaque(id));
    }
}

MEASURED void measure_loop_one(const void* object, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object));
}

MEASURED void measure_loop_none(long n)
{
    for (long i = 0; i < n; ++i)
        keep(i);
}

// The floors: empty calls into another library.
MEASURED void measure_empty_virtual(const KaVudadiVIvizavIR::bench::EmptyQuery* object,
                                    const void* id, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object)->queryInterface(opaque(id)));
}

MEASURED void measure_empty_plt_two(const void* object, const void* id, long n)
{
    for (long i = 0; i < n; ++i)
        keep(KaVudadiVIvizavIR::bench::doNothing(opaque(object), opaque(id)));
}

MEASURED void measure_empty_plt_none(long n)
{
    for (long i = 0; i < n; ++i)
        keep(KaVudadiVIvizavIR::bench::doNothingWithNone());
}

MEASURED void measure_query(const Ks::Object* object, Ks::InterfaceId id, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object)->queryInterface(opaque(id)));
}

MEASURED void measure_query_as_uses_manipulator(const Ku::UsesManipulator* part, Ks::InterfaceId id,
                                                long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(part)->queryInterface(opaque(id)));
}

MEASURED void measure_same_or_derived(const Ks::Object* object, Ks::InterfaceId id, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object)->isSameOrDerivedFrom(opaque(id)));
}

MEASURED void measure_dynamic_cast_to_input(Ks::Object* object, long n)
{
    for (long i = 0; i < n; ++i)
        keep(dynamic_cast<SoftSelectRadiusCommandInput*>(opaque(object)));
}

MEASURED void measure_dynamic_cast_to_manipulator(Ks::Object* object, long n)
{
    for (long i = 0; i < n; ++i)
        keep(dynamic_cast<SoftSelectRadiusManipulator*>(opaque(object)));
}

MEASURED void measure_dynamic_cast_to_real_value_input(Ks::Object* object, long n)
{
    for (long i = 0; i < n; ++i)
        keep(dynamic_cast<Ku::RealValueCommandInput*>(opaque(object)));
}

MEASURED void measure_cross_cast(Ku::UsesManipulator* part, long n)
{
    for (long i = 0; i < n; ++i)
        keep(dynamic_cast<Ku::IInputToJSON*>(opaque(part)));
}

MEASURED void measure_com_table(const KaVudadiVIvizavIR::bench::ComStyleObject* object,
                                const KaVudadiVIvizavIR::bench::Guid* id, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object)->queryInterface(*opaque(id)));
}

MEASURED void measure_typeid_is_input(const Ks::Object* object, long n)
{
    for (long i = 0; i < n; ++i) {
        const Ks::Object* operand = opaque(object);
        keep(typeid(*operand) == typeid(SoftSelectRadiusCommandInput));
    }
}

MEASURED void measure_typeid_is_manipulator(const Ks::Object* object, long n)
{
    for (long i = 0; i < n; ++i) {
        const Ks::Object* operand = opaque(object);
        keep(typeid(*operand) == typeid(SoftSelectRadiusManipulator));
    }
}

MEASURED void measure_kind_field(const KaVudadiVIvizavIR::bench::KindTagged* object, long n)
{
    for (long i = 0; i < n; ++i)
        keep(opaque(object)->kind == 3);
}

MEASURED void measure_get_registry(long n)
{
    for (long i = 0; i < n; ++i)
        keep(KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator::get());
}

MEASURED void measure_get_function_local_static(long n)
{
    for (long i = 0; i < n; ++i)
        keep(KaVudadiVIvizavIR::bench::plainStaticAccessor());
}

MEASURED void measure_get_global_pointer(long n)
{
    for (long i = 0; i < n; ++i)
        keep(KaVudadiVIvizavIR::bench::plainGlobalPointer());
}

MEASURED void measure_companion_creation(Ku::InteractiveCommandBase* command, long n)
{
    for (long i = 0; i < n; ++i) {
        SoftSelectRadiusManipulator* made = SoftSelectRadiusManipulator::make(command, 0, 350);
        made->runDeferredCallbacks();
        delete static_cast<Ks::Object*>(made);
    }
}

MEASURED void measure_typed_value(Ku::RealValueCommandInput* input, const std::string* texts,
                                  long n)
{
    for (long i = 0; i < n; ++i)
        input->valueFromText(texts[i & 1]);
}

MEASURED void measure_drag(Ku::LinearManipulator* manipulator, long n)
{
    for (long i = 0; i < n; ++i)
        manipulator->dragTo((i & 1) != 0 ? 500.0 : 120.0);
}

MEASURED void measure_create_manipulators(Ku::UsesManipulator* input,
                                          std::vector<Ku::Manipulator*>* list, long n)
{
    for (long i = 0; i < n; ++i) {
        input->requestManipulators(*list);
        Ks::Object* made = list->back();
        list->clear();
        delete made;
    }
}

MEASURED void measure_unsubscribe(Ku::CommandInputEventSource* source,
                                  Ku::CommandInputEventSite* const* sites,
                                  Ku::CommandInputBase* input, long n)
{
    for (long i = 0; i < n; ++i)
        source->unsubscribe(sites[i], input);
}

MEASURED void measure_locked_increment(long n)
{
    for (long i = 0; i < n; ++i)
        keep(lockedIncrement());
}

} // extern "C"

namespace {

struct Case {
    const char* name;
    // The function callgrind collects, and the case it stands on: its floor,
    // or for a floor its loop; null for a loop.
    const char* function;
    const char* floor;
    // Checks the answer once; returns false when it is wrong.
    bool (*check)(const Scene&);
    void (*run)(const Scene&, long n);
};

const void* whole(const SoftSelectRadiusCommandInput* input) { return input; }
const void* whole(const SoftSelectRadiusManipulator* manipulator) { return manipulator; }

namespace baselines = KaVudadiVIvizavIR::bench;

const baselines::EmptyQuery* emptyQuery()
{
    static const std::unique_ptr<baselines::EmptyQuery> object(baselines::makeEmptyQuery());
    return object.get();
}
const baselines::ComStyleObject* comStyleObject()
{
    static const std::unique_ptr<baselines::ComStyleObject> object(baselines::makeComStyleObject());
    return object.get();
}
const baselines::KindTagged* kindTagged()
{
    static const std::unique_ptr<baselines::KindTagged> object(baselines::makeKindTagged(3));
    return object.get();
}

bool always(const Scene&) { return true; }

const Case cases[] = {
    {"loop_two", "measure_loop_two", nullptr, &always,
     [](const Scene& s, long n) { measure_loop_two(s.inputObject, s.inputOwn, n); }},
    {"loop_one", "measure_loop_one", nullptr, &always,
     [](const Scene& s, long n) { measure_loop_one(s.inputObject, n); }},
    {"loop_none", "measure_loop_none", nullptr, &always,
     [](const Scene&, long n) { measure_loop_none(n); }},
    {"empty_virtual", "measure_empty_virtual", "loop_two",
     [](const Scene& s) { return emptyQuery()->queryInterface(s.inputOwn) == nullptr; },
     [](const Scene& s, long n) { measure_empty_virtual(emptyQuery(), s.inputOwn, n); }},
    {"empty_plt_two", "measure_empty_plt_two", "loop_two", &always,
     [](const Scene& s, long n) { measure_empty_plt_two(s.inputObject, s.inputOwn, n); }},
    {"empty_plt_none", "measure_empty_plt_none", "loop_none", &always,
     [](const Scene&, long n) { measure_empty_plt_none(n); }},

    {"query_own_input", "measure_query", "empty_virtual",
     [](const Scene& s) { return s.inputObject->queryInterface(s.inputOwn) == whole(s.input); },
     [](const Scene& s, long n) { measure_query(s.inputObject, s.inputOwn, n); }},
    {"query_parent_input", "measure_query", "empty_virtual",
     [](const Scene& s) { return s.inputObject->queryInterface(s.inputParent) == whole(s.input); },
     [](const Scene& s, long n) { measure_query(s.inputObject, s.inputParent, n); }},
    {"query_unknown_input", "measure_query", "empty_virtual",
     [](const Scene& s) { return s.inputObject->queryInterface(s.unknown) == nullptr; },
     [](const Scene& s, long n) { measure_query(s.inputObject, s.unknown, n); }},
    {"query_own_input_as_uses_manipulator", "measure_query_as_uses_manipulator", "empty_virtual",
     [](const Scene& s) {
         return s.inputUsesManipulator->queryInterface(s.inputOwn) == whole(s.input);
     },
     [](const Scene& s, long n) {
         measure_query_as_uses_manipulator(s.inputUsesManipulator, s.inputOwn, n);
     }},
    {"query_own_manipulator", "measure_query", "empty_virtual",
     [](const Scene& s) {
         return s.manipulatorObject->queryInterface(s.manipulatorOwn) == whole(s.manipulator);
     },
     [](const Scene& s, long n) { measure_query(s.manipulatorObject, s.manipulatorOwn, n); }},
    {"query_parent_manipulator", "measure_query", "empty_virtual",
     [](const Scene& s) {
         return s.manipulatorObject->queryInterface(s.manipulatorParent) == whole(s.manipulator);
     },
     [](const Scene& s, long n) { measure_query(s.manipulatorObject, s.manipulatorParent, n); }},
    {"query_unknown_manipulator", "measure_query", "empty_virtual",
     [](const Scene& s) { return s.manipulatorObject->queryInterface(s.unknown) == nullptr; },
     [](const Scene& s, long n) { measure_query(s.manipulatorObject, s.unknown, n); }},

    {"same_or_derived_front_input", "measure_same_or_derived", "empty_virtual",
     [](const Scene& s) {
         return s.inputObject->isSameOrDerivedFrom(s.inputOwn) == whole(s.input);
     },
     [](const Scene& s, long n) { measure_same_or_derived(s.inputObject, s.inputOwn, n); }},
    {"same_or_derived_end_input", "measure_same_or_derived", "empty_virtual",
     [](const Scene& s) { return s.inputObject->isSameOrDerivedFrom(s.root) == whole(s.input); },
     [](const Scene& s, long n) { measure_same_or_derived(s.inputObject, s.root, n); }},
    {"same_or_derived_miss_input", "measure_same_or_derived", "empty_virtual",
     [](const Scene& s) { return s.inputObject->isSameOrDerivedFrom(s.unknown) == nullptr; },
     [](const Scene& s, long n) { measure_same_or_derived(s.inputObject, s.unknown, n); }},

    {"dynamic_cast_exact_input", "measure_dynamic_cast_to_input", "empty_plt_two",
     [](const Scene& s) {
         return dynamic_cast<SoftSelectRadiusCommandInput*>(s.inputObject) == s.input;
     },
     [](const Scene& s, long n) { measure_dynamic_cast_to_input(s.inputObject, n); }},
    {"dynamic_cast_intermediate_input", "measure_dynamic_cast_to_real_value_input", "empty_plt_two",
     [](const Scene& s) {
         return dynamic_cast<Ku::RealValueCommandInput*>(s.inputObject) == s.input;
     },
     [](const Scene& s, long n) { measure_dynamic_cast_to_real_value_input(s.inputObject, n); }},
    {"dynamic_cast_miss_input", "measure_dynamic_cast_to_manipulator", "empty_plt_two",
     [](const Scene& s) {
         return dynamic_cast<SoftSelectRadiusManipulator*>(s.inputObject) == nullptr;
     },
     [](const Scene& s, long n) { measure_dynamic_cast_to_manipulator(s.inputObject, n); }},
    {"dynamic_cast_exact_manipulator", "measure_dynamic_cast_to_manipulator", "empty_plt_two",
     [](const Scene& s) {
         return dynamic_cast<SoftSelectRadiusManipulator*>(s.manipulatorObject) == s.manipulator;
     },
     [](const Scene& s, long n) { measure_dynamic_cast_to_manipulator(s.manipulatorObject, n); }},
    {"cross_cast_input", "measure_cross_cast", "empty_plt_two",
     [](const Scene& s) {
         return dynamic_cast<Ku::IInputToJSON*>(s.inputUsesManipulator) ==
                static_cast<Ku::IInputToJSON*>(s.input);
     },
     [](const Scene& s, long n) { measure_cross_cast(s.inputUsesManipulator, n); }},

    {"com_table_own", "measure_com_table", "empty_virtual",
     [](const Scene&) {
         return comStyleObject()->queryInterface(baselines::comStyleOwnId()) != nullptr;
     },
     [](const Scene&, long n) {
         measure_com_table(comStyleObject(), &baselines::comStyleOwnId(), n);
     }},
    {"com_table_last", "measure_com_table", "empty_virtual",
     [](const Scene&) {
         return comStyleObject()->queryInterface(baselines::comStyleLastId()) != nullptr;
     },
     [](const Scene&, long n) {
         measure_com_table(comStyleObject(), &baselines::comStyleLastId(), n);
     }},
    {"com_table_unknown", "measure_com_table", "empty_virtual",
     [](const Scene&) {
         return comStyleObject()->queryInterface(baselines::comStyleUnknownId()) == nullptr;
     },
     [](const Scene&, long n) {
         measure_com_table(comStyleObject(), &baselines::comStyleUnknownId(), n);
     }},
    {"typeid_hit_input", "measure_typeid_is_input", "loop_one",
     [](const Scene& s) { return typeid(*s.inputObject) == typeid(SoftSelectRadiusCommandInput); },
     [](const Scene& s, long n) { measure_typeid_is_input(s.inputObject, n); }},
    {"typeid_miss_input", "measure_typeid_is_manipulator", "loop_one",
     [](const Scene& s) { return typeid(*s.inputObject) != typeid(SoftSelectRadiusManipulator); },
     [](const Scene& s, long n) { measure_typeid_is_manipulator(s.inputObject, n); }},
    {"kind_field", "measure_kind_field", "loop_one",
     [](const Scene&) { return kindTagged()->kind == 3; },
     [](const Scene&, long n) { measure_kind_field(kindTagged(), n); }},

    {"get_registry", "measure_get_registry", "empty_plt_none",
     [](const Scene&) {
         return KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator::get() !=
                nullptr;
     },
     [](const Scene&, long n) { measure_get_registry(n); }},
    {"get_function_local_static", "measure_get_function_local_static", "empty_plt_none",
     [](const Scene&) { return KaVudadiVIvizavIR::bench::plainStaticAccessor() != nullptr; },
     [](const Scene&, long n) { measure_get_function_local_static(n); }},
    {"get_global_pointer", "measure_get_global_pointer", "empty_plt_none",
     [](const Scene&) { return KaVudadiVIvizavIR::bench::plainGlobalPointer() != nullptr; },
     [](const Scene&, long n) { measure_get_global_pointer(n); }},

    {"control_locked_increment", "measure_locked_increment", "empty_plt_none",
     [](const Scene&) { return lockedIncrement() + 1 == lockedIncrement(); },
     [](const Scene&, long n) { measure_locked_increment(n); }},
};

// ---- growth with a count ------------------------------------------------------

// Allocations per iteration of `measure`, which runs `iterations` operations.
template <class Measure>
double allocationsPerOperation(long iterations, Measure measure)
{
    const std::size_t before = KaVudadiVIvizavIR::bench::allocationCount();
    measure();
    return static_cast<double>(KaVudadiVIvizavIR::bench::allocationCount() - before) /
           static_cast<double>(iterations);
}

template <bool large>
bool runCompanionCreation(const Scene& scene, int creators, long iterations, double& allocations)
{
    using KaVudadiVIvizavIR::CompanionCreatorRegistration;
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> registrations;
    for (int i = 0; i < creators; ++i) {
        if constexpr (large)
            registrations.push_back(std::make_unique<CompanionCreatorRegistration>(
                LargeCreator{{&scene, &registrations, nullptr}}));
        else
            registrations.push_back(
                std::make_unique<CompanionCreatorRegistration>(&makeBenchCompanion));
    }
    SoftSelectRadiusManipulator* probe =
        SoftSelectRadiusManipulator::make(scene.command.get(), 0, 350);
    probe->runDeferredCallbacks();
    const bool allMade = probe->companions().size() == static_cast<std::size_t>(creators);
    delete static_cast<Ks::Object*>(probe);
    if (allMade)
        allocations = allocationsPerOperation(
            iterations, [&] { measure_companion_creation(scene.command.get(), iterations); });
    return allMade;
}

// `count` manipulators bound to the scene's input, the scene's own first.
class Subscribers {
public:
    Subscribers(const Scene& scene, int count)
    {
        for (int i = 1; i < count; ++i) {
            m_extra.push_back(SoftSelectRadiusManipulator::make(scene.command.get(), 0, 350));
            m_extra.back()->commandInput(scene.input);
        }
    }
    ~Subscribers()
    {
        for (SoftSelectRadiusManipulator* manipulator : m_extra)
            delete static_cast<Ks::Object*>(manipulator);
    }
    Subscribers(const Subscribers&) = delete;
    Subscribers& operator=(const Subscribers&) = delete;

    bool allAt(double distance) const
    {
        for (const SoftSelectRadiusManipulator* manipulator : m_extra)
            if (manipulator->distance() != distance)
                return false;
        return true;
    }

private:
    std::vector<SoftSelectRadiusManipulator*> m_extra;
};

bool runTypedValue(const Scene& scene, int subscribers, long iterations, double& allocations)
{
    const Subscribers bound(scene, subscribers);
    const std::string texts[2] = {"120.5", "240.25"};
    scene.input->valueFromText(texts[1]);
    if (!bound.allAt(240.25) || scene.manipulator->distance() != 240.25)
        return false;
    allocations = allocationsPerOperation(
        iterations, [&] { measure_typed_value(scene.input, texts, iterations); });
    return true;
}

bool runDrag(const Scene& scene, int subscribers, long iterations, double& allocations)
{
    const Subscribers bound(scene, subscribers);
    scene.manipulator->dragTo(500.0);
    if (!bound.allAt(350.0) || scene.input->value() != 350.0)
        return false;
    allocations =
        allocationsPerOperation(iterations, [&] { measure_drag(scene.manipulator, iterations); });
    return true;
}

// The input's manipulators made (one, bound to the input, so it subscribes to
// it beside the scene's own) and destroyed.
bool runCreateManipulators(const Scene& scene, int, long iterations, double& allocations)
{
    std::vector<Ku::Manipulator*> list;
    scene.inputUsesManipulator->requestManipulators(list);
    if (list.size() != 1)
        return false;
    delete static_cast<Ks::Object*>(list.back());
    list.clear();
    allocations = allocationsPerOperation(iterations, [&] {
        measure_create_manipulators(scene.inputUsesManipulator, &list, iterations);
    });
    return true;
}

// A site that only subscribes.
class BenchSite final : public Ku::CommandInputEventSite {};

bool runUnsubscribe(const Scene& scene, int count, long iterations, double& allocations)
{
    Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
    std::vector<std::unique_ptr<BenchSite>> owned;
    std::vector<Ku::CommandInputEventSite*> sites;
    for (int i = 0; i < count; ++i) {
        owned.push_back(std::make_unique<BenchSite>());
        sites.push_back(owned.back().get());
        source->subscribe(sites.back(), scene.input);
    }
    // Neither oldest nor newest first: a step prime to the count visits every
    // site once, all over the list, so no end of it is favoured.
    std::vector<Ku::CommandInputEventSite*> order;
    for (long i = 0; i < count; ++i)
        order.push_back(sites[static_cast<std::size_t>(i * 7919 % count)]);
    // The scene's manipulator stays subscribed throughout.
    const std::size_t before = source->subscribers(scene.input).size();
    allocations = allocationsPerOperation(
        iterations, [&] { measure_unsubscribe(source, order.data(), scene.input, iterations); });
    const std::vector<Ku::CommandInputEventSite*> left = source->subscribers(scene.input);
    return before == static_cast<std::size_t>(count) + 1 && left.size() == 1 &&
           left.front() == static_cast<Ku::CommandInputEventSite*>(scene.manipulator) &&
           !source->subscribed(sites.front(), scene.input);
}

struct GrowthCase {
    const char* name;
    const char* function;
    int count;
    // Runs this many times fewer iterations than the other cases; 0: as many
    // iterations as the count.
    long divisor;
    // Also gives the allocations per operation.
    bool (*run)(const Scene&, int count, long iterations, double& allocations);
};

const GrowthCase growthCases[] = {
    {"companions_0", "measure_companion_creation", 0, 100, &runCompanionCreation<false>},
    {"companions_1", "measure_companion_creation", 1, 100, &runCompanionCreation<false>},
    {"companions_4", "measure_companion_creation", 4, 100, &runCompanionCreation<false>},
    {"companions_16", "measure_companion_creation", 16, 1000, &runCompanionCreation<false>},
    {"companions_64", "measure_companion_creation", 64, 1000, &runCompanionCreation<false>},
    {"large_companions_64", "measure_companion_creation", 64, 1000, &runCompanionCreation<true>},
    {"typed_1", "measure_typed_value", 1, 100, &runTypedValue},
    {"typed_10", "measure_typed_value", 10, 100, &runTypedValue},
    {"typed_100", "measure_typed_value", 100, 1000, &runTypedValue},
    {"typed_1000", "measure_typed_value", 1000, 10000, &runTypedValue},
    {"drag_1", "measure_drag", 1, 100, &runDrag},
    {"drag_10", "measure_drag", 10, 100, &runDrag},
    {"drag_100", "measure_drag", 100, 1000, &runDrag},
    {"drag_1000", "measure_drag", 1000, 10000, &runDrag},
    {"create_manipulators_1", "measure_create_manipulators", 1, 100, &runCreateManipulators},
    {"unsubscribe_1000", "measure_unsubscribe", 1000, 0, &runUnsubscribe},
    {"unsubscribe_10000", "measure_unsubscribe", 10000, 0, &runUnsubscribe},
    {"unsubscribe_100000", "measure_unsubscribe", 100000, 0, &runUnsubscribe},
};

int usage()
{
    std::fprintf(stderr, "usage: kavudadi_instructions --list | CASE [n] | all [n]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return usage();
    const std::string which = argv[1];
    if (which == "--list") {
        for (const Case& c : cases)
            std::printf("%s %s %s\n", c.name, c.function, c.floor ? c.floor : "-");
        for (const GrowthCase& c : growthCases)
            std::printf("%s %s growth\n", c.name, c.function);
        return 0;
    }
    long n = 1000000;
    if (argc == 3) {
        char* end = nullptr;
        n = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || n <= 0) {
            std::fprintf(stderr, "kavudadi_instructions: n must be a positive integer, not '%s'\n",
                         argv[2]);
            return 2;
        }
    }

    try {
        const Scene scene;
        bool found = false;
        for (const Case& c : cases) {
            if (which != "all" && which != c.name)
                continue;
            found = true;
            if (!c.check(scene)) {
                std::fprintf(stderr, "kavudadi_instructions: %s answered wrongly\n", c.name);
                return 1;
            }
            c.run(scene, n);
            std::printf("ran %s %ld\n", c.name, n);
        }
        for (const GrowthCase& c : growthCases) {
            if (which != "all" && which != c.name)
                continue;
            found = true;
            const long iterations =
                c.divisor == 0 ? c.count : (n / c.divisor > 0 ? n / c.divisor : 1);
            double allocations = 0;
            if (!c.run(scene, c.count, iterations, allocations)) {
                std::fprintf(stderr, "kavudadi_instructions: %s answered wrongly\n", c.name);
                return 1;
            }
            std::printf("ran %s %ld\nallocs %s %.4f\n", c.name, iterations, c.name, allocations);
        }
        if (!found) {
            std::fprintf(stderr, "kavudadi_instructions: no case named '%s'\n", which.c_str());
            return usage();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavudadi_instructions: %s\n", error.what());
        return 1;
    }
    return 0;
}
