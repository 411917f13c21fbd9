// A companion module whose creator misbehaves when a manipulator's deferred
// callbacks run it, one way per build: it throws something that is not a
// std::exception, crashes, hangs or ends the process. host-sim must report
// each with the step it happened in and go on being host-sim.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace {

Ks::StrongRefCreator<Ku::ScCompanionBase> misbehave(KaVudadiVIvizavIR::SoftSelectRadiusManipulator*)
{
#if defined(HOSTSIM_CREATOR_THROWS)
    throw 42;
#elif defined(HOSTSIM_CREATOR_CRASHES)
    // The sanitizers' handlers would turn the crash into an exit.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#elif defined(HOSTSIM_CREATOR_HANGS)
    for (;;)
        ::pause();
#elif defined(HOSTSIM_CREATOR_EXITS)
    ::_exit(0);
#endif
    return {};
}

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{&misbehave};

} // namespace
