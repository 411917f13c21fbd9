// The handle steps: asking for manipulators, dragging, binding, copying,
// making them from owners and placement data, holding and releasing.
#include "session/Session.h"

#include "session/SessionSteps.h"
#include "util/Numbers.h"

#include "Ks/AddIn.h"
#include "Ks/Journal.h"
#include "Ks/UniqueString.h"
#include "Ks/Units/ComplexUnit.h"
#include "Ku/Command.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputSet.h"
#include "Ku/Info.h"
#include "Ku/LinearManipulator.h"
#include "Ku/PlacementData.h"
#include "Ku/RealValueCommandInput.h"
#include "Ku/ScCompanionBase.h"

#include <algorithm>
#include <new>

namespace HostSim {

// Makes handles the way the command would. An interactive command is asked once, and whatever its
// list gained is taken up by the session. For a plain command each real input is asked directly,
// and the step fails if one of them makes a manipulator.
void Session::requestManipulators(const Step& step)
{
    act(step, "ask the command's inputs for their manipulators", [&] {
        std::vector<std::string> made;
        if (m_interactive != nullptr) {
            // The size before the request marks where the new handles start: with two there
            // already and three afterwards, only index 2 is looked at, so a repeated step doesn't
            // track an earlier handle twice.
            const std::size_t before = m_interactive->manipulators().size();
            m_interactive->requestManipulators();
            const auto& all = m_interactive->manipulators();
            const Ks::InterfaceId moduleClass =
                Ks::UniqueString::find("SoftSelectRadiusManipulator", true);
            for (std::size_t i = before; i < all.size(); ++i) {
                // A handle is cast to the module's class only if it answers to that class's
                // interface. One that gives null is named as foreign and not tracked, because the
                // module's functions must not be run on an object of another class.
                void* self = all[i]->queryInterface(moduleClass);
                if (self == nullptr) {
                    made.push_back(m_names.add("foreign-manipulator", {all[i]}));
                    continue;
                }
                // The flag is true for handles the interactive command made. The steps below that
                // make a handle themselves (copy, owner, placement) pass false.
                ManipulatorRecord& record = track(static_cast<ModuleApi::Manipulator*>(self), true);
                made.push_back(record.name);
            }
        } else {
            // A plain command: ask each input directly; it must make nothing.
            std::vector<Ku::Manipulator*> list;
            for (const auto& record : m_inputs)
                if (record->real != nullptr)
                    record->real->requestManipulators(list);
            // Strays are deleted before the step fails, since the list holds bare pointers and the
            // throw would otherwise leak them.
            for (Ku::Manipulator* stray : list)
                delete static_cast<Ks::Object*>(stray);
            if (!list.empty())
                throw StepError(
                    "an input made a manipulator for a command that is not interactive");
        }
        if (made.empty())
            return std::string("no manipulator made") +
                   (m_interactive == nullptr ? " (the command is not interactive)" : "");
        std::string outcome = "made " + join(made, ", ");
        for (const std::string& name : made) {
            // Searching backwards from position 0 matches only at the start of the name, so
            // "manipulator#1" passes and "foreign-manipulator#1" is skipped. The skipped ones have
            // no ManipulatorRecord to look up.
            if (name.rfind("manipulator", 0) != 0)
                continue;
            const ManipulatorRecord& record = manipulator(name);
            const auto* bound = api().bound(record.module);
            outcome += "; " + name + " (axis " + std::to_string(record.linear->axis()) +
                       ", length " + std::to_string(record.linear->length()) + ") bound to " +
                       m_names.of(static_cast<const Ku::CommandInputBase*>(bound)) + ", " +
                       std::to_string(record.linear->deferredCallbacks().size()) +
                       " callback queued";
        }
        return outcome;
    });
}

// Moves a handle through the host and reports where it ended up, which may differ from what was
// asked. Both words are resolved before act, so an unknown handle or a bad number is met before
// the step begins.
void Session::drag(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.word(1));
    const double target = parseNumber(step.word(2));
    act(
        step, [&] { return phrase("drag ", record.name, " to ", target); },
        [&] {
            // The host's drag: a whole gesture for a free handle, one move of
            // the gesture in progress for a held one, which stays held.
            record.linear->dragTo(target);
            // The outcome is returned as a callable, so its text is built only if act calls it. It
            // runs after the enclosing lambda has returned: what it captures by reference must
            // belong to drag itself, like record and target, and not be a local of that lambda.
            return [&] {
                const double now = record.linear->distance();
                // The limit is inferred by comparing the result with the request. Asked for 500
                // and standing at 400, the handle was held at the maximum; asked for -5 and
                // standing at 0, at the minimum; when both are equal no limit is mentioned.
                std::string outcome = phrase("the handle stands at ", now,
                                             now < target   ? " (held at the maximum); "
                                             : now > target ? " (held at the minimum); "
                                                            : "; ");
                if (const InputRecord* in = boundInput(record))
                    describeInput(outcome, *in);
                else
                    outcome += "no input written (the handle is not bound)";
                if (record.linear->changing())
                    outcome += "; the user still holds " + record.name + " (release lets go)";
                return outcome;
            };
        });
}

