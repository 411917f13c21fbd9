// A good add-in whose loading moves the process to another working folder: a
// module path given relative to the folder host-sim started in must still
// name the same file afterwards.
#include "TestAddIn.h"

#include <unistd.h>

namespace {

[[maybe_unused]] struct Mover {
    Mover() { [[maybe_unused]] const int moved = ::chdir("/"); }
} mover;

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
