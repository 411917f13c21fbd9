/*
 * Keeps two maps: m_names leads from an address to its name, m_addresses from a name back to one
 * address. Reading an unknown address through of or replaceAddresses also names it.
 */
#include "Names.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace HostSim {

std::string Names::add(const std::string& prefix, std::initializer_list<const void*> addresses,
                       bool numbered)
{
    const std::string name =
        numbered ? prefix + "#" + std::to_string(++m_counters[prefix]) : prefix;
    for (const void* address : addresses)
        m_names[address] = name;
    // Only the first address is what find returns for this name. Reusing an unnumbered prefix
    // moves the name to the newest address.
    if (addresses.size() != 0)
        m_addresses[name] = *addresses.begin();
    return name;
}

void Names::forget(const void* address) noexcept
{
    const auto it = m_names.find(address);
    if (it == m_names.end())
        return;
    const auto back = m_addresses.find(it->second);
    // The name may lead to another address by now; that entry stays.
    if (back != m_addresses.end() && back->second == address)
        m_addresses.erase(back);
    m_names.erase(it);
}

std::string Names::of(const void* address)
{
    if (address == nullptr)
        return "none";
    const auto it = m_names.find(address);
    if (it != m_names.end())
        return it->second;
    return add("object", {address});
}

const void* Names::find(const std::string& name) const
{
    const auto it = m_addresses.find(name);
    return it == m_addresses.end() ? nullptr : it->second;
}

std::string Names::replaceAddresses(const std::string& text)
{
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at)) {
        std::size_t end = at + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        // A bare 0x stays as text, since done does not move.
        if (end == at + 2) {
            at = end;
            continue;
        }
        out.append(text, done, at - done);
        // In "at 0x10 now" end is 7: "at " is copied, address 16 becomes its name, and " now" is
        // left for the tail.
        const auto value = std::strtoull(text.c_str() + at, nullptr, 16);
        out += of(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value)));
        done = at = end;
    }
    out.append(text, done, std::string::npos);
    return out;
}

} // namespace HostSim
