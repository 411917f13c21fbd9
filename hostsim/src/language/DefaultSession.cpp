/*
 * Holds one script as a raw string literal: it drags to 150 against a maximum of 100, expects 100,
 * then types 42 and, after unloading, checks the journal.
 */
#include "language/DefaultSession.h"

namespace HostSim {

// The header's extern declaration gives this const pointer external linkage; without that include
// it would be local to this file.
const char* const defaultSessionScript =
    R"(# The default session: one soft-selection radius edit, from load to unload.
load module
load companion
registrations
expect registered VudadiVIvizavIRAddIn
expect registered SoftSelectRadiusCommandInput
expect registered SoftSelectRadiusManipulator
addin
command interactive
input radius unit=mm min=0.5 max=100 value=10
manipulators
expect bound manipulator#1 input#1
expect subscribed manipulator#1 input#1 1
deferred
expect companions manipulator#1 1
drag manipulator#1 150
expect distance manipulator#1 100
expect value input#1 100
type input#1 42
expect distance manipulator#1 42
end command
unload companion
unload module
expect journal is addin-destruct addin; unregister SoftSelectRadiusManipulator; unregister SoftSelectRadiusCommandInput; unregister VudadiVIvizavIRAddIn
expect mapped module no
)";

} // namespace HostSim
