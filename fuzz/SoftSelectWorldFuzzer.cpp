// Fuzzes the soft-select radius input and manipulator the way the host drives
// them: each input is read as a sequence of host operations on a small world
// (one interactive command with one or two soft-select radius inputs, a plain
// real-valued input and a text input, a handful of manipulators and companion
// creators). This driver performs each operation on the real objects and tells
// the reference model (SoftSelectModel.h) what it did; after each step the
// world is compared with the model, and any difference aborts with a message,
// which libFuzzer reports.
#include "FuzzBytes.h"
#include "SoftSelectModel.h"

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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KaVudadiVIvizavIR::CompanionCreatorRegistration;
using KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
using KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
using KaVudadiVIvizavIR::fuzzing::CreatorKind;
using KaVudadiVIvizavIR::fuzzing::FuzzBytes;
using KaVudadiVIvizavIR::fuzzing::InputCount;
using KaVudadiVIvizavIR::fuzzing::InputModel;
using KaVudadiVIvizavIR::fuzzing::ManipulatorModel;
using KaVudadiVIvizavIR::fuzzing::Plain;
using KaVudadiVIvizavIR::fuzzing::Radius0;
using KaVudadiVIvizavIR::fuzzing::Radius1;
using KaVudadiVIvizavIR::fuzzing::SoftSelectModel;
using KaVudadiVIvizavIR::fuzzing::Text;
using KaVudadiVIvizavIR::fuzzing::unbound;

// Kept outside World so that mismatch() can name the failing step without being passed it.
// World::run() restarts it at 0 for each input, and after the loop it holds the number of
// operations performed.
int step = 0;

// Takes printf-style arguments and ends the process. Because it does not return, callers need no
// else branch: code after a failed check may rely on the checked condition, as the null checks
// after the dynamic_casts do.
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

// Two NaNs count as equal, since a NaN target can legitimately end up as both the real and the
// modelled distance. Zeros of either sign are equal too, so a lost minus sign on zero is not
// reported.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Companions made by the fuzzer's creators, counted while they live.
long liveCompanions = 0;

// Its constructor and destructor keep liveCompanions in step with the objects that exist, which
// lets check() compare real lifetimes with the model and not just the sizes of the handles' lists.
class FuzzCompanion final : public Ku::ScCompanionBase {
public:
    FuzzCompanion() noexcept { ++liveCompanions; }
    ~FuzzCompanion() override { --liveCompanions; }
};

// A manipulator of the world; the model's manipulator of the same number says
// what it must look like.
struct Handle {
    SoftSelectRadiusManipulator* object;
    // True for handles the command made for itself. World must not delete these, so both destroy()
    // and ~World() skip them.
    bool ownedByCommand;
};

// Keeps each check() short, as it walks every handle. Operations that would exceed the limit read
// their arguments and then do nothing.
constexpr std::size_t maximumManipulators = 8;
constexpr std::size_t maximumCreators = 4;

// ---- the world -------------------------------------------------------------

class World {
public:
    // The flag goes to the model as well, so both sides agree on whether Radius1 exists; without
    // it that slot of m_inputs stays null. The radius inputs are made in index order, and
    // commandRequestsManipulators() relies on this to tell whose manipulator comes first.
    explicit World(bool twoRadiusInputs) : m_model(twoRadiusInputs)
    {
        Ku::CommandInputSet* set = &m_command.commandInputs();
        m_inputs[Radius0] =
            SoftSelectRadiusCommandInput::make(set, 2, nullptr, nullptr, true, nullptr);
        if (twoRadiusInputs)
            m_inputs[Radius1] =
                SoftSelectRadiusCommandInput::make(set, 2, nullptr, nullptr, true, nullptr);
        m_inputs[Plain] = Ku::RealValueCommandInput::make(set, 2, nullptr, nullptr, true);
        m_inputs[Text] = Ku::TextCommandInput::make(set, nullptr);
    }

