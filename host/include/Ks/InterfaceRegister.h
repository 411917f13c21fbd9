// The host's table of interface names and their static query functions.
//
// A module registers each of its interface names at load by constructing one
// static InterfaceRegister, and removes it at unload by destroying it. The host
// keeps its own copy of the name. Registration and removal are journalled as
// "register" and "unregister" with the name as text.
//
// Names may be registered more than once (two modules may offer the same name);
// lookup() then answers with the newest registration still alive.
#pragma once

#include "Ks/InterfaceId.h"

#include <string>
#include <vector>

namespace Ks {

class InterfaceRegister {
public:
    InterfaceRegister(const std::string& name, InterfaceQueryFunction query);
    ~InterfaceRegister();
    InterfaceRegister(const InterfaceRegister&) = delete;
    InterfaceRegister& operator=(const InterfaceRegister&) = delete;

    struct Entry {
        std::string name;
        InterfaceQueryFunction query = nullptr;
    };

    // The query function registered under `name`, or null.
    static InterfaceQueryFunction lookup(const std::string& name);
    // Every live registration, oldest first.
    static std::vector<Entry> entries();
};

} // namespace Ks
