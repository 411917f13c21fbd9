// What one step changed, as facts a script can check, each one written as the
// expectation that pins it ("distance manipulator#1 100", "bound
// manipulator#1 input#1"). A recording writes them after every step and its
// journal, and `diff` compares them between two builds of a module, so that
// both speak of the same things in the same words.
//
// A step's facts are the facts of the fact table (session/Facts.h) that
// differ from what was last observed of them: the observer reads every fact
// of the session after every step, so a change is pinned to the step that
// made it whether or not the step's journal names its object. A new object's
// facts are all written; a subscription count only once it was not 0; creators
// only while a registry is loaded. A step costs one read a fact, the
// session's live objects times the facts about each, whatever the session
// did before, so recording stays linear in the session's length.
#pragma once

#include "session/Facts.h"
#include "util/Writable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

class Session;

class Observer {
public:
    explicit Observer(Session& session);

    // The facts left out of a step's changes because a script could not
    // write them back: a companion's description that the script language
    // cannot write exactly (a leading `#`, a control character), or that holds
    // an address host-sim has no name for (holdsAddress), which would fail on
    // replay. A recording says so.
    struct LeftOut {
        bool unwritable = false;
        bool addressed = false;
    };
    // What changes() calls for each fact that changed, with its value, its
    // key and the words that pin it: any callable taking those three,
    // borrowed for the call, without std::function's copy.
    class ChangeVisitor {
    public:
        template <typename Visit>
        ChangeVisitor(const Visit& visit) noexcept // made from a lambda where it is passed
            : m_visit(&visit), m_call([](const void* borrowed, const FactValue& value,
                                         std::string_view key, std::string_view expectation) {
                  (*static_cast<const Visit*>(borrowed))(value, key, expectation);
              })
        {}
        void operator()(const FactValue& value, std::string_view key,
                        std::string_view expectation) const
        {
            m_call(m_visit, value, key, expectation);
        }

    private:
        const void* m_visit;
        void (*m_call)(const void*, const FactValue&, std::string_view, std::string_view);
    };
    // Call it right after each command step ran or failed (never after an
    // expectation): calls `changed` for every fact that differs from what
    // was last observed of it, in the order objects were made, and takes it
    // as seen; nothing is written as text unless `changed` writes it. `key`
    // is the fact's key (writeFactKey) and `expectation` the words that pin
    // it up to its value ("expect KEY "), both written once for each fact
    // and kept. The `name` of a value lives until the session goes on.
    LeftOut changes(const ChangeVisitor& changed);

private:
    // The last value seen of one fact; a fact not seen yet is new.
    struct Seen {
        FactValue value; // Absent until the fact is seen
        bool known() const { return value.kind != FactValue::Kind::Absent; }
        std::string expectation; // "expect KEY ", written the first time the fact is told
    };
    // What was seen of one object: its fixed facts in the table's order,
    // and those it has one of per companion place or per input.
    struct ObjectSeen {
        std::string name; // the object's name: a new object starts afresh
        std::vector<Seen> facts;
        std::vector<Seen> companions;
        std::vector<std::pair<const void*, Seen>> subscriptions; // by input
    };
    struct ModuleSeen {
        std::string name;
        std::string path; // where it was mapped from when last read
        Seen mapped;
    };

    // Reads the fact into m_read, which every read reuses.
    const FactValue& read(const FactRow& row, const FactSubject& subject)
    {
        row.read(m_session, subject, m_read);
        return m_read;
    }
    // Compares `value` with what `seen` holds and, when it changed, takes it
    // and tells `changed`.
    void compare(const FactRow& row, const FactSubject& subject, Seen& seen, const FactValue& value,
                 const ChangeVisitor& changed, LeftOut& left);
    // Takes `value`, which changed, and tells `changed` of it with the words
    // that pin it, written the first time; or leaves it out.
    void changedValue(const FactRow& row, const FactSubject& subject, Seen& seen,
                      const FactValue& value, const ChangeVisitor& changed, LeftOut& left);

    Session& m_session;
    FactValue m_read;                              // the fact last read
    std::vector<ObjectSeen> m_inputs;              // by place among the session's inputs
    std::vector<ObjectSeen> m_manipulators;        // by place among its manipulators
    std::vector<const FactRow*> m_inputRows;       // an input's rows
    std::vector<const FactRow*> m_manipulatorRows; // a manipulator's, its companions' and
                                                   // subscriptions' rows
    std::vector<const FactRow*> m_sessionRows;     // the session's and its modules' rows
    std::vector<Seen> m_sessionFacts;              // by session row
    std::vector<ModuleSeen> m_modules;
    std::uint64_t m_loaderGeneration = 0;
    std::uint64_t m_mapsPathsWritten = 0; // the session's mapsPathsWritten() when last read
    std::size_t m_inputsSeen = 0;
    std::size_t m_manipulatorsSeen = 0;
    std::uint64_t m_objectsMade = 0; // the session's objectsMade() when they were tracked
};

} // namespace HostSim
