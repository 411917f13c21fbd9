// The benchmark suite: the module's identity operations beside dynamic_cast,
// the registry's accessor beside plain ones, making manipulators, companion
// creation by number of creators, and drag and value delivery by number of
// subscribed manipulators. Every case also reports its heap allocations per
// operation ("allocs/op").
//
// Each case checks its answer once before it is timed; a wrong answer fails
// the run (exit status 1), so the smoke test catches a broken case.
#include "AllocationCount.h"
#include "Baselines.h"
#include "Scene.h"

#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "Ku/CommandInputBase.h"
#include "Ku/LinearManipulator.h"
#include "Ku/UsesManipulator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace KaVudadiVIvizavIR::bench {
namespace {

// Reports the allocations made between its construction and report() as the
// counter "allocs/op", averaged over the iterations. Construct it after the
// benchmark's set-up, right before the timed loop.
class AllocationMeter {
public:
    // Takes a snapshot of the process-wide count. Whatever was allocated before this point, such
    // as the Scene, registrations and probe objects, drops out when report() subtracts it.
    AllocationMeter() noexcept : m_start(allocationCount()) {}

    void report(benchmark::State& state) const
    {
        // kAvgIterations makes the library divide by the iteration count: 2000 allocations over
        // 1000 iterations are shown as 2. The right side of the assignment is evaluated first, so
        // the entry that counters[] creates for the name is not in the figure.
        state.counters["allocs/op"] = benchmark::Counter(
            static_cast<double>(allocationCount() - m_start), benchmark::Counter::kAvgIterations);
    }

private:
    std::size_t m_start;
};

// Set by check() and read by main() after the run. It is never cleared, so one wrong answer
// decides the exit status whatever the later cases do.
bool anyAnswerWrong = false;

// Marks the case as failed when `good` is false; returns `good`.
bool check(benchmark::State& state, bool good, const char* what)
{
    if (!good) {
        anyAnswerWrong = true;
        // SkipWithError records the error but does not leave the benchmark function. That is why
        // callers return at once when check() gives false; otherwise they would go on to report a
        // meter for a failed case.
        state.SkipWithError(what);
    }
    return good;
}

// A plain upcast with no run-time test. The cases delete manipulators through the returned
// pointer, as Scene does with its own, so they go through the virtual destructor of Ks::Object.
Ks::Object* asObject(SoftSelectRadiusManipulator* manipulator) { return manipulator; }

// ---- identity ----------------------------------------------------------------

// `part` is the object, or one of its bases, the call comes through.
template <class Part>
void measureQueryInterface(benchmark::State& state, const Part* part, Ks::InterfaceId id,
                           const void* expected)
{
    // The comparison is by address. `expected` is the whole object even when `part` is one of its
    // bases, so a query through a base at another address must still give the start of the object.
    // For an unknown identifier it is null.
    if (!check(state, part->queryInterface(id) == expected, "queryInterface answered wrongly"))
        return;
    // Built after the check, so anything the first query allocates is left out of the average.
    AllocationMeter meter;
    for (auto _ : state) {
        // Both operands are re-read every time, so the call cannot be hoisted.
        benchmark::DoNotOptimize(part);
        benchmark::DoNotOptimize(id);
        void* answer = part->queryInterface(id);
        benchmark::DoNotOptimize(answer);
    }
    meter.report(state);
}

// Here `expected` is the address of the To part, which may differ from the address of the whole
// object. Callers get it with a static_cast from the concrete type, or pass null where the cast
// has to fail.
template <class To, class From>
void measureDynamicCast(benchmark::State& state, From* from, const void* expected)
{
    if (!check(state, static_cast<const void*>(dynamic_cast<To*>(from)) == expected,
               "dynamic_cast answered unexpectedly"))
        return;
    AllocationMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        To* answer = dynamic_cast<To*>(from);
        benchmark::DoNotOptimize(answer);
    }
    meter.report(state);
}

// typeid on a dereferenced polymorphic pointer gives the object's dynamic type, and equality holds
// for that exact class only. An object of a class derived from To would count as a miss, unlike
// with dynamic_cast.
template <class To>
void measureTypeid(benchmark::State& state, const Ks::Object* object, bool expected)
{
    if (!check(state, (typeid(*object) == typeid(To)) == expected, "typeid answered wrongly"))
        return;
    AllocationMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object);
        bool answer = typeid(*object) == typeid(To);
        benchmark::DoNotOptimize(answer);
    }
    meter.report(state);
}