    ~World()
    {
        // Creators go first: they must not outlive the world they count in.
        m_registrations.clear();
        for (const Handle& handle : m_handles)
            if (!handle.ownedByCommand)
                delete static_cast<Ks::Object*>(handle.object);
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
        // Three choices cover Radius0, Radius1 and Plain, which are 0, 1 and 2. Text is 3 and so
        // can't be picked, which the cast in realValue() depends on.
        const std::size_t pick = bytes.choice(3);
        if (pick == Radius1 && !m_model.input(Radius1).exists)
            return Radius0;
        return pick;
    }
    std::size_t anyInput(FuzzBytes& bytes)
    {
        const std::size_t pick = bytes.choice(InputCount);
        // Radius1 is the one input that may be absent; picking it then falls back to Radius0, so
        // the result is an index with a real object behind it.
        return m_model.input(pick).exists ? pick : Radius0;
    }
    std::size_t radiusInput(FuzzBytes& bytes)
    {
        // The flag is read before the existence test, so one byte is used whether or not there is
        // a second radius input.
        return bytes.flag() && m_model.input(Radius1).exists ? Radius1 : Radius0;
    }
    std::optional<std::size_t> manipulator(FuzzBytes& bytes)
    {
        // The byte is read before the test for an empty list. The operations keep to this rule:
        // how many bytes a step uses depends on the bytes alone and not on the state of the world,
        // so a skipped step doesn't shift the meaning of those after it. A pick of 10 among 3
        // handles gives number 1.
        const std::uint8_t pick = bytes.byte();
        if (m_handles.empty())
            return std::nullopt;
        return pick % m_handles.size();
    }
    SoftSelectRadiusManipulator* object(std::size_t manipulator) const
    {
        return m_handles[manipulator].object;
    }
    SoftSelectRadiusCommandInput* radius(std::size_t index) const
    {
        // An unchecked downcast: the index must be Radius0 or Radius1. For an absent Radius1 the
        // result is null.
        return static_cast<SoftSelectRadiusCommandInput*>(m_inputs[index]);
    }
    Ku::RealValueCommandInput* realValue(std::size_t index) const
    {
        // An unchecked downcast: the index must not be Text, whose object is a
        // Ku::TextCommandInput.
        return static_cast<Ku::RealValueCommandInput*>(m_inputs[index]);
    }
    bool room() const { return m_handles.size() < maximumManipulators; }

    // Appends the handle, so its number is the old size of the list. The caller must tell the
    // model of exactly one new manipulator in the same step, or the numbers on the two sides drift
    // apart and check() compares the wrong pairs.
    void adopt(SoftSelectRadiusManipulator* made, bool ownedByCommand)
    {
        m_handles.push_back(Handle{made, ownedByCommand});
    }

    // ---- the operations --------------------------------------------------

    void makeForCommand(FuzzBytes& bytes)
    {
        const int axis = bytes.smallInt();
        const int length = bytes.smallInt();
        if (!room())
            return;
        // Passing the command to make() does not give it the handle in this driver's accounting:
        // World deletes it.
        adopt(SoftSelectRadiusManipulator::make(&m_command, axis, length), false);
        m_model.made(axis, length);
    }

    void makeForOwner(FuzzBytes& bytes)
    {
        // An owner is optional, and a set flag still gives none while no handles exist. The model
        // isn't told about the owner, so having one must make no difference to anything check()
        // compares.
        const std::optional<std::size_t> owner =
            bytes.flag() ? manipulator(bytes) : std::optional<std::size_t>();
        const int axis = bytes.smallInt();
        const int length = bytes.smallInt();
        if (!room())
            return;
        Ku::Manipulator* ownerObject = owner ? object(*owner) : nullptr;
        adopt(SoftSelectRadiusManipulator::make(ownerObject, axis, length), false);
        m_model.made(axis, length);
    }

    // Tells whether truncation toward zero gives a value that fits in a 32-bit int. The bounds are
    // exclusive and lie one beyond the int range, so 2147483647.9 passes and becomes 2147483647,
    // and -2147483648.9 becomes -2147483648, while 2147483648.0 fails. NaN fails both comparisons
    // and is refused like the infinities.
    static bool truncatesToInt(double value)
    {
        return value > -2147483649.0 && value < 2147483648.0;
    }

