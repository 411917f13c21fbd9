// Fuzzes the soft-select radius input and manipulator the way the host drives
// them: each input is read as a sequence of host operations on a small world
// (one interactive command with one or two soft-select radius inputs, a plain
// real-valued input and a text input, a handful of manipulators and companion
// creators). A reference model, written independently of the module, says
// what every operation must do; after each step the world is compared with the
// model, and any difference aborts with a message, which libFuzzer reports.
//
// Built with KAVUDADI_FUZZ_PLANTED_FAULT the model forgets to clamp a drag to
// the input's minimum, so that the fuzzer can be shown to find a mismatch.
#include "FuzzBytes.h"

#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KaVudadiVIvizavIR::CompanionCreatorRegistration;
using KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
using KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
using KaVudadiVIvizavIR::fuzzing::FuzzBytes;

#ifdef KAVUDADI_FUZZ_PLANTED_FAULT
constexpr bool modelClampsToMinimum = false;
#else
constexpr bool modelClampsToMinimum = true;
#endif

int step = 0;

[[noreturn]] void mismatch(const char* format, ...)
{
    std::fprintf(stderr, "model mismatch at step %d: ", step);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::abort();
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Companions made by the fuzzer's creators, counted while they live.
long liveCompanions = 0;

class FuzzCompanion final : public Ku::ScCompanionBase {
public:
    FuzzCompanion() noexcept { ++liveCompanions; }
    ~FuzzCompanion() override { --liveCompanions; }
};

// ---- the model -------------------------------------------------------------

enum InputIndex : std::size_t { Radius0, Radius1, Plain, Text, InputCount };
constexpr int unbound = -1;

struct InputModel {
    bool exists = false;
    bool real = false;
    double value = 0.0;
    bool hasMaximum = false;
    double maximum = 0.0;
    bool hasMinimum = false;
    double minimum = 0.0;
    bool textValid = true;

    bool valid() const
    {
        return textValid && std::isfinite(value) && (!hasMaximum || value <= maximum) &&
               (!hasMinimum || value >= minimum);
    }
};

struct ManipulatorModel {
    SoftSelectRadiusManipulator* object = nullptr;
    bool ownedByCommand = false;
    double distance = 0.0;
    int bound = unbound;
    std::array<std::size_t, InputCount> subscriptions{};
    bool changing = false;
    std::size_t pendingCallbacks = 0;
    std::uint64_t expectedCompanions = 0;
    std::size_t companions = 0;
    int axis = 0;
    int length = 0;
    int postCreations = 0;
    int placements = 0;
};

enum class CreatorKind { MakesCompanion, MakesNothing, Empty };

constexpr std::size_t maximumManipulators = 8;
constexpr std::size_t maximumCreators = 4;

// ---- the world -------------------------------------------------------------

class World {
public:
    explicit World(bool twoRadiusInputs)
    {
        Ku::CommandInputSet* set = &m_command.commandInputs();
        m_inputs[Radius0] =
            SoftSelectRadiusCommandInput::make(set, 2, nullptr, nullptr, true, nullptr);
        if (twoRadiusInputs)
            m_inputs[Radius1] =
                SoftSelectRadiusCommandInput::make(set, 2, nullptr, nullptr, true, nullptr);
        m_inputs[Plain] = Ku::RealValueCommandInput::make(set, 2, nullptr, nullptr, true);
        m_inputs[Text] = Ku::TextCommandInput::make(set, nullptr);
        for (std::size_t i = 0; i < InputCount; ++i) {
            m_model[i].exists = m_inputs[i] != nullptr;
            m_model[i].real = i != Text;
        }
    }

    ~World()
    {
        // Creators go first: they must not outlive the world they count in.
        m_registrations.clear();
        for (ManipulatorModel& m : m_manipulators)
            if (!m.ownedByCommand)
                delete static_cast<Ks::Object*>(m.object);
        // The command then destroys its own manipulators, then the inputs.
    }

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void run(FuzzBytes& bytes);

private:
    // ---- choosing --------------------------------------------------------

    // A real-valued input that exists.
    std::size_t realInput(FuzzBytes& bytes)
    {
        const std::size_t pick = bytes.choice(3);
        if (pick == Radius1 && !m_model[Radius1].exists)
            return Radius0;
        return pick;
    }
    std::size_t anyInput(FuzzBytes& bytes)
    {
        const std::size_t pick = bytes.choice(InputCount);
        return m_model[pick].exists ? pick : Radius0;
    }
    std::size_t radiusInput(FuzzBytes& bytes)
    {
        return bytes.flag() && m_model[Radius1].exists ? Radius1 : Radius0;
    }
    ManipulatorModel* manipulator(FuzzBytes& bytes)
    {
        const std::uint8_t pick = bytes.byte();
        if (m_manipulators.empty())
            return nullptr;
        return &m_manipulators[pick % m_manipulators.size()];
    }
    SoftSelectRadiusCommandInput* radius(std::size_t index) const
    {
        return static_cast<SoftSelectRadiusCommandInput*>(m_inputs[index]);
    }
    Ku::RealValueCommandInput* realValue(std::size_t index) const
    {
        return static_cast<Ku::RealValueCommandInput*>(m_inputs[index]);
    }
    bool room() const { return m_manipulators.size() < maximumManipulators; }

    // ---- what the model expects ------------------------------------------

    // A value change of `input` reaches every manipulator subscribed to it;
    // those not changing themselves follow a valid real value.
    void modelValueChange(std::size_t input)
    {
        const InputModel& in = m_model[input];
        if (!in.real || !in.valid())
            return;
        for (ManipulatorModel& m : m_manipulators)
            if (m.subscriptions[input] != 0 && !m.changing)
                m.distance = in.value;
    }

    void modelValueWrite(std::size_t input, double value)
    {
        m_model[input].value = value;
        m_model[input].textValid = true;
        modelValueChange(input);
    }

    void modelSubscribe(ManipulatorModel& m, int input)
    {
        if (input != unbound)
            ++m.subscriptions[static_cast<std::size_t>(input)];
    }
    void modelUnsubscribe(ManipulatorModel& m, int input)
    {
        if (input != unbound && m.subscriptions[static_cast<std::size_t>(input)] != 0)
            --m.subscriptions[static_cast<std::size_t>(input)];
    }

    void adopt(SoftSelectRadiusManipulator* object, int axis, int length, bool ownedByCommand)
    {
        ManipulatorModel m;
        m.object = object;
        m.ownedByCommand = ownedByCommand;
        m.pendingCallbacks = 1;
        m.axis = axis;
        m.length = length;
        m.postCreations = 1;
        m_manipulators.push_back(m);
    }

    // ---- the operations --------------------------------------------------

    void makeForCommand(FuzzBytes& bytes)
    {
        const int a = bytes.smallInt();
        const int b = bytes.smallInt();
        if (!room())
            return;
        adopt(SoftSelectRadiusManipulator::make(&m_command, a, b), a, b, false);
    }

    void makeForOwner(FuzzBytes& bytes)
    {
        ManipulatorModel* owner = bytes.flag() ? manipulator(bytes) : nullptr;
        const int a = bytes.smallInt();
        const int b = bytes.smallInt();
        if (!room())
            return;
        Ku::Manipulator* ownerObject = owner != nullptr ? owner->object : nullptr;
        adopt(SoftSelectRadiusManipulator::make(ownerObject, a, b), a, b, false);
    }

    static bool truncatesToInt(double value)
    {
        return value > -2147483649.0 && value < 2147483648.0;
    }

    void makeFromPlacement(FuzzBytes& bytes)
    {
        const std::size_t shape = bytes.choice(3); // with an input, without, or no data at all
        const std::size_t input = anyInput(bytes);
        ManipulatorModel* owner = bytes.flag() ? manipulator(bytes) : nullptr;
        const double axis = bytes.real();
        const double length = bytes.real();
        if (!room())
            return;
        if (shape == 2) {
            try {
                SoftSelectRadiusManipulator::make(
                    static_cast<Ku::LinearManipulatorPlacementData*>(nullptr));
            } catch (const std::invalid_argument&) {
                return;
            }
            mismatch("make(null placement data) did not throw std::invalid_argument");
        }
        Ku::LinearManipulatorPlacementData data(owner != nullptr ? owner->object : nullptr, axis,
                                                length, shape == 0 ? m_inputs[input] : nullptr);
        const bool acceptable = truncatesToInt(axis) && truncatesToInt(length);
        SoftSelectRadiusManipulator* made = nullptr;
        try {
            made = SoftSelectRadiusManipulator::make(&data);
        } catch (const std::exception& error) {
            if (acceptable)
                mismatch("make(placement %g, %g) threw: %s", axis, length, error.what());
            return;
        }
        if (!acceptable)
            mismatch("make(placement %g, %g) did not throw", axis, length);
        adopt(made, static_cast<int>(axis), static_cast<int>(length), false);
        ManipulatorModel& m = m_manipulators.back();
        m.placements = 1;
        if (shape == 0)
            modelSubscribe(m, static_cast<int>(input));
    }

    void copy(FuzzBytes& bytes)
    {
        ManipulatorModel* original = manipulator(bytes);
        if (original == nullptr || !room())
            return;
        ManipulatorModel m = *original;
        m.object = new SoftSelectRadiusManipulator(*original->object);
        m.ownedByCommand = false;
        m.subscriptions = {};
        m.changing = false;
        m.pendingCallbacks = 0;
        m.expectedCompanions = 0;
        m.companions = 0;
        m.postCreations = 0;
        m.placements = 0;
        m_manipulators.push_back(m);
    }

    void createManipulators(FuzzBytes& bytes)
    {
        const std::size_t input = radiusInput(bytes);
        if (!room())
            return;
        std::vector<Ku::Manipulator*> list;
        static_cast<Ku::UsesManipulator*>(radius(input))->requestManipulators(list);
        if (list.size() != 1)
            mismatch("createManipulators appended %zu manipulators", list.size());
        auto* made = dynamic_cast<SoftSelectRadiusManipulator*>(list.front());
        if (made == nullptr)
            mismatch("createManipulators appended something else than a manipulator");
        adopt(made, 0, 350, false);
        ManipulatorModel& m = m_manipulators.back();
        m.bound = static_cast<int>(input);
        modelSubscribe(m, m.bound);
    }

    // The command asks every input; each radius input makes one, owned by the command.
    void commandRequestsManipulators(FuzzBytes&)
    {
        if (m_manipulators.size() + 2 > maximumManipulators)
            return;
        const std::size_t before = m_command.manipulators().size();
        m_command.requestManipulators();
        const std::size_t expected = m_model[Radius1].exists ? 2 : 1;
        if (m_command.manipulators().size() - before != expected)
            mismatch("the command got %zu manipulators, expected %zu",
                     m_command.manipulators().size() - before, expected);
        for (std::size_t i = 0; i < expected; ++i) {
            auto* made =
                dynamic_cast<SoftSelectRadiusManipulator*>(m_command.manipulators()[before + i]);
            if (made == nullptr)
                mismatch("the command got something else than a manipulator");
            adopt(made, 0, 350, true);
            ManipulatorModel& m = m_manipulators.back();
            m.bound = static_cast<int>(i == 0 ? Radius0 : Radius1);
            modelSubscribe(m, m.bound);
        }
    }

    void limits(FuzzBytes& bytes)
    {
        const std::size_t input = realInput(bytes);
        const std::size_t what = bytes.choice(5);
        const double value = bytes.real();
        Ku::RealValueCommandInput* in = realValue(input);
        InputModel& model = m_model[input];
        switch (what) {
        case 0:
            in->maximumValue(value);
            model.hasMaximum = true;
            model.maximum = value;
            break;
        case 1:
            in->minimumValue(value);
            model.hasMinimum = true;
            model.minimum = value;
            break;
        case 2:
            in->clearMaximumValue();
            model.hasMaximum = false;
            break;
        case 3:
            in->clearMinimumValue();
            model.hasMinimum = false;
            break;
        default: // both limits at one value
            in->maximumValue(value);
            in->minimumValue(value);
            model.hasMaximum = model.hasMinimum = true;
            model.maximum = model.minimum = value;
            break;
        }
    }

    void drag(FuzzBytes& bytes)
    {
        ManipulatorModel* m = manipulator(bytes);
        const double target = bytes.real();
        if (m == nullptr)
            return;
        m->object->dragTo(target);
        m->changing = true;
        m->distance = target;
        if (m->bound != unbound) {
            const InputModel& in = m_model[static_cast<std::size_t>(m->bound)];
            if (in.hasMaximum && target > in.maximum)
                m->distance = in.maximum;
            if (modelClampsToMinimum && in.hasMinimum && target < in.minimum)
                m->distance = in.minimum;
            modelValueWrite(static_cast<std::size_t>(m->bound), m->distance);
        }
        m->changing = false;
    }

    void typeValue(FuzzBytes& bytes)
    {
        const std::size_t input = realInput(bytes);
        const double value = bytes.real();
        realValue(input)->value(value, false);
        modelValueWrite(input, value);
    }

    void typeText(FuzzBytes& bytes)
    {
        struct Typed {
            const char* text;
            bool number;
            double value;
        };
        static const Typed table[] = {
            {"12.5", true, 12.5},   {" 7 ", true, 7.0},  {"+3", true, 3.0},
            {"-0.25", true, -0.25}, {"abc", false, 0.0}, {"", false, 0.0},
            {"1e400", false, 0.0},  {"nan", false, 0.0}, {"-inf", false, 0.0},
            {"5 5", false, 0.0},
        };
        const std::size_t input = realInput(bytes);
        const std::size_t pick = bytes.choice(std::size(table) + 1);
        Typed typed{nullptr, false, 0.0};
        std::string text;
        if (pick < std::size(table)) {
            typed = table[pick];
            text = typed.text;
        } else {
            const double value = bytes.real();
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g", value);
            text = buffer;
            typed = Typed{nullptr, std::isfinite(value), value};
        }
        const bool accepted = realValue(input)->valueFromText(text);
        if (accepted != typed.number)
            mismatch("valueFromText(\"%s\") answered %d", text.c_str(), accepted);
        if (typed.number) {
            modelValueWrite(input, typed.value);
        } else {
            m_model[input].textValid = false;
            modelValueChange(input);
        }
    }

    void change(FuzzBytes& bytes)
    {
        ManipulatorModel* m = manipulator(bytes);
        const bool begin = bytes.flag();
        if (m == nullptr)
            return;
        if (begin)
            m->object->beginChange();
        else
            m->object->endChange();
        m->changing = begin;
    }

    void bind(FuzzBytes& bytes)
    {
        ManipulatorModel* m = manipulator(bytes);
        const bool toNull = bytes.byte() % 4 == 0;
        const std::size_t input = radiusInput(bytes);
        if (m == nullptr)
            return;
        m->object->commandInput(toNull ? nullptr : radius(input));
        modelUnsubscribe(*m, m->bound);
        m->bound = toNull ? unbound : static_cast<int>(input);
        modelSubscribe(*m, m->bound);
    }

    void deliver(FuzzBytes& bytes)
    {
        const std::size_t input = anyInput(bytes);
        const std::size_t kind = bytes.choice(3);
        Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
        if (kind == 0) {
            Ku::CommandInputEvent event(m_inputs[input]);
            source->deliver(event);
        } else if (kind == 1) {
            Ku::CommandInputValueChangeEvent event(m_inputs[input]);
            source->deliver(event);
            modelValueChange(input);
        } else if (input == Text) {
            static_cast<Ku::TextCommandInput*>(m_inputs[Text])->text("typed", false);
        } else {
            source->deliverPreDelete(m_inputs[input]);
        }
    }

    void fetchPlacement(FuzzBytes& bytes)
    {
        ManipulatorModel* m = manipulator(bytes);
        const std::size_t shape = bytes.choice(4);
        const std::size_t input = anyInput(bytes);
        if (m == nullptr)
            return;
        if (shape == 0) {
            Ku::LinearManipulatorPlacementData data(m->object, 0.0, 350.0, m_inputs[input]);
            m->object->fetchPlacementData(&data);
            modelSubscribe(*m, static_cast<int>(input));
        } else if (shape == 1) {
            Ku::LinearManipulatorPlacementData data(m->object, 0.0, 350.0, nullptr);
            m->object->fetchPlacementData(&data);
        } else if (shape == 2) {
            Ku::ManipulatorPlacementData data;
            m->object->fetchPlacementData(&data);
        } else {
            m->object->fetchPlacementData(nullptr);
        }
        ++m->placements;
    }

    void addCreator(FuzzBytes& bytes)
    {
        const auto kind = static_cast<CreatorKind>(bytes.choice(3));
        if (m_creators.size() >= maximumCreators)
            return;
        CompanionCreatorRegistration::Creator creator;
        if (kind == CreatorKind::MakesCompanion)
            creator = [](SoftSelectRadiusManipulator*) {
                return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<FuzzCompanion>();
            };
        else if (kind == CreatorKind::MakesNothing)
            creator = [](SoftSelectRadiusManipulator*) {
                return Ks::StrongRefCreator<Ku::ScCompanionBase>();
            };
        m_registrations.push_back(std::make_unique<CompanionCreatorRegistration>(creator));
        m_creators.push_back(kind);
    }

    void removeCreator(FuzzBytes& bytes)
    {
        const std::uint8_t pick = bytes.byte();
        if (m_creators.empty())
            return;
        const std::size_t at = pick % m_creators.size();
        m_registrations.erase(m_registrations.begin() + static_cast<std::ptrdiff_t>(at));
        m_creators.erase(m_creators.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void runDeferred(FuzzBytes& bytes)
    {
        ManipulatorModel* m = manipulator(bytes);
        if (m == nullptr)
            return;
        bool threw = false;
        try {
            m->object->runDeferredCallbacks();
        } catch (const std::bad_function_call&) {
            threw = true;
        }
        // A construction queues one callback; the host removes it before it runs.
        bool expectThrow = false;
        if (m->pendingCallbacks != 0) {
            m->pendingCallbacks = 0;
            if (m->expectedCompanions < m_creators.size())
                m->expectedCompanions = m_creators.size();
            if (m->expectedCompanions > m->companions) {
                for (CreatorKind kind : m_creators) {
                    if (kind == CreatorKind::Empty) {
                        expectThrow = true;
                        break;
                    }
                    if (kind == CreatorKind::MakesCompanion)
                        ++m->companions;
                }
            }
        }
        if (threw != expectThrow)
            mismatch("running the deferred callbacks %s", threw ? "threw" : "did not throw");
    }

    void destroy(FuzzBytes& bytes)
    {
        const std::uint8_t pick = bytes.byte();
        if (m_manipulators.empty())
            return;
        const std::size_t at = pick % m_manipulators.size();
        if (m_manipulators[at].ownedByCommand)
            return;
        delete static_cast<Ks::Object*>(m_manipulators[at].object);
        m_manipulators.erase(m_manipulators.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // ---- the comparison --------------------------------------------------

    void check() const
    {
        const Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
        for (std::size_t i = 0; i < InputCount; ++i) {
            if (!m_model[i].exists || !m_model[i].real)
                continue;
            const Ku::RealValueCommandInput* in = realValue(i);
            if (!same(in->value(), m_model[i].value))
                mismatch("input %zu value is %g, model expects %g", i, in->value(),
                         m_model[i].value);
            if (in->valid() != m_model[i].valid())
                mismatch("input %zu valid() is %d, model expects %d", i, in->valid(),
                         m_model[i].valid());
        }
        std::size_t modelCompanions = 0;
        for (std::size_t k = 0; k < m_manipulators.size(); ++k) {
            const ManipulatorModel& m = m_manipulators[k];
            const SoftSelectRadiusManipulator* o = m.object;
            if (!same(o->distance(), m.distance))
                mismatch("manipulator %zu distance is %g, model expects %g", k, o->distance(),
                         m.distance);
            const SoftSelectRadiusCommandInput* expectedBinding =
                m.bound == unbound ? nullptr : radius(static_cast<std::size_t>(m.bound));
            if (o->commandInput() != expectedBinding)
                mismatch("manipulator %zu is bound to %p, model expects %p", k,
                         static_cast<const void*>(o->commandInput()),
                         static_cast<const void*>(expectedBinding));
            const Ku::CommandInputEventSite* site = o;
            for (std::size_t i = 0; i < InputCount; ++i) {
                if (!m_model[i].exists)
                    continue;
                const std::size_t count = source->subscriptionCount(site, m_inputs[i]);
                if (count != m.subscriptions[i])
                    mismatch("manipulator %zu has %zu subscriptions to input %zu, model expects "
                             "%zu",
                             k, count, i, m.subscriptions[i]);
            }
            if (o->changing() != m.changing)
                mismatch("manipulator %zu changing() is %d", k, o->changing());
            if (o->deferredCallbacks().size() != m.pendingCallbacks)
                mismatch("manipulator %zu has %zu queued callbacks, model expects %zu", k,
                         o->deferredCallbacks().size(), m.pendingCallbacks);
            if (o->expectedCompanionCount() != m.expectedCompanions)
                mismatch("manipulator %zu expects %llu companions, model expects %llu", k,
                         static_cast<unsigned long long>(o->expectedCompanionCount()),
                         static_cast<unsigned long long>(m.expectedCompanions));
            if (o->companions().size() != m.companions)
                mismatch("manipulator %zu holds %zu companions, model expects %zu", k,
                         o->companions().size(), m.companions);
            if (o->axis() != m.axis || o->length() != m.length)
                mismatch("manipulator %zu was made with (%d, %d), model expects (%d, %d)", k,
                         o->axis(), o->length(), m.axis, m.length);
            if (o->postCreationCount() != m.postCreations)
                mismatch("manipulator %zu saw postCreation %d times", k, o->postCreationCount());
            if (o->placementDataCount() != m.placements)
                mismatch("manipulator %zu got placement data %d times, model expects %d", k,
                         o->placementDataCount(), m.placements);
            modelCompanions += m.companions;
        }
        if (liveCompanions != static_cast<long>(modelCompanions))
            mismatch("%ld companions live, model expects %zu", liveCompanions, modelCompanions);
    }

    Ku::InteractiveCommandBase m_command;
    std::array<Ku::CommandInputBase*, InputCount> m_inputs{};
    std::array<InputModel, InputCount> m_model{};
    std::vector<ManipulatorModel> m_manipulators;
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> m_registrations;
    std::vector<CreatorKind> m_creators;
};

void World::run(FuzzBytes& bytes)
{
    // The seed corpus is written against this order: append, never reorder.
    using Operation = void (World::*)(FuzzBytes&);
    static constexpr Operation operations[] = {
        &World::makeForCommand,
        &World::makeForOwner,
        &World::makeFromPlacement,
        &World::copy,
        &World::createManipulators,
        &World::commandRequestsManipulators,
        &World::limits,
        &World::drag,
        &World::typeValue,
        &World::typeText,
        &World::change,
        &World::bind,
        &World::deliver,
        &World::fetchPlacement,
        &World::addCreator,
        &World::removeCreator,
        &World::runDeferred,
        &World::destroy,
    };
    constexpr int maximumSteps = 256;
    for (step = 0; step < maximumSteps && !bytes.exhausted(); ++step) {
        (this->*operations[bytes.choice(std::size(operations))])(bytes);
        check();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes bytes(data, size);
    {
        World world(bytes.flag());
        world.run(bytes);
    }
    if (liveCompanions != 0)
        mismatch("%ld companions outlive their manipulators", liveCompanions);
    return 0;
}