void measureIsSameOrDerivedFrom(benchmark::State& state, const Ks::Object* object,
                                Ks::InterfaceId id, const void* expected)
{
    // The answer is a pointer and not a bool: the whole object when the identifier is in its list,
    // null when it is not. The test therefore checks the address as well as the match.
    if (!check(state, object->isSameOrDerivedFrom(id) == expected,
               "isSameOrDerivedFrom answered wrongly"))
        return;
    AllocationMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object);
        benchmark::DoNotOptimize(id);
        void* answer = object->isSameOrDerivedFrom(id);
        benchmark::DoNotOptimize(answer);
    }
    meter.report(state);
}

// Only registers. The lambdas run later, from RunSpecifiedBenchmarks in main(), when this
// function's locals are gone, so they capture what they need by value and build their own Scene.
void registerIdentityCases()
{
    using Input = SoftSelectRadiusCommandInput;
    using Manipulator = SoftSelectRadiusManipulator;
    struct QueryCase {
        const char* name;
        // A pointer to member, because no Scene exists at registration. The case applies it to its
        // own Scene when it runs, so &Scene::inputOwn becomes that scene's inputOwn.
        Ks::InterfaceId Scene::*id;
        // Chooses the expected answer: the address of the concrete object when true, null when
        // false.
        bool answersWholeObject;
    };
    const QueryCase queries[] = {
        {"own", &Scene::inputOwn, true},
        {"parent", &Scene::inputParent, true},
        {"unknown", &Scene::unknown, false},
    };
    // Has to keep the length and order of `queries`, since the loop below walks both arrays with
    // one index.
    const QueryCase manipulatorQueries[] = {
        {"own", &Scene::manipulatorOwn, true},
        {"parent", &Scene::manipulatorParent, true},
        {"unknown", &Scene::unknown, false},
    };
    // Three passes with three registrations each give nine cases. The first pass makes
    // query/own/input, query/own/input-as-UsesManipulator and query/own/manipulator. The bound
    // must follow the array lengths if a row is added.
    for (int i = 0; i < 3; ++i) {
        const QueryCase input = queries[i];
        const QueryCase manipulator = manipulatorQueries[i];
        benchmark::RegisterBenchmark((std::string("query/") + input.name + "/input").c_str(),
                                     [input](benchmark::State& state) {
                                         Scene scene;
                                         measureQueryInterface(
                                             state, scene.inputObject, scene.*input.id,
                                             input.answersWholeObject ? scene.input : nullptr);
                                     });
        benchmark::RegisterBenchmark(
            (std::string("query/") + input.name + "/input-as-UsesManipulator").c_str(),
            [input](benchmark::State& state) {
                Scene scene;
                // The call enters through the UsesManipulator part, yet the expected address is
                // still that of the whole input, so this also covers the adjustment from a base
                // back to the object.
                measureQueryInterface(state, scene.inputUsesManipulator, scene.*input.id,
                                      input.answersWholeObject ? scene.input : nullptr);
            });
        benchmark::RegisterBenchmark(
            (std::string("query/") + manipulator.name + "/manipulator").c_str(),
            [manipulator](benchmark::State& state) {
                Scene scene;
                measureQueryInterface(state, scene.manipulatorObject, scene.*manipulator.id,
                                      manipulator.answersWholeObject ? scene.manipulator : nullptr);
            });
    }

    // The floor under every query: an empty virtual call of the query's shape
    // into another library. Beside it, an empty call through the PLT.
    benchmark::RegisterBenchmark("call/empty-virtual", [](benchmark::State& state) {
        const std::unique_ptr<EmptyQuery> object(makeEmptyQuery());
        const EmptyQuery* part = object.get();
        // Any pointer will do as the identifier, because EmptyQuery ignores its argument. It only
        // gives the call the same shape as a query.
        const void* id = &state;
        AllocationMeter meter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(part);
            benchmark::DoNotOptimize(id);
            void* answer = part->queryInterface(id);
            benchmark::DoNotOptimize(answer);
        }
        meter.report(state);
    });
    benchmark::RegisterBenchmark("call/empty-plt", [](benchmark::State& state) {
        // The scene only supplies realistic arguments. doNothing reads neither of them, and
        // building the scene falls outside the timed loop.
        Scene scene;
        const Ks::Object* object = scene.inputObject;
        Ks::InterfaceId id = scene.inputOwn;
        AllocationMeter meter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(object);
            benchmark::DoNotOptimize(id);
            void* answer = doNothing(object, id);
            benchmark::DoNotOptimize(answer);
        }
        meter.report(state);
    });

    // What else a caller could compare with. A COM-style table, scanned and
    // compared by value, behind the same virtual call.
    struct ComCase {
        const char* name;
        // A function and not a Guid, so the identifier is fetched from the baseline library when
        // the case runs.
        const Guid& (*id)();
        bool hit;
    };
    // The table holds four identifiers and a null end entry, so "own" matches at the first
    // comparison, "last" at the fourth, and "unknown" fails four comparisons before the scan
    // stops. Each ComCase is copied into its lambda because the list is gone once the loop ends.
    for (const ComCase c : {ComCase{"com-table/own", &comStyleOwnId, true},
                            ComCase{"com-table/last", &comStyleLastId, true},
                            ComCase{"com-table/unknown", &comStyleUnknownId, false}}) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) {
            const std::unique_ptr<ComStyleObject> object(makeComStyleObject());
            const ComStyleObject* part = object.get();
            const Guid* id = &c.id();
            // Checks only for hit or miss, not the address, since the caller has no other pointer
            // to compare with.
            if (!check(state, (part->queryInterface(*id) != nullptr) == c.hit,
                       "the COM-style table answered wrongly"))
                return;
            AllocationMeter meter;
            for (auto _ : state) {
                benchmark::DoNotOptimize(part);
                benchmark::DoNotOptimize(id);
                void* answer = part->queryInterface(*id);
                benchmark::DoNotOptimize(answer);
            }
            meter.report(state);
        });
    }
    // typeid equality, inline: a hit compares the names' addresses; a miss
    // falls back to comparing the names' text.
    benchmark::RegisterBenchmark("typeid/hit/input", [](benchmark::State& state) {
        Scene scene;
        measureTypeid<Input>(state, scene.inputObject, true);
    });
    benchmark::RegisterBenchmark("typeid/miss/input", [](benchmark::State& state) {
        Scene scene;
        measureTypeid<Manipulator>(state, scene.inputObject, false);
    });
    // A kind field read inline: no call at all.
    benchmark::RegisterBenchmark("kind-field/input", [](benchmark::State& state) {
        // The 3 given here and the 3 compared in the loop must agree for this to time a hit. The
        // object is made in the other library, so the compiler cannot work out the field's value
        // in advance.
        const std::unique_ptr<KindTagged> object(makeKindTagged(3));
        const KindTagged* tagged = object.get();
        AllocationMeter meter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(tagged);
            bool answer = tagged->kind == 3;
            benchmark::DoNotOptimize(answer);
        }
        meter.report(state);
    });

    benchmark::RegisterBenchmark("dynamic_cast/exact/input", [](benchmark::State& state) {
        Scene scene;
        measureDynamicCast<Input>(state, scene.inputObject, scene.input);
    });
    benchmark::RegisterBenchmark("dynamic_cast/exact/manipulator", [](benchmark::State& state) {
        Scene scene;
        measureDynamicCast<Manipulator>(state, scene.manipulatorObject, scene.manipulator);
    });
    benchmark::RegisterBenchmark("dynamic_cast/intermediate/input", [](benchmark::State& state) {
        Scene scene;
        // The static_cast finds the RealValueCommandInput part from the concrete type,
        // independently of the dynamic_cast being measured.
        measureDynamicCast<Ku::RealValueCommandInput>(
            state, scene.inputObject, static_cast<Ku::RealValueCommandInput*>(scene.input));
    });
    benchmark::RegisterBenchmark("dynamic_cast/intermediate/manipulator",
                                 [](benchmark::State& state) {
                                     Scene scene;
                                     measureDynamicCast<Ku::LinearManipulator>(
                                         state, scene.manipulatorObject,
                                         static_cast<Ku::LinearManipulator*>(scene.manipulator));
                                 });
    benchmark::RegisterBenchmark("dynamic_cast/miss/input", [](benchmark::State& state) {
        Scene scene;
        measureDynamicCast<Manipulator>(state, scene.inputObject, nullptr);
    });
    benchmark::RegisterBenchmark("dynamic_cast/miss/manipulator", [](benchmark::State& state) {
        Scene scene;
        measureDynamicCast<Input>(state, scene.manipulatorObject, nullptr);
    });
    benchmark::RegisterBenchmark("dynamic_cast/cross/input", [](benchmark::State& state) {
        Scene scene;
        // Source and target are two different bases of the input, so the expected address is taken
        // from scene.input, the one pointer here that converts to both.
        measureDynamicCast<Ku::IInputToJSON>(state, scene.inputUsesManipulator,
                                             static_cast<Ku::IInputToJSON*>(scene.input));
    });

    // The input's list is its own identifier, then RealValueCommandInput,
    // CommandInputBase and Object: the longest list in the module.
    benchmark::RegisterBenchmark("isSameOrDerivedFrom/front/input", [](benchmark::State& state) {
        Scene scene;
        measureIsSameOrDerivedFrom(state, scene.inputObject, scene.inputOwn, scene.input);
    });
    benchmark::RegisterBenchmark("isSameOrDerivedFrom/end/input", [](benchmark::State& state) {
        Scene scene;
        // `root` is the fourth and last of the input's four identifiers. The answer is still the
        // whole input, as in the front case; only the position in the list differs.
        measureIsSameOrDerivedFrom(state, scene.inputObject, scene.root, scene.input);
    });
    benchmark::RegisterBenchmark("isSameOrDerivedFrom/miss/input", [](benchmark::State& state) {
        Scene scene;
        measureIsSameOrDerivedFrom(state, scene.inputObject, scene.unknown, nullptr);
    });
}

