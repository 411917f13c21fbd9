/*
 * Keeps three maps in step: address to name, name to first address, and name to all its addresses.
 * Adding fills them; forgetting starts from any one address and uses the third map to reach the
 * others. Lookups use `find`, so asking about an unknown address or name inserts nothing.
 */
#include "session/Names.h"

#include "util/Text.h"

namespace HostSim {

std::string Names::add(const std::string& prefix, std::initializer_list<const void*> addresses,
                       bool numbered)
{
    // A new prefix's counter starts at 0 and is incremented first, giving "input#1", then
    // "input#2"; forgetting leaves counters alone, so numbers are not reused.
    const std::string name =
        numbered ? prefix + "#" + std::to_string(++m_counters[prefix]) : prefix;
    for (const void* address : addresses)
        m_names[address] = name;
    if (addresses.size() != 0)
        m_addresses[name] = *addresses.begin();
    m_parts[name].assign(addresses.begin(), addresses.end());
    ++m_version;
    return name;
}

void Names::forget(const void* address) noexcept
{
    const auto it = m_names.find(address);
    if (it == m_names.end())
        return;
    ++m_version;
    // Copied because the loop below erases the entry `it` points to while still comparing against
    // the name.
    const std::string name = it->second;
    m_addresses.erase(name);
    const auto parts = m_parts.find(name);
    if (parts != m_parts.end()) {
        for (const void* part : parts->second) {
            // A part's address may have been named anew for another object.
            const auto named = m_names.find(part);
            if (named != m_names.end() && named->second == name)
                m_names.erase(named);
        }
        m_parts.erase(parts);
    }
    // Erased by key, since `it` may be invalid by now; does nothing if the loop already removed
    // it.
    m_names.erase(address);
}

const std::string& Names::nameOf(const void* address) const
{
    // Static, so the returned reference outlives the call.
    static const std::string none = "none";
    static const std::string unnamed = "unnamed";
    if (address == nullptr)
        return none;
    const auto it = m_names.find(address);
    return it != m_names.end() ? it->second : unnamed;
}

const void* Names::find(const std::string& name) const
{
    const auto it = m_addresses.find(name);
    return it == m_addresses.end() ? nullptr : it->second;
}

std::string Names::replaceAddresses(std::string_view text) const
{
    return nameKnownAddresses(text, [this](const void* address) -> const std::string* {
        const auto it = m_names.find(address);
        return it == m_names.end() ? nullptr : &it->second;
    });
}

} // namespace HostSim