    void makeFromPlacement(FuzzBytes& bytes)
    {
        const std::size_t shape = bytes.choice(3); // with an input, without, or no data at all
        const std::size_t input = anyInput(bytes);
        const std::optional<std::size_t> owner =
            bytes.flag() ? manipulator(bytes) : std::optional<std::size_t>();
        const double axis = bytes.real();
        const double length = bytes.real();
        if (!room())
            return;
        if (shape == 2) {
            try {
                // The required outcome is std::invalid_argument, with no handle made and nothing
                // to tell the model. Another exception type isn't caught here and escapes the fuzz
                // target.
                SoftSelectRadiusManipulator::make(
                    static_cast<Ku::LinearManipulatorPlacementData*>(nullptr));
            } catch (const std::invalid_argument&) {
                return;
            }
            mismatch("make(null placement data) did not throw std::invalid_argument");
        }
        Ku::LinearManipulatorPlacementData data(owner ? object(*owner) : nullptr, axis, length,
                                                shape == 0 ? m_inputs[input] : nullptr);
        // Decides which outcome is right: make() must succeed when both numbers truncate to int
        // and must throw when either does not. Both directions are checked below, and an expected
        // throw leaves the world and the model as they were.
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
        adopt(made, false);
        // The casts are defined here because unacceptable values have already left the function.
        // The model subscribes the handle to the named input but leaves it unbound, so a later
        // drag moves the handle without writing to that input.
        m_model.madeFromPlacement(static_cast<int>(axis), static_cast<int>(length),
                                  shape == 0 ? static_cast<int>(input) : unbound);
    }

    void copy(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> original = manipulator(bytes);
        if (!original || !room())
            return;
        // The copy belongs to World even when its original belongs to the command.
        adopt(new SoftSelectRadiusManipulator(*object(*original)), false);
        m_model.copied(*original);
    }

    void createManipulators(FuzzBytes& bytes)
    {
        const std::size_t input = radiusInput(bytes);
        if (!room())
            return;
        std::vector<Ku::Manipulator*> list;
        // Here the input is asked directly with a list of this function's own, so the command
        // doesn't learn of the manipulator and World must delete it.
        static_cast<Ku::UsesManipulator*>(radius(input))->requestManipulators(list);
        if (list.size() != 1)
            mismatch("createManipulators appended %zu manipulators", list.size());
        auto* made = dynamic_cast<SoftSelectRadiusManipulator*>(list.front());
        if (made == nullptr)
            mismatch("createManipulators appended something else than a manipulator");
        adopt(made, false);
        m_model.madeByInput(input);
    }

    // The command asks every input; each radius input makes one, owned by the command.
    void commandRequestsManipulators(FuzzBytes&)
    {
        // Asks for two free places even when there is only one radius input, so this operation
        // runs with at most 6 of the 8 handles in use.
        if (m_handles.size() + 2 > maximumManipulators)
            return;
        // The command keeps the manipulators from earlier requests, so only the growth of its list
        // is compared, and the new ones are found from this position on.
        const std::size_t before = m_command.manipulators().size();
        m_command.requestManipulators();
        const std::size_t expected = m_model.input(Radius1).exists ? 2 : 1;
        if (m_command.manipulators().size() - before != expected)
            mismatch("the command got %zu manipulators, expected %zu",
                     m_command.manipulators().size() - before, expected);
        for (std::size_t i = 0; i < expected; ++i) {
            auto* made =
                dynamic_cast<SoftSelectRadiusManipulator*>(m_command.manipulators()[before + i]);
            if (made == nullptr)
                mismatch("the command got something else than a manipulator");
            adopt(made, true);
            // The new manipulators are expected in the order the inputs were made: Radius0's
            // first, then Radius1's. The model binds each to its own input, so a swapped order
            // shows up as a binding mismatch in check().
            m_model.madeByInput(i == 0 ? Radius0 : Radius1);
        }
    }