// ---- the registry's accessor ------------------------------------------------

template <class Accessor>
void measureAccessor(benchmark::State& state, Accessor accessor)
{
    // This untimed call absorbs any construction on first use, so the loop times only later calls.
    // For a function-local static that leaves the check of its guard.
    const void* first = accessor();
    if (!check(state, first != nullptr && accessor() == first, "accessor is not stable"))
        return;
    AllocationMeter meter;
    for (auto _ : state) {
        // The accessors return different pointer types, hence auto*.
        auto* answer = accessor();
        benchmark::DoNotOptimize(answer);
    }
    meter.report(state);
}

void registerAccessorCases()
{
    benchmark::RegisterBenchmark("get/registry", [](benchmark::State& state) {
        measureAccessor(state, &CompanionClassFactoryForSoftSelectRadiusManipulator::get);
    });
    benchmark::RegisterBenchmark("get/function-local-static", [](benchmark::State& state) {
        measureAccessor(state, &plainStaticAccessor);
    });
    benchmark::RegisterBenchmark("get/global-pointer", [](benchmark::State& state) {
        measureAccessor(state, &plainGlobalPointer);
    });
}

// ---- making manipulators ----------------------------------------------------

// The host's own linear manipulator with nothing added: what make() costs
// beyond the host's part.
class PlainHandle final : public Ku::LinearManipulator {
public:
    // Uses the same 0 and 350 as the make() calls, so both cases build a handle from equal
    // arguments.
    explicit PlainHandle(Ku::InteractiveCommandBase* command)
        : Ku::LinearManipulator(command, 0, 350)
    {}
};

