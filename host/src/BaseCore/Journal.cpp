#include "Ks/Journal.h"

#include <mutex>
#include <new>

namespace Ks {

namespace {
struct JournalStore {
    std::mutex mutex;
    std::vector<JournalEvent> events;
    std::size_t dropped = 0;
};

JournalStore& store() noexcept
{
    // Built in static storage, so that the first use (which may be clear(),
    // noexcept, out of memory) allocates nothing; never destroyed, because
    // modules unloaded at process exit may still record.
    alignas(JournalStore) static unsigned char storage[sizeof(JournalStore)];
    static JournalStore* const instance = ::new (static_cast<void*>(storage)) JournalStore;
    return *instance;
}
} // namespace

std::atomic<bool> Journal::s_enabled{false};
// Starts above 0, so that a reader's "no copy yet" never matches it.
std::atomic<std::uint64_t> Journal::s_version{1};

void Journal::enable(bool on) noexcept { s_enabled.store(on, std::memory_order_relaxed); }

void Journal::recordSlow(const char* kind, const void* subject, const void* peer,
                         std::string_view text, double number) noexcept
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        s.events.push_back(JournalEvent{kind, subject, peer, std::string(text), number});
        s_version.fetch_add(1, std::memory_order_release);
    } catch (...) {
        // Out of memory: keep the host's behaviour unchanged and only count it.
        ++s.dropped;
    }
}

std::vector<JournalEvent> Journal::events()
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.events;
}

std::uint64_t Journal::copyEvents(std::vector<JournalEvent>& into)
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    into.assign(s.events.begin(), s.events.end());
    return s_version.load(std::memory_order_relaxed);
}

std::uint64_t Journal::takeEvents(std::vector<JournalEvent>& into)
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    into.clear();
    into.swap(s.events);
    s.dropped = 0;
    return s_version.fetch_add(1, std::memory_order_release) + 1;
}

void Journal::clear() noexcept
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.events.clear();
    s.dropped = 0;
    s_version.fetch_add(1, std::memory_order_release);
}

std::size_t Journal::droppedEvents() noexcept
{
    JournalStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.dropped;
}

} // namespace Ks
