// The fuzzer's reference model of the soft-select radius world: what every host
// operation the driver performs must do to the inputs, the manipulators and
// their companions, written from the rules of the input and the manipulator
// and independently of the module's code. It knows nothing of the module's
// objects; the driver (SoftSelectWorldFuzzer.cpp) performs each operation on
// the real objects, tells the model, and compares the two.
//
// Manipulators are numbered in the order they were added; removing one moves
// the later ones down, as in the driver's own list.
//
// Built with KAVUDADI_FUZZ_PLANTED_FAULT the model forgets to clamp a drag to
// the input's minimum, so that the fuzzer can be shown to find a mismatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KaVudadiVIvizavIR::fuzzing {

// The world's inputs: one or two soft-select radius inputs, a plain
// real-valued input and a text input.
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

    bool valid() const;
};

struct ManipulatorModel {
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

class SoftSelectModel {
public:
    explicit SoftSelectModel(bool twoRadiusInputs);

    const InputModel& input(std::size_t index) const { return m_inputs[index]; }
    const ManipulatorModel& manipulator(std::size_t index) const { return m_manipulators[index]; }
    std::size_t manipulatorCount() const { return m_manipulators.size(); }
    std::size_t creatorCount() const { return m_creators.size(); }
    // Companions held by all manipulators together.
    std::size_t companions() const;

    // ---- manipulators --------------------------------------------------------
    // A manipulator made with make(), bound to nothing; it queued one callback.
    void made(int axis, int length);
    // Made by a radius input asked for its manipulators: (0, 350), bound to it.
    void madeByInput(std::size_t input);
    // Made from placement data; subscribed to `input` unless it is unbound.
    void madeFromPlacement(int axis, int length, int input);
    // A copy: the original's distance, binding and parameters, and nothing else.
    void copied(std::size_t original);
    void destroyed(std::size_t manipulator);
    // commandInput(input), unbound for null.
    void bound(std::size_t manipulator, int input);
    // Placement data handed over; it names `input`, or unbound.
    void placementFetched(std::size_t manipulator, int input);
    void changing(std::size_t manipulator, bool changing);
    // The user drags the handle to `target`.
    void dragged(std::size_t manipulator, double target);
    // The host runs the handle's deferred callbacks; true if that must throw.
    bool deferredRun(std::size_t manipulator);

    // ---- inputs ----------------------------------------------------------------
    enum class Limit { Maximum, Minimum, ClearMaximum, ClearMinimum, Both };
    void limit(std::size_t input, Limit which, double value);
    // A value set with the value-changed event.
    void valueSet(std::size_t input, double value);
    // Text that does not parse as a number: the input turns invalid.
    void badTextTyped(std::size_t input);
    // A value-changed event delivered for the input as it is.
    void valueChangeDelivered(std::size_t input);

    // ---- creators --------------------------------------------------------------
    void creatorAdded(CreatorKind kind);
    void creatorRemoved(std::size_t at);

private:
    void add(int axis, int length);
    void subscribe(ManipulatorModel& m, int input);
    void unsubscribe(ManipulatorModel& m, int input);

    std::array<InputModel, InputCount> m_inputs{};
    std::vector<ManipulatorModel> m_manipulators;
    std::vector<CreatorKind> m_creators;
};

} // namespace KaVudadiVIvizavIR::fuzzing
