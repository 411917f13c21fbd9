/*
 * Judges each step against rules the module must keep whatever the script does. before() takes a
 * snapshot of the input values, interface registrations and creator count; after() picks the
 * checks by the step's verb and compares the session with that snapshot, so the two must bracket
 * each step. A load is not judged, only recorded under the library's name, and the matching unload
 * is measured against that record. A broken law comes back as a sentence, with expect lines for a
 * script where the rule can be put that way.
 */
#include "fuzz/Laws.h"

#include "language/Commands.h"
#include "language/Step.h"
#include "module/LoadedLibrary.h"
#include "module/Registrations.h"
#include "session/Session.h"
#include "util/Numbers.h"

#include "Ks/AddIn.h"
#include "Ks/UniqueString.h"
#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <bit>
#include <cmath>
#include <string_view>

namespace HostSim {

namespace {

// The distance a drag to `to` must leave: the maximum when `to` is above
// it, then the minimum when `to` (the distance dragged to, not the maximum)
// is below it, so that a minimum above the maximum wins only for a drag
// below the minimum.
double clamped(const Ku::RealValueCommandInput& input, double to)
{
    // Both limits are compared with the distance asked for, not with the result so far. With a
    // maximum of 10 and a minimum of 20, a drag to 25 leaves 10, while a drag to 15 is first set
    // to 10 and then to 20.
    double limit = 0;
    bool inclusive = true;
    double result = to;
    if (input.hasMaximumValue(limit, inclusive) && to > limit)
        result = limit;
    if (input.hasMinimumValue(limit, inclusive) && to < limit)
        result = limit;
    return result;
}

// Applies only to a linear handle bound to a real input; for other handles there is no value to
// compare. The input's value and the handle's distance must both arrive at the clamped number, so
// a module that updates just one of them breaks the law.
void dragLaw(const Session& session, const Step& step, std::vector<BrokenLaw>& broken)
{
    const ManipulatorRecord* handle = session.findManipulator(step.word(1));
    if (handle == nullptr || handle->linear == nullptr)
        return;
    const InputRecord* input = session.boundInput(*handle);
    if (input == nullptr || input->real == nullptr)
        return;
    double to = 0;
    try {
        to = parseNumber(step.word(2));
    } catch (const std::invalid_argument&) {
        return;
    }
    const double want = clamped(*input->real, to);
    const double value = input->real->value();
    const double distance = handle->linear->distance();
    if (sameNumber(value, want) && sameNumber(distance, want))
        return;
    broken.push_back({"a drag of " + handle->name + " to " + formatNumber(to) +
                          " must leave it and " + input->name + " at " + formatNumber(want) +
                          " (clamped to the maximum, then the minimum); it left " + handle->name +
                          " at " + formatNumber(distance) + " and " + input->name + " at " +
                          formatNumber(value),
                      {"expect value " + input->name + " " + formatNumber(want),
                       "expect distance " + handle->name + " " + formatNumber(want)}});
}

// Reports each handle that failed to follow the input, so one step can add several broken laws.
void valueLaw(const Session& session, const InputRecord& input, double before,
              std::vector<BrokenLaw>& broken)
{
    if (input.real == nullptr || !input.real->valid())
        return;
    const double value = input.real->value();
    // Comparing bits makes a change from 0 to -0 count as a change, and lets a NaN that stayed the
    // same count as none, which an ordinary comparison would get the other way round.
    if (std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(before))
        return; // no change: nothing to follow
    for (const auto& handle : session.manipulators()) {
        // A handle follows every real input it hears, bound or not (the
        // input of its placement data); a copy hears none.
        if (handle->linear == nullptr || handle->linear->changing() ||
            session.subscriptionCount(*handle, input) == 0)
            continue;
        const double distance = handle->linear->distance();
        if (sameNumber(distance, value))
            continue;
        broken.push_back({"a value change of " + input.name + " to " + formatNumber(value) +
                              " must move " + handle->name +
                              ", subscribed to it and not held, there; it stands at " +
                              formatNumber(distance),
                          {"expect distance " + handle->name + " " + formatNumber(value)}});
    }
}

// Asks both questions twice. Answers that vary are reported first, because comparing the two
// methods means something only once each is steady. Only null against not null is compared, not
// the pointers themselves.
void queryLaw(const Session& session, const Step& step, std::vector<BrokenLaw>& broken)
{
    const Ks::IAddIn* addIn = session.addIn();
    const std::string name(step.word(1));
    const Ks::InterfaceId id = Ks::UniqueString::find(name, true);
    const bool query[2] = {addIn->queryInterface(id) != nullptr,
                           addIn->queryInterface(id) != nullptr};
    const bool derived[2] = {addIn->isSameOrDerivedFrom(id) != nullptr,
                             addIn->isSameOrDerivedFrom(id) != nullptr};
    if (query[0] != query[1] || derived[0] != derived[1])
        broken.push_back({"the add-in's answers for " + name + " change from call to call", {}});
    else if (query[0] != derived[0])
        broken.push_back({"for " + name + ", queryInterface " +
                              (query[0] ? "answers" : "gives null") + " but isSameOrDerivedFrom " +
                              (derived[0] ? "answers" : "gives null"),
                          {}});
}

// The name a load step gives the library it loads, as the session names it.
std::string loadedName(const Step& step)
{
    // The result must equal the word an unload step uses later: a load of a companion with as=foo
    // is kept under foo, one without it under companion, and other loads under module.
    if (step.word(1) != "companion")
        return "module";
    const auto as = step.option("as");
    return as ? std::string(*as) : std::string("companion");
}

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

void LawWatch::before(const Session& session)
{
    m_values.clear();
    // The pointers serve after() as keys to compare and are not followed there, so an input the
    // step removes does no harm. The record of loaded libraries is not cleared here, as it has to
    // last from a load to its unload.
    for (const auto& input : session.inputs())
        if (input->real != nullptr)
            m_values.emplace_back(input.get(), input->real->value());
    m_entries = Ks::InterfaceRegister::entries();
    m_creators = session.creatorCount();
}

std::vector<BrokenLaw> LawWatch::after(const Session& session, const Step& step)
{
    std::vector<BrokenLaw> broken;
    // A step without a command gets an empty verb, which matches no check.
    const std::string_view verb = step.command() != nullptr ? step.command()->name : "";
    if (verb == "load" && step.wordCount() >= 2) {
        // The creator count is unsigned, so a load after which it is lower is recorded as 0 rather
        // than wrapping round to a huge number.
        const std::size_t now = session.creatorCount();
        m_made[loadedName(step)] = {addedEntries(m_entries, Ks::InterfaceRegister::entries()),
                                    now > m_creators ? now - m_creators : 0};
        return broken;
    }
    if (verb == "unload" && step.wordCount() >= 2) {
        const auto made = m_made.find(step.word(1));
        if (made == m_made.end())
            return broken;
        // Copied because the erase destroys the entry. It is erased before the checks, so a later
        // load of the same name starts a new record even if this unload cannot be judged.
        const Made was = made->second;
        m_made.erase(made);
        std::string mapsPath;
        try {
            mapsPath = session.mapsPath(step.word(1));
        } catch (const StepError&) {
            return broken;
        }
        // While the loader still holds the library or it is still mapped, it has not really gone,
        // and its registrations may rightly remain.
        if (loaderHolds(mapsPath) || isMapped(mapsPath))
            return broken;
        const auto entries = Ks::InterfaceRegister::entries();
        std::vector<std::string> left;
        // An entry that would not be new beside the present ones is still registered, so it was
        // left behind.
        for (const auto& entry : was.registrations)
            if (addedEntries(entries, {entry}).empty())
                left.push_back(entry.name);
        // The module's own registry goes with it; a companion's creators
        // must leave the registry that stays.
        const std::size_t now = session.creatorCount();
        // If a companion added 3 creators and the count goes from 5 to 3 on unloading, 2 were
        // removed and 1 is left, so the line below expects 3 - 1 = 2 creators. The comparison
        // keeps the unsigned difference from wrapping when the count rose.
        const std::size_t removed = m_creators > now ? m_creators - now : 0;
        const std::size_t creatorsLeft =
            step.word(1) != "module" && was.creators > removed ? was.creators - removed : 0;
        if (left.empty() && creatorsLeft == 0)
            return broken;
        std::string what = "unloading " + step.word(1) + " must remove what it registered; it left";
        std::vector<std::string> expects;
        if (!left.empty()) {
            std::string names;
            for (const std::string& name : left)
                names += (names.empty() ? "" : ", ") + name;
            what += " " + plural(left.size(), "interface registration", "interface registrations") +
                    " (" + names + ")";
            // The expected total is what would remain without the leftovers: 12 entries with 2
            // left behind give 10.
            expects.push_back("expect registrations " +
                              std::to_string(entries.size() - left.size()));
        }
        if (creatorsLeft > 0) {
            what += std::string(left.empty() ? " " : " and ") +
                    plural(creatorsLeft, "companion creator", "companion creators") +
                    " of the unloaded library";
            expects.push_back("expect creators " + std::to_string(now - creatorsLeft));
        }
        broken.push_back({what, expects});
        return broken;
    }
    if (verb == "drag" && step.wordCount() >= 3) {
        dragLaw(session, step, broken);
    } else if ((verb == "type" || verb == "value") && step.wordCount() >= 3 &&
               !(verb == "value" && step.wordCount() >= 4)) {
        // The input is looked up by name after the step and then matched by address with the
        // snapshot. One that was not in the snapshot has no earlier value and is not judged.
        if (const InputRecord* input = session.findInput(step.word(1)))
            for (const auto& [record, before] : m_values)
                if (record == input)
                    valueLaw(session, *input, before, broken);
    } else if (verb == "query" && step.wordCount() >= 2) {
        queryLaw(session, step, broken);
    }
    return broken;
}

} // namespace HostSim
