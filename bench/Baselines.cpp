#include "Baselines.h"

namespace KaVudadiVIvizavIR::bench {

namespace {
// A volatile read keeps the constructor dynamic, as the registry's is, so the
// compiler cannot turn the static into a constant and drop its guard.
volatile int initialValue = 1;

PlainRegistry globalRegistry;
} // namespace

// Not const and not local to this file, so every call really loads it; hidden,
// so the load is one instruction rather than a trip through the GOT.
__attribute__((visibility("hidden"))) PlainRegistry* globalPointer = &globalRegistry;

PlainRegistry::PlainRegistry() : value(initialValue) {}
PlainRegistry::~PlainRegistry() = default;

PlainRegistry* plainStaticAccessor()
{
    static PlainRegistry registry;
    return &registry;
}

PlainRegistry* plainGlobalPointer() { return globalPointer; }

void* doNothing(const void*, const void*)
{
    // Opaque to the optimiser, so calls to it are neither dropped nor merged.
    asm volatile("" ::: "memory");
    return nullptr;
}

} // namespace KaVudadiVIvizavIR::bench