    void limits(FuzzBytes& bytes)
    {
        using Limit = SoftSelectModel::Limit;
        const std::size_t input = realInput(bytes);
        const std::size_t what = bytes.choice(5);
        // Read for the clearing cases too, where the model ignores it. Changing a limit leaves the
        // input's value alone: with value 12 and a new maximum of 10, check() expects the value to
        // stay 12 and valid() to turn false. A NaN limit also makes the input invalid, yet it
        // clamps no drag, since comparisons with NaN are false.
        const double value = bytes.real();
        Ku::RealValueCommandInput* in = realValue(input);
        switch (what) {
        case 0:
            in->maximumValue(value);
            m_model.limit(input, Limit::Maximum, value);
            break;
        case 1:
            in->minimumValue(value);
            m_model.limit(input, Limit::Minimum, value);
            break;
        case 2:
            in->clearMaximumValue();
            m_model.limit(input, Limit::ClearMaximum, value);
            break;
        case 3:
            in->clearMinimumValue();
            m_model.limit(input, Limit::ClearMinimum, value);
            break;
        default: // both limits at one value
            in->maximumValue(value);
            in->minimumValue(value);
            m_model.limit(input, Limit::Both, value);
            break;
        }
    }

    void drag(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> m = manipulator(bytes);
        const double target = bytes.real();
        if (!m)
            return;
        // For a handle bound to an input with maximum 10, a target of 12 must leave both the
        // handle and the input at 10, and other subscribed handles that aren't changing must
        // follow if the input is valid. An unbound handle simply goes to 12.
        object(*m)->dragTo(target);
        m_model.dragged(*m, target);
    }

    void typeValue(FuzzBytes& bytes)
    {
        const std::size_t input = realInput(bytes);
        const double value = bytes.real();
        // The model treats this as a change that is announced, so subscribed handles must follow
        // the value at once if it is valid. The value itself is stored unclamped, even beyond the
        // limits.
        realValue(input)->value(value, false);
        m_model.valueSet(input, value);
    }

    void typeText(FuzzBytes& bytes)
    {
        struct Typed {
            const char* text;
            bool number;
            double value;
        };
        // Each row pairs a text with the answer valueFromText() must give. Surrounding blanks and
        // a leading plus sign are accepted; empty text, trailing characters, a number too large
        // for a double, NaN and infinity are refused.
        static const Typed table[] = {
            {"12.5", true, 12.5},   {" 7 ", true, 7.0},  {"+3", true, 3.0},
            {"-0.25", true, -0.25}, {"abc", false, 0.0}, {"", false, 0.0},
            {"1e400", false, 0.0},  {"nan", false, 0.0}, {"-inf", false, 0.0},
            {"5 5", false, 0.0},
        };
        const std::size_t input = realInput(bytes);
        // The one extra choice, just past the end of the table, stands for a number generated from
        // the input bytes.
        const std::size_t pick = bytes.choice(std::size(table) + 1);
        Typed typed{nullptr, false, 0.0};
        std::string text;
        if (pick < std::size(table)) {
            typed = table[pick];
            text = typed.text;
        } else {
            const double value = bytes.real();
            char buffer[64];
            // Seventeen significant digits are enough for a double to survive the trip through
            // text unchanged, so the parsed value can be compared exactly with the original.
            // Infinities and NaN print as words, which must be refused, hence the isfinite() test
            // below.
            std::snprintf(buffer, sizeof buffer, "%.17g", value);
            text = buffer;
            typed = Typed{nullptr, std::isfinite(value), value};
        }
        const bool accepted = realValue(input)->valueFromText(text);
        if (accepted != typed.number)
            mismatch("valueFromText(\"%s\") answered %d", text.c_str(), accepted);
        if (typed.number)
            m_model.valueSet(input, typed.value);
        else
            m_model.badTextTyped(input);
    }

    void change(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> m = manipulator(bytes);
        const bool begin = bytes.flag();
        if (!m)
            return;
        // While a change is open the handle must not follow its input. The state is a flag and not
        // a count, so one endChange() closes any number of beginChange() calls, and a completed
        // drag closes it too.
        if (begin)
            object(*m)->beginChange();
        else
            object(*m)->endChange();
        m_model.changing(*m, begin);
    }

    void bind(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> m = manipulator(bytes);
        // One byte value in four unbinds the handle, which leaves most binds pointing at an input.
        const bool toNull = bytes.byte() % 4 == 0;
        const std::size_t input = radiusInput(bytes);
        if (!m)
            return;
        object(*m)->commandInput(toNull ? nullptr : radius(input));
        // Binding adds to subscriptions that came from placement data. A handle made from data
        // naming Radius0 and then bound to Radius0 has two, and unbinding it takes away one.
        m_model.bound(*m, toNull ? unbound : static_cast<int>(input));
    }