void registerMakingCases()
{
    benchmark::RegisterBenchmark("make/SoftSelectRadiusManipulator", [](benchmark::State& state) {
        Scene scene;
        Ku::InteractiveCommandBase* command = scene.command.get();
        AllocationMeter meter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(command);
            SoftSelectRadiusManipulator* made = SoftSelectRadiusManipulator::make(command, 0, 350);
            benchmark::DoNotOptimize(made);
            // Deletion is inside the loop, so the case times making and destroying together. It
            // also keeps memory level however many iterations the library chooses.
            delete asObject(made);
        }
        meter.report(state);
    });
    benchmark::RegisterBenchmark("make/host-LinearManipulator", [](benchmark::State& state) {
        Scene scene;
        Ku::InteractiveCommandBase* command = scene.command.get();
        AllocationMeter meter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(command);
            auto* made = new PlainHandle(command);
            // A separate step after `new`, once the object is fully constructed. It is timed
            // together with construction and destruction.
            made->postCreation();
            benchmark::DoNotOptimize(made);
            // Deleted through Ks::Object, like the manipulator in the case above, so both pay for
            // the same kind of virtual deletion.
            Ks::Object* object = made;
            delete object;
        }
        meter.report(state);
    });
    benchmark::RegisterBenchmark("createManipulators", [](benchmark::State& state) {
        Scene scene;
        std::vector<Ku::Manipulator*> list;
        // An untimed first call that also gives the list its storage. clear() keeps the capacity,
        // so the timed calls can add their one pointer without the vector allocating again.
        scene.inputUsesManipulator->requestManipulators(list);
        if (!check(state, list.size() == 1, "createManipulators made no manipulator"))
            return;
        delete static_cast<Ks::Object*>(list.back());
        list.clear();
        AllocationMeter meter;
        for (auto _ : state) {
            scene.inputUsesManipulator->requestManipulators(list);
            // The pointer is taken before clear() because the list holds plain pointers and
            // destroys nothing. The caller has to delete what it was given.
            Ks::Object* made = list.back();
            list.clear();
            delete made;
        }
        meter.report(state);
    });
}

