/*
 * Keeps a process-wide table that maps interface names to query functions, with one entry for each
 * live InterfaceRegister. Constructing one appends its entry and destroying it removes that entry,
 * so the object must live as long as the name should resolve. One mutex guards the table, and the
 * journal is written only after it is released.
 */
#include "Ks/InterfaceRegister.h"

#include "Ks/Journal.h"

#include <algorithm>
#include <mutex>

namespace Ks {

namespace {
struct Registration {
    // Identifies the entry to remove; a name could not, since several registrations may share one.
    // It is compared, never dereferenced.
    const InterfaceRegister* owner;
    InterfaceRegister::Entry entry;
};

struct RegisterTable {
    std::mutex mutex;
    std::vector<Registration> registrations;
};

RegisterTable& table()
{
    // Modules may unregister during process exit, after this library's own
    // statics would have gone, so the table lives for the whole process.
    static RegisterTable* const instance = new RegisterTable;
    return *instance;
}
} // namespace

InterfaceRegister::InterfaceRegister(const std::string& name, InterfaceQueryFunction query)
{
    RegisterTable& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.registrations.push_back(Registration{this, Entry{name, query}});
    }
    Journal::record("register", this, nullptr, name);
}

InterfaceRegister::~InterfaceRegister()
{
    RegisterTable& t = table();
    std::string name;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = std::find_if(t.registrations.begin(), t.registrations.end(),
                               [this](const Registration& r) { return r.owner == this; });
        if (it == t.registrations.end())
            return;
        // Saved before the erase, for the journal call after the lock.
        name = std::move(it->entry.name);
        t.registrations.erase(it);
    }
    Journal::record("unregister", this, nullptr, name);
}

InterfaceQueryFunction InterfaceRegister::lookup(const std::string& name)
{
    RegisterTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Searches newest first: if "A" is registered with q1 and then q2, this returns q2, and q1
    // again once the second registration is destroyed.
    for (auto it = t.registrations.rbegin(); it != t.registrations.rend(); ++it)
        if (it->entry.name == name)
            return it->entry.query;
    return nullptr;
}

std::vector<InterfaceRegister::Entry> InterfaceRegister::entries()
{
    RegisterTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<Entry> out;
    out.reserve(t.registrations.size());
    for (const Registration& r : t.registrations)
        out.push_back(r.entry);
    return out;
}

} // namespace Ks