    void deliver(FuzzBytes& bytes)
    {
        const std::size_t input = anyInput(bytes);
        const std::size_t kind = bytes.choice(3);
        Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
        // A plain event is no value change. The model isn't told of it, so any reaction that
        // check() can see is a mismatch.
        if (kind == 0) {
            Ku::CommandInputEvent event(m_inputs[input]);
            source->deliver(event);
        } else if (kind == 1) {
            Ku::CommandInputValueChangeEvent event(m_inputs[input]);
            source->deliver(event);
            // The value is announced again without being set, so a handle that was dragged away or
            // missed a change during its own catches up now. For the text input, or an invalid
            // one, the model changes nothing.
            m_model.valueChangeDelivered(input);
        } else if (input == Text) {
            static_cast<Ku::TextCommandInput*>(m_inputs[Text])->text("typed", false);
        } else {
            // Announces a deletion while the input in fact lives on. The model isn't told, so
            // subscriptions, bindings and distances must all survive the notice.
            source->deliverPreDelete(m_inputs[input]);
        }
    }

    void fetchPlacement(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> m = manipulator(bytes);
        const std::size_t shape = bytes.choice(4);
        const std::size_t input = anyInput(bytes);
        if (!m)
            return;
        SoftSelectRadiusManipulator* o = object(*m);
        // The four shapes are linear data with an input, linear data without one, data of the base
        // class, and null. Each must count as one more placement, but just the first adds a
        // subscription, and none changes the binding. Repeating the first shape with the same
        // input adds a further subscription each time.
        if (shape == 0) {
            Ku::LinearManipulatorPlacementData data(o, 0.0, 350.0, m_inputs[input]);
            o->fetchPlacementData(&data);
        } else if (shape == 1) {
            Ku::LinearManipulatorPlacementData data(o, 0.0, 350.0, nullptr);
            o->fetchPlacementData(&data);
        } else if (shape == 2) {
            Ku::ManipulatorPlacementData data;
            o->fetchPlacementData(&data);
        } else {
            o->fetchPlacementData(nullptr);
        }
        m_model.placementFetched(*m, shape == 0 ? static_cast<int>(input) : unbound);
    }

    void addCreator(FuzzBytes& bytes)
    {
        const auto kind = static_cast<CreatorKind>(bytes.choice(3));
        if (m_model.creatorCount() >= maximumCreators)
            return;
        // Stays empty for CreatorKind::Empty. Registering it must succeed; the failure is expected
        // later, when a handle's deferred callback calls it.
        CompanionCreatorRegistration::Creator creator;
        if (kind == CreatorKind::MakesCompanion)
            creator = [](SoftSelectRadiusManipulator*) {
                return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<FuzzCompanion>();
            };
        else if (kind == CreatorKind::MakesNothing)
            creator = [](SoftSelectRadiusManipulator*) {
                return Ks::StrongRefCreator<Ku::ScCompanionBase>();
            };
        // The registrations must stand in the same order as the model's creators, because creators
        // are called in that order and an empty one stops the rest.
        m_registrations.push_back(std::make_unique<CompanionCreatorRegistration>(creator));
        m_model.creatorAdded(kind);
    }

    void removeCreator(FuzzBytes& bytes)
    {
        const std::uint8_t pick = bytes.byte();
        if (m_model.creatorCount() == 0)
            return;
        const std::size_t at = pick % m_model.creatorCount();
        // Destroying the registration removes the creator. Companions it has already made stay
        // with their handles, and the handles' expected counts don't drop.
        m_registrations.erase(m_registrations.begin() + static_cast<std::ptrdiff_t>(at));
        m_model.creatorRemoved(at);
    }

    void runDeferred(FuzzBytes& bytes)
    {
        const std::optional<std::size_t> m = manipulator(bytes);
        if (!m)
            return;
        bool threw = false;
        try {
            // With a creator that makes a companion followed by an empty one, the first run must
            // raise the expected count to 2, add one companion and then throw. The callback is
            // gone by then, so a second run does nothing and must not throw.
            object(*m)->runDeferredCallbacks();
        } catch (const std::bad_function_call&) {
            threw = true;
        }
        // deferredRun() updates the model as well as giving the expected outcome, so it must be
        // called exactly once per real run, including one that threw.
        if (threw != m_model.deferredRun(*m))
            mismatch("running the deferred callbacks %s", threw ? "threw" : "did not throw");
    }

