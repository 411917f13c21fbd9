// What the files of the session's steps share (ModuleSteps.cpp,
// InputSteps.cpp, HandleSteps.cpp, CompanionSteps.cpp): how a step's body
// runs. Only the session's own units include it.
#pragma once

#include "session/Session.h"

#include "Ks/Journal.h"

namespace HostSim {

template <class Body>
void Session::act(const Step& step, const std::string& description, Body body)
{
    Ks::Journal::clear();
    std::string outcome;
    try {
        outcome = body();
    } catch (...) {
        // What the host saw before the failure still counts for the message.
        observeJournal();
        throw;
    }
    report(step, description, outcome);
}

} // namespace HostSim