// ---- companions ----------------------------------------------------------------

// One manipulator made, its companion-creation callback run, and the
// manipulator destroyed with its companions, with `creators` creators registered.
template <bool large>
void measureCompanionCreation(benchmark::State& state)
{
    const auto creators = static_cast<std::size_t>(state.range(0));
    Scene scene;
    // Declared after the scene and so destroyed before it, which matters because a LargeCreator
    // carries a pointer to the scene. The unique_ptrs let the vector grow without moving a
    // registration to another address.
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> registrations;
    for (std::size_t i = 0; i < creators; ++i) {
        // Both branches end in makeBenchCompanion, so the large and small cases create the same
        // companions and differ only in the creator stored. LargeCreator's three pointers serve as
        // bulk; calling it does not read them.
        if constexpr (large)
            registrations.push_back(std::make_unique<CompanionCreatorRegistration>(
                LargeCreator{{&scene, &state, nullptr}}));
        else
            registrations.push_back(
                std::make_unique<CompanionCreatorRegistration>(&makeBenchCompanion));
    }
    Ku::InteractiveCommandBase* command = scene.command.get();

    SoftSelectRadiusManipulator* probe = SoftSelectRadiusManipulator::make(command, 0, 350);
    // The companions come from this callback and not from make(), so it has to run before they are
    // counted. With 4 creators the probe must then hold 4, and with none it must hold 0.
    probe->runDeferredCallbacks();
    const bool allMade = probe->companions().size() == creators;
    // Deleted before the check, so the probe is gone whether or not the case goes on.
    delete asObject(probe);
    if (!check(state, allMade, "companion creation did not keep one companion per creator"))
        return;

    AllocationMeter meter;
    for (auto _ : state) {
        SoftSelectRadiusManipulator* made = SoftSelectRadiusManipulator::make(command, 0, 350);
        made->runDeferredCallbacks();
        benchmark::DoNotOptimize(made->companions().size());
        // Destroys the manipulator within the timed loop, so the cost of releasing its companions
        // is part of the result.
        delete asObject(made);
    }
    meter.report(state);
    // Supplies the N for the growth fit. It has an effect only in families registered with
    // Complexity().
    state.SetComplexityN(static_cast<std::int64_t>(creators));
}

// ---- drag and value delivery ------------------------------------------------

// `count` manipulators bound to the scene's input, the scene's own first.
class Subscribers {
public:
    Subscribers(Scene& scene, std::size_t count) : m_scene(scene)
    {
        // Starts at 1 because Scene has already bound its own manipulator to the input. A count of
        // 1 adds none, and a count of 1000 adds 999.
        for (std::size_t i = 1; i < count; ++i) {
            m_extra.push_back(SoftSelectRadiusManipulator::make(scene.command.get(), 0, 350));
            m_extra.back()->commandInput(scene.input);
        }
    }
    // The extra manipulators are bound to the scene's input and were made with its command, so
    // they have to go first. Declaring Subscribers after the Scene in a case gives that order.
    ~Subscribers()
    {
        for (SoftSelectRadiusManipulator* manipulator : m_extra)
            delete asObject(manipulator);
    }
    // Not copyable, because a copy would delete the same manipulators a second time.
    Subscribers(const Subscribers&) = delete;
    Subscribers& operator=(const Subscribers&) = delete;

