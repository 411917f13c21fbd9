// A thread a module leaves running goes on after the module's unload, in code
// and data that are gone. It faults there at a moment nobody chose, and the
// fault would end the process in the middle of whatever runs then: a check or
// a step that has nothing to do with it would be blamed, and which one would
// change from run to run. So from the first unload on, a fault (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE) in any thread but the one that unloads parks that
// thread for good in this file's code, and the process goes on: the thread is
// then found as what it is, a thread left running. A fault of the unloading
// thread, one before any unload, and a fault signal sent by kill() end the
// process as they would without this (through any handler set before).
//
// And since a host unloads a module long after it loaded it, the threads a
// module started are given a moment to reach where they wait before it is
// unloaded, so that what the unload meets is what a host meets, not a race
// with a thread still starting.
#pragma once

#include <vector>

namespace HostSim {

// Called by the thread that unloads, just before the unload: from now on,
// other threads that fault are parked. Safe to call again; the last caller is
// the thread whose faults are never parked.
void parkStrandedThreadsFromNowOn() noexcept;

// How long an unload waits for the threads to settle, at most.
inline constexpr double unloadSettleSeconds = 0.25;

// Waits until every thread of this process but the caller and those of
// `before` (ids) is off the processor (sleeping, waiting or stopped), for at
// most `seconds`; a thread that keeps running costs the whole wait.
void letThreadsSettle(const std::vector<long>& before, double seconds) noexcept;

} // namespace HostSim