// Binds a handle to a radius input, or passes null to the module for "none". An input whose radius
// pointer is null is refused before act, so the module is never called with it.
void Session::bind(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.word(1));
    InputRecord* target = nullptr;
    if (step.word(2) != "none") {
        target = &input(step.word(2));
        if (target->radius == nullptr)
            throw StepError("a manipulator binds only to a soft-select radius input; " +
                            target->name + " is not one");
    }
    act(step, "bind " + record.name + " to " + (target ? target->name : "nothing"), [&] {
        api().bind(record.module, target ? target->radius : nullptr);
        // The binding is read back from the module, so the outcome tells what the handle holds now
        // and not merely what the step asked for.
        const ModuleApi::Input* bound = api().bound(record.module);
        return record.name + " is bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr);
    });
}

// Copies a handle with the module's own copy constructor, run in storage the session allocates.
// The outcome shows which state came along: the binding, the queued callbacks and the distance.
void Session::copy(const Step& step)
{
    ManipulatorRecord& original = manipulator(step.word(1));
    act(step, "copy " + original.name, [&] {
        // The module only constructs in place, so the block must be as large as its class, which
        // is what manipulatorSize gives.
        void* storage = ::operator new(ModuleApi::manipulatorSize);
        try {
            api().copyConstruct(storage, *original.module);
        } catch (...) {
            ::operator delete(storage);
            // No object exists when the constructor throws, so the raw block is freed with the
            // matching operator delete and no destructor is run. The exception still goes on to
            // act.
            throw;
        }
        ManipulatorRecord& copied = track(static_cast<ModuleApi::Manipulator*>(storage), false);
        const ModuleApi::Input* bound = api().bound(copied.module);
        return copied.name + ", bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr) +
               ", " + std::to_string(copied.linear->deferredCallbacks().size()) +
               " callbacks queued, distance " + formatNumber(copied.linear->distance());
    });
}

// Calls the module's own factory with an owner, or null for "none", and two whole numbers handed
// on unchanged. The outcome shows the axis and length the new handle reports.
void Session::makeForOwner(const Step& step)
{
    ManipulatorRecord* owner = step.word(1) == "none" ? nullptr : &manipulator(step.word(1));
    const int a = parseInteger(step.word(2));
    const int b = parseInteger(step.word(3));
    act(step, "make a manipulator for owner " + (owner ? owner->name : std::string("none")), [&] {
        ModuleApi::Manipulator* made = api().makeForOwner(owner ? owner->linear : nullptr, a, b);
        ManipulatorRecord& record = track(made, false);
        return record.name + " (axis " + std::to_string(record.linear->axis()) + ", length " +
               std::to_string(record.linear->length()) + ")";
    });
}

