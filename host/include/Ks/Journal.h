// The host journal: an ordered record of what add-in modules did to the host.
//
// Tests and the simulated host read it to see host-visible effects of a module
// (registrations, add-in construction, postCreation, subscriptions, distance and
// value writes, companion appends) without mocking any host class.
//
// The journal is off by default. While off, record() returns after one relaxed
// atomic load, so instrumented host operations cost nothing measurable.
// Recording never throws: an event that cannot be stored for lack of memory is
// counted in droppedEvents() instead, so the journal never changes what a
// module sees on a failure path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Ks {

struct JournalEvent {
    std::string kind;              // e.g. "register", "subscribe", "distance"
    const void* subject = nullptr; // the host object the event is about
    const void* peer = nullptr;    // a second object, e.g. the input of a subscription
    std::string text;              // a name, where the event has one
    double number = 0.0;           // a value, where the event has one
};

class Journal {
public:
    // Turns recording on or off; events already recorded stay.
    static void enable(bool on) noexcept;
    static bool enabled() noexcept { return s_enabled.load(std::memory_order_relaxed); }

    static void record(const char* kind, const void* subject, const void* peer = nullptr,
                       std::string_view text = {}, double number = 0.0) noexcept
    {
        if (enabled())
            recordSlow(kind, subject, peer, text, number);
    }

    // A copy of every event recorded since the last clear(), oldest first.
    static std::vector<JournalEvent> events();
    // The same copy into `into`, reusing the storage of the events it held, so
    // that reading the journal once per step allocates next to nothing.
    // Returns the journal's version the copy shows.
    static std::uint64_t copyEvents(std::vector<JournalEvent>& into);
    // Moves every event recorded since the last clear() into `into` (whatever
    // it held is dropped) and leaves the journal empty, as clear() does: a
    // reader that owns the journal's content per step reads it without
    // copying a string, and the journal keeps `into`'s storage for the next
    // events. Returns the version of the emptied journal.
    static std::uint64_t takeEvents(std::vector<JournalEvent>& into);
    // Changes whenever an event is recorded or the journal is cleared, so a
    // reader can tell that a copy it holds is still the journal's content.
    static std::uint64_t version() noexcept { return s_version.load(std::memory_order_acquire); }
    static void clear() noexcept;
    static std::size_t droppedEvents() noexcept;

private:
    static void recordSlow(const char* kind, const void* subject, const void* peer,
                           std::string_view text, double number) noexcept;
    static std::atomic<bool> s_enabled;
    static std::atomic<std::uint64_t> s_version;
};

// Turns the journal on for a scope and clears it on entry; restores the previous
// state on exit. Tests use one per case.
class ScopedJournal {
public:
    ScopedJournal() noexcept : m_wasEnabled(Journal::enabled())
    {
        Journal::clear();
        Journal::enable(true);
    }
    ~ScopedJournal() { Journal::enable(m_wasEnabled); }
    ScopedJournal(const ScopedJournal&) = delete;
    ScopedJournal& operator=(const ScopedJournal&) = delete;

private:
    bool m_wasEnabled;
};

} // namespace Ks
