// Telling which interface registrations a load (or an unload) made or left, by
// comparing snapshots of the host's register taken before and after it.
#pragma once

#include "Ks/InterfaceRegister.h"

#include <algorithm>
#include <vector>

namespace HostSim {

using RegisterEntries = std::vector<Ks::InterfaceRegister::Entry>;

// The entries of `after` that `before` does not hold, in `after`'s order. A
// name registered again with another query function counts as added.
inline RegisterEntries addedEntries(const RegisterEntries& before, const RegisterEntries& after)
{
    RegisterEntries out;
    for (const auto& entry : after)
        if (std::none_of(before.begin(), before.end(), [&](const auto& old) {
                return old.name == entry.name && old.query == entry.query;
            }))
            out.push_back(entry);
    return out;
}

} // namespace HostSim
