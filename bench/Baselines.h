// What the measurements compare the module against, kept in a shared library
// of their own so that they are called the way the module's functions are:
// across a library boundary, never inlined into the caller.
#pragma once

namespace KaVudadiVIvizavIR::bench {

// Stands in for a process-wide object such as the companion registry.
struct PlainRegistry {
    PlainRegistry();
    ~PlainRegistry();
    PlainRegistry(const PlainRegistry&) = delete;
    PlainRegistry& operator=(const PlainRegistry&) = delete;
    int value;
};

// A function-local static behind the compiler's thread-safe guard.
PlainRegistry* plainStaticAccessor();
// A pointer in a global, set before the first call; no guard at all.
PlainRegistry* plainGlobalPointer();

// Does nothing; what calling a function costs, the loop's measure of zero.
void* doNothing(const void* object, const void* id);

} // namespace KaVudadiVIvizavIR::bench
