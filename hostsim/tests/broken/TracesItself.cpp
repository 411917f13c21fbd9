// Not broken: a well-behaved add-in whose static constructor makes its
// process traced (PTRACE_TRACEME), as debuggers' helpers, crash reporters
// and some licence libraries do. Its parent becomes its tracer, and the
// process stops at every signal until the tracer lets it go on.
//
// GetIAddIn raises SIGUSR1, which the module handles itself: it returns its
// add-in only when the handler ran, so a tracer that let the process go on
// but swallowed the signal it stopped for makes the call fail.
#include "TestAddIn.h"

#include <signal.h>
#include <sys/ptrace.h>

namespace {

const Ks::InterfaceRegister registration("TestAddIn",
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);

volatile sig_atomic_t handled = 0;

void handle(int) { handled = 1; }

const bool traced = [] {
    struct sigaction action {};
    action.sa_handler = &handle;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
}();

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    handled = 0;
    ::raise(SIGUSR1);
    return traced && handled != 0 ? &addIn : nullptr;
}
