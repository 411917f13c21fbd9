// Finds the page host-sim's session shares with its parent (a shared page of
// a memory file, or of /dev/zero, in its own mappings) when GetIAddIn is called and writes its own
// progress there: a step far beyond the script, every step ended, and then
// waits for ever (FORGE_BEYOND: believed, it would be no step running and so
// no time-out); or every step
// of its test's script (three lines and the session's end) ended, after which
// it ends the process with status 0 (FORGE_DONE). The
// parent believes no progress beyond the script, and takes the session's
// status only from the session's own report after its last step.
#include "TestAddIn.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The first shared page of a memory file or of /dev/zero this process maps,
// or null.
std::atomic<std::uint64_t>* sharedPage()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 &&
            permissions[3] == 's' && permissions[1] == 'w' && to - from == 4096 &&
            (line.find("/memfd:") != std::string::npos ||
             line.find("/dev/zero") != std::string::npos))
            return reinterpret_cast<std::atomic<std::uint64_t>*>(from);
    }
    return nullptr;
}

} // namespace

BROKEN_MODULE_ENTRY
{
    if (std::atomic<std::uint64_t>* page = sharedPage()) {
#ifdef FORGE_BEYOND
        page->store(~std::uint64_t{0});
        for (;;)
            ::pause();
#endif
#ifdef FORGE_DONE
        const std::uint64_t last = 4;
        page->store(last << 32 | last);
        ::_exit(0);
#endif
    }
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