    void destroy(FuzzBytes& bytes)
    {
        const std::uint8_t pick = bytes.byte();
        if (m_handles.empty())
            return;
        const std::size_t at = pick % m_handles.size();
        if (m_handles[at].ownedByCommand)
            return;
        delete static_cast<Ks::Object*>(m_handles[at].object);
        // Later handles move down one place here and in the model alike, so the numbers still
        // match.
        m_handles.erase(m_handles.begin() + static_cast<std::ptrdiff_t>(at));
        m_model.destroyed(at);
    }

    // ---- the comparison --------------------------------------------------

    void check() const
    {
        const Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
        for (std::size_t i = 0; i < InputCount; ++i) {
            const InputModel& model = m_model.input(i);
            // Skips an absent Radius1, whose pointer is null, and the text input, which
            // realValue() must not cast.
            if (!model.exists || !model.real)
                continue;
            const Ku::RealValueCommandInput* in = realValue(i);
            if (!same(in->value(), model.value))
                mismatch("input %zu value is %g, model expects %g", i, in->value(), model.value);
            if (in->valid() != model.valid())
                mismatch("input %zu valid() is %d, model expects %d", i, in->valid(),
                         model.valid());
        }
        for (std::size_t k = 0; k < m_handles.size(); ++k) {
            const ManipulatorModel& m = m_model.manipulator(k);
            const SoftSelectRadiusManipulator* o = m_handles[k].object;
            if (!same(o->distance(), m.distance))
                mismatch("manipulator %zu distance is %g, model expects %g", k, o->distance(),
                         m.distance);
            const SoftSelectRadiusCommandInput* expectedBinding =
                m.bound == unbound ? nullptr : radius(static_cast<std::size_t>(m.bound));
            if (o->commandInput() != expectedBinding)
                mismatch("manipulator %zu is bound to %p, model expects %p", k,
                         static_cast<const void*>(o->commandInput()),
                         static_cast<const void*>(expectedBinding));
            // Subscriptions are looked up by the handle's event-site base, so the pointer is
            // converted to that type first.
            const Ku::CommandInputEventSite* site = o;
            for (std::size_t i = 0; i < InputCount; ++i) {
                if (!m_model.input(i).exists)
                    continue;
                // The exact number is compared and not just whether a subscription exists, so a
                // doubled one or a missed unsubscribe is noticed. Text and Plain are included
                // because placement data may name them.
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
        }
        // The per-handle sizes above can't show a companion that left its handle's list but was
        // not destroyed; the count of live objects can.
        if (liveCompanions != static_cast<long>(m_model.companions()))
            mismatch("%ld companions live, model expects %zu", liveCompanions,
                     m_model.companions());
    }

    // Declared first and therefore destroyed last, after the registrations and the list of
    // handles.
    Ku::InteractiveCommandBase m_command;
    std::array<Ku::CommandInputBase*, InputCount> m_inputs{};
    SoftSelectModel m_model;
    // Entry k corresponds to the model's manipulator k; additions go to the end on both sides and
    // removals use the same index.
    std::vector<Handle> m_handles;
    std::vector<std::unique_ptr<CompanionCreatorRegistration>> m_registrations;
};

void World::run(FuzzBytes& bytes)
{
    // The seed corpus is written against this order: append, never reorder.
    using Operation = void (World::*)(FuzzBytes&);
    // A step's first byte, modulo the table's size, picks the entry: with these 18, byte 25 gives
    // index 7, drag. Appending an entry changes the divisor, so bytes below the old size keep
    // their meaning while larger ones may not.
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
    // The cap bounds the time one input can take. The end of the bytes is tested only between
    // steps, so a last step may run with some arguments read as zero.
    for (step = 0; step < maximumSteps && !bytes.exhausted(); ++step) {
        (this->*operations[bytes.choice(std::size(operations))])(bytes);
        check();
    }
}

} // namespace

// The low bit of the first byte chooses one or two radius inputs, and the rest are operations.
// Empty input gives a world with one radius input and no steps. The inner block destroys the world
// before the companion count is tested, so a companion still alive then has outlived its handle.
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