// Builds linear placement data from the step's options and has the module make a handle from it.
// Options left out mean no owner, no input, axis 0 and length 350.
void Session::makeFromPlacement(const Step& step)
{
    auto option = [&](const char* key, const char* fallback) {
        return std::string(step.option(key).value_or(std::string_view(fallback)));
    };
    const std::string ownerName = option("manipulator", "none");
    const std::string inputName = option("input", "none");
    ManipulatorRecord* owner = ownerName == "none" ? nullptr : &manipulator(ownerName);
    InputRecord* carried = inputName == "none" ? nullptr : &input(inputName);
    const double axis = parseNumber(option("axis", "0"));
    const double length = parseNumber(option("length", "350"));
    act(step, "make a manipulator from placement data", [&] {
        auto data = std::make_unique<Ku::LinearManipulatorPlacementData>(
            owner ? owner->linear : nullptr, axis, length, carried ? carried->base : nullptr);
        const std::string dataName = m_names.add("placement", {data.get()});
        // The bare pointer is taken before the move, because data is empty once m_placements owns
        // the object. The session keeps the object there, so the data outlives this step.
        Ku::LinearManipulatorPlacementData* raw = data.get();
        m_placements.push_back(std::move(data));
        ManipulatorRecord& record = track(api().makeFromPlacement(raw), false);
        const ModuleApi::Input* bound = api().bound(record.module);
        return record.name + " from " + dataName + " (axis " +
               std::to_string(record.linear->axis()) + ", length " +
               std::to_string(record.linear->length()) + "), bound to " +
               m_names.of(bound ? static_cast<const Ku::CommandInputBase*>(bound) : nullptr);
    });
}

// Hands placement data to a handle that exists already. The options are read for each kind, though
// only "linear" uses them, and there the handle itself is the owner named in the data.
void Session::feedPlacement(const Step& step)
{
    ManipulatorRecord& record = manipulator(step.word(1));
    const std::string& kind = step.word(2);
    auto option = [&](const char* key, const char* fallback) {
        return std::string(step.option(key).value_or(std::string_view(fallback)));
    };
    const std::string inputName = option("input", "none");
    InputRecord* carried = inputName == "none" ? nullptr : &input(inputName);
    const double axis = parseNumber(option("axis", "0"));
    const double length = parseNumber(option("length", "350"));
    act(step, "hand " + kind + " placement data to " + record.name, [&] {
        Ku::ManipulatorPlacementData* data = nullptr;
        if (kind == "plain") {
            m_placements.push_back(std::make_unique<Ku::ManipulatorPlacementData>());
            data = m_placements.back().get();
        } else if (kind == "linear") {
            m_placements.push_back(std::make_unique<Ku::LinearManipulatorPlacementData>(
                record.linear, axis, length, carried ? carried->base : nullptr));
            data = m_placements.back().get();
        }
        // A kind that is neither "plain" nor "linear" leaves data null. There is then no object to
        // name, and null itself is handed to the handle.
        if (data != nullptr)
            m_names.add("placement", {data});
        record.linear->fetchPlacementData(data);
        return std::string("handed over");
    });
}

void Session::hold(const Step& step) { holdOrRelease(step, true); }

void Session::release(const Step& step) { holdOrRelease(step, false); }

// Opens or closes a user's gesture on the handle. Between the two, drag makes single moves within
// the gesture and its outcome says that the handle is still held.
void Session::holdOrRelease(const Step& step, bool hold)
{
    ManipulatorRecord& record = manipulator(step.word(1));
    act(
        step, [&] { return (hold ? "grab " : "let go of ") + record.name; },
        [&] {
            hold ? record.linear->beginChange() : record.linear->endChange();
            return [&] {
                return record.name +
                       (hold ? " is being changed by the user" : " is no longer being changed");
            };
        });
}

} // namespace HostSim
