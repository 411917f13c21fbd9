#include "session/Names.h"

#include "util/Text.h"

namespace HostSim {

std::string Names::add(const std::string& prefix, std::initializer_list<const void*> addresses,
                       bool numbered)
{
    const std::string name =
        numbered ? prefix + "#" + std::to_string(++m_counters[prefix]) : prefix;
    for (const void* address : addresses)
        m_names[address] = name;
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

std::string Names::replaceAddresses(std::string_view text) const
{
    return nameKnownAddresses(text, [this](const void* address) -> const std::string* {
        const auto it = m_names.find(address);
        return it == m_names.end() ? nullptr : &it->second;
    });
}

} // namespace HostSim
