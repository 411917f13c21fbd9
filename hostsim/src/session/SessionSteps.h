// What the files of the session's steps share (ModuleSteps.cpp,
// InputSteps.cpp, HandleSteps.cpp, CompanionSteps.cpp): how a step's body
// runs. Only the session's own units include it.
#pragma once

#include "session/Session.h"

#include "util/Numbers.h"

#include "Ks/Journal.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace HostSim {

// A step's text as given, or made by the function given.
template <class Text>
std::string stepText(Text&& text)
{
    if constexpr (std::is_invocable_v<Text&>)
        return text();
    else
        return std::string(std::forward<Text>(text));
}

// The parts of a phrase: texts, and numbers as formatNumber writes them.
inline std::size_t phraseSize(std::string_view text) { return text.size(); }
inline std::size_t phraseSize(double) { return 24; }
inline void appendPhrase(std::string& out, std::string_view text) { out += text; }
inline void appendPhrase(std::string& out, double number) { appendNumber(out, number); }

// `parts` one after the other in one string, made with room for what a
// caller usually appends (an input's description), so one allocation.
template <class... Parts>
std::string phrase(const Parts&... parts)
{
    std::string out;
    out.reserve((std::size_t{48} + ... + phraseSize(parts)));
    (appendPhrase(out, parts), ...);
    return out;
}

template <class Describe, class Body>
void Session::act(const Step& step, Describe&& describe, Body body)
{
    const bool shows = m_presenter.showsSteps();
    const std::string description = shows ? stepText(describe) : std::string();
    // A step's journal starts empty; it is, unless something was recorded
    // since the last step took its events.
    if (Ks::Journal::version() != m_takenVersion)
        Ks::Journal::clear();
    auto outcome = [&] {
        try {
            return body();
        } catch (...) {
            // What the host saw before the failure still counts for the message.
            observeJournal(false);
            throw;
        }
    }();
    observeJournal(true);
    report(step, description, shows ? stepText(outcome) : std::string());
}

} // namespace HostSim
