// The laws of the host contract that every step of a fuzzed session is held
// to, for the soft-select module and any add-in built on its classes:
//   - a drag leaves the handle and its bound input at the same value: the
//     input's maximum when the distance dragged to is above it, its minimum
//     when that distance is below it (both tested on the distance dragged
//     to, the maximum first), else that distance;
//   - a value change that notifies (typed, or set without `quiet`) to a
//     valid value moves every handle subscribed to the input that the user
//     does not hold to that value;
//   - the add-in's answers to an interface query are the same on every
//     call, and queryInterface and isSameOrDerivedFrom agree on whether it
//     answers at all.
//   - unloading a library that then leaves the process removes every
//     interface registration it made from the host's register, and every
//     companion creator it added from the module's registry (one left
//     points at code that is gone); a library that stays mapped is the
//     mapped-library finding's, not this law's.
// A law is checked in the session's process, like an `expect`, right after
// the step ran; a broken law comes back as the expectations that would have
// held, so that a script can show it again.
#pragma once

#include "Ks/InterfaceRegister.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {

class Session;
class Step;

struct BrokenLaw {
    std::string what;                 // which law, and what was seen
    std::vector<std::string> expects; // "expect value input#1 5", ...; may be empty
};

// Watches one session's steps: told before each step, asked after it.
class LawWatch {
public:
    // Notes what the laws compare with (the inputs' values, the registers)
    // before a step.
    void before(const Session& session);
    // The laws `step`, which ran without being refused, broke; empty for none.
    // A load is noted: what it registered and added, under the library's name.
    std::vector<BrokenLaw> after(const Session& session, const Step& step);

private:
    struct Made {
        std::vector<Ks::InterfaceRegister::Entry> registrations;
        std::size_t creators = 0;
    };
    std::vector<std::pair<const void*, double>> m_values; // by input record
    std::vector<Ks::InterfaceRegister::Entry> m_entries;  // before the step
    std::size_t m_creators = 0;                           // before the step
    std::map<std::string, Made> m_made;                   // by module name, while loaded
};

} // namespace HostSim