    // True when every subscriber's handle stands at `distance`.
    bool allAt(double distance) const
    {
        // An exact comparison of doubles, which suits the values the cases check: 350.0 and 240.25
        // have exact binary forms. A value such as 0.1 that goes through arithmetic might need a
        // tolerance.
        if (m_scene.manipulator->distance() != distance)
            return false;
        for (const SoftSelectRadiusManipulator* manipulator : m_extra)
            if (manipulator->distance() != distance)
                return false;
        return true;
    }

private:
    Scene& m_scene;
    std::vector<SoftSelectRadiusManipulator*> m_extra;
};

// A drag of the scene's manipulator, alternately inside and beyond the input's
// maximum, so the clamp runs; the value is delivered to every subscriber.
void measureDrag(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    Scene scene;
    Subscribers subscribers(scene, count);
    Ku::LinearManipulator* dragged = scene.manipulator;
    // Scene sets the input's maximum to 350, so dragging to 500 has to leave the input at 350.
    // allAt() includes the dragged handle, which must therefore come back to 350 too.
    dragged->dragTo(500.0);
    if (!check(state, scene.input->value() == 350.0 && subscribers.allAt(350.0),
               "the drag was not clamped and delivered"))
        return;

    // The check left the value at 350, so starting with 120 makes each timed drag a real change:
    // 120, then 350 after the clamp, then 120 again. Starting with 500 would repeat the current
    // value once.
    const double targets[2] = {120.0, 500.0};
    std::size_t turn = 0;
    AllocationMeter meter;
    for (auto _ : state) {
        dragged->dragTo(targets[turn]);
        // Flips the index between 0 and 1 without a division or a branch in the timed loop.
        turn ^= 1;
    }
    meter.report(state);
    state.SetComplexityN(static_cast<std::int64_t>(count));
}

// A value typed into the input, delivered to every subscriber.
void measureTypedValue(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    Scene scene;
    Subscribers subscribers(scene, count);
    // Built before the meter starts, so making the strings is neither timed nor counted. Both
    // numbers lie within the scene's range of 0 to 350, so no clamping is involved.
    const std::string texts[2] = {"120.5", "240.25"};
    // Uses the second text so that the first timed call, with "120.5", changes the value and does
    // not repeat it.
    scene.input->valueFromText(texts[1]);
    if (!check(state, subscribers.allAt(240.25), "the typed value did not reach every handle"))
        return;

    std::size_t turn = 0;
    AllocationMeter meter;
    for (auto _ : state) {
        scene.input->valueFromText(texts[turn]);
        turn ^= 1;
    }
    meter.report(state);
    state.SetComplexityN(static_cast<std::int64_t>(count));
}

void registerGrowthCases()
{
    // No creators at all is the baseline; the library's fit of the growth
    // cannot take a count of zero, so that case is a family of its own.
    benchmark::RegisterBenchmark("companions/creators", &measureCompanionCreation<false>)->Arg(0);
    // Shares its name with the family above, but the argument is appended to it, giving
    // companions/creators/0 for the baseline and /1, /4, /16 and /64 here.
    benchmark::RegisterBenchmark("companions/creators", &measureCompanionCreation<false>)
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Arg(64)
        ->Complexity(benchmark::oN);
    // Run at 64 only, to be read against companions/creators/64, which has the same number of
    // creators in the small form.
    benchmark::RegisterBenchmark("companions/large-creators", &measureCompanionCreation<true>)
        ->Arg(64);
    // A multiplier of 10 over this range gives 1, 10, 100 and 1000 subscribers.
    benchmark::RegisterBenchmark("drag/subscribers", &measureDrag)
        ->RangeMultiplier(10)
        ->Range(1, 1000)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark("typed/subscribers", &measureTypedValue)
        ->RangeMultiplier(10)
        ->Range(1, 1000)
        ->Complexity(benchmark::oN);
}

} // namespace
} // namespace KaVudadiVIvizavIR::bench

int main(int argc, char** argv)
{
    using namespace KaVudadiVIvizavIR::bench;
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then and selected by the command line.
    registerIdentityCases();
    registerAccessorCases();
    registerMakingCases();
    registerGrowthCases();

    // Removes the options the library knows from argv. What is left over is then reported as
    // unrecognised, and the program ends with status 2 before any case runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The library does not turn a skipped case into a failing exit status, so the flag does it
    // here. It covers only the cases that ran; one filtered out on the command line was not
    // checked.
    if (anyAnswerWrong) {
        std::fprintf(stderr, "kavudadi_bench: a case answered wrongly; see the errors above\n");
        return 1;
    }
    return 0;
}
