// Short, stable names for the addresses of the objects a session makes
// (input#1, manipulator#1, companion#1), so that what host-sim prints is the
// same on every run. Both directions are hash lookups: from an address to its
// name (to show a journal event) and from a name to its object (to run a
// script line), so a session's cost per step does not grow with the number of
// objects it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace HostSim {

class Names {
public:
    // Gives the next "<prefix>#N" (or `prefix` alone with `numbered` false) to
    // every address in `addresses` (an object is known by each base part the
    // journal may report it by); the first address is the one `find` gives
    // back. Returns the name.
    std::string add(const std::string& prefix, std::initializer_list<const void*> addresses,
                    bool numbered = true);
    // Drops the object `address` is a part of: its name no longer finds it,
    // and none of its parts has a name any more. The addresses may come back
    // for a new object, which gets a new name.
    void forget(const void* address) noexcept;

    // The name of `address`: "none" for null, and "unnamed" for an address
    // the session gave no name. A name never comes from an address alone: an
    // object host-sim does not know the end of would keep a name its address
    // passes on to whatever is made there next.
    std::string of(const void* address) const { return nameOf(address); }
    // The same, without a copy; valid until the name is forgotten.
    const std::string& nameOf(const void* address) const;
    bool knows(const void* address) const { return m_names.count(address) != 0; }
    // The first address named `name`, or null.
    const void* find(const std::string& name) const;

    // Changes whenever a name is given or forgotten: while it stays, every
    // address has the name it had.
    std::uint64_t version() const noexcept { return m_version; }

    // `text` (a module's own words) with every 0x... that spells an address
    // named here replaced by its name; any other 0x... stays as written.
    std::string replaceAddresses(std::string_view text) const;

private:
    std::unordered_map<const void*, std::string> m_names;
    std::unordered_map<std::string, const void*> m_addresses;
    // Every part named by each name.
    std::unordered_map<std::string, std::vector<const void*>> m_parts;
    std::unordered_map<std::string, int> m_counters;
    std::uint64_t m_version = 0;
};

} // namespace HostSim
