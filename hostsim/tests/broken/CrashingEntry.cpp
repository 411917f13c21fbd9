// GetIAddIn writes through a wild pointer. The default action is restored
// first, so that a sanitizer's handler does not turn the crash into an exit.
#include "TestAddIn.h"

#include <csignal>
#include <cstdint>

extern "C" __attribute__((visibility("default"), no_sanitize("address", "undefined"))) Ks::IAddIn*
GetIAddIn()
{
    std::signal(SIGSEGV, SIG_DFL);
    // Read back through a volatile, so the compiler cannot see the address.
    volatile std::uintptr_t wild = 16;
    *reinterpret_cast<volatile int*>(wild) = 1;
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
