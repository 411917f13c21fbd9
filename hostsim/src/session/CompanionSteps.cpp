// The companion step: the host runs the deferred callbacks, where companion
// creators make the companions.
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

// With a word it serves that one manipulator, without one all of them in the order of their
// records. New companions are told from old ones by position, which relies on callbacks only
// adding at the end of a handle's list.
void Session::runDeferred(const Step& step)
{
    std::vector<ManipulatorRecord*> targets;
    if (step.wordCount() > 1) {
        targets.push_back(&manipulator(step.word(1)));
    } else {
        for (const auto& record : m_manipulators)
            targets.push_back(record.get());
        if (targets.empty())
            throw StepError("there is no manipulator yet: ask the inputs for manipulators with "
                            "`manipulators`");
    }
    // The text this function returns is the outcome of the step.
    act(step, "the host runs the deferred callbacks", [&] {
        std::size_t ran = 0;
        std::vector<std::size_t> before;
        // All counts are taken before any callback runs, so they hold even if one handle's
        // callback adds a companion to another handle.
        for (ManipulatorRecord* record : targets)
            before.push_back(record->linear->companions().size());
        for (ManipulatorRecord* record : targets)
            ran += record->linear->runDeferredCallbacks();
        std::string outcome = std::to_string(ran) + (ran == 1 ? " callback ran" : " callbacks ran");
        std::vector<std::string> companions;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Ku::CompanionList& list = targets[i]->linear->companions();
            // With 1 companion before and 3 now, this visits positions 1 and 2, the two new ones.
            for (std::size_t c = before[i]; c < list.size(); ++c) {
                Ks::RefCounted* object = list[c].get(false);
                // Null when the object is not an ScCompanionBase; it is then still named and
                // listed, with `?` for its description.
                const auto* companion = dynamic_cast<const Ku::ScCompanionBase*>(object);
                nameCompanion(object);
                companions.push_back(
                    m_names.of(object) + " for " + targets[i]->name + ": \"" +
                    (companion ? m_names.replaceAddresses(companion->description()) : "?") + "\"");
            }
        }
        outcome += companions.empty() ? "; no companion made" : "; " + join(companions, "; ");
        return outcome;
    });
}

} // namespace HostSim
