#include "Baselines.h"

#include <cstring>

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

// The empty asm keeps these opaque to the optimiser, so calls to them are
// neither dropped nor merged; it emits no instruction.
void* doNothing(const void*, const void*)
{
    asm volatile("" ::: "memory");
    return nullptr;
}

void* doNothingWithNone()
{
    asm volatile("" ::: "memory");
    return nullptr;
}

const void* EmptyQuery::getInterfaceId() const { return nullptr; }
void* EmptyQuery::queryInterface(const void*) const
{
    asm volatile("" ::: "memory");
    return nullptr;
}
void* EmptyQuery::isSameOrDerivedFrom(const void*) const { return nullptr; }
EmptyQuery::~EmptyQuery() = default;

EmptyQuery* makeEmptyQuery() { return new EmptyQuery; }

// ---- the COM-style table ----------------------------------------------------

namespace {
constexpr Guid ownId{0x6a1f0c3e, 0x51b2, 0x4c7d, {0x9e, 0x10, 0x2b, 0x44, 0x71, 0x0d, 0xa3, 0x5c}};
constexpr Guid secondId{
    0x0d93e6b1, 0x7c44, 0x4a0f, {0x8b, 0x2e, 0x61, 0x07, 0xc9, 0x3a, 0x15, 0xe2}};
constexpr Guid thirdId{
    0x3b7e2a90, 0x1f6d, 0x4e58, {0xa4, 0x33, 0x9c, 0x52, 0x0b, 0x7f, 0x68, 0x11}};
constexpr Guid rootId{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr Guid unknownId{
    0x7f00aa55, 0x2c3d, 0x4b1e, {0x90, 0x8f, 0x4e, 0x2d, 0x6c, 0x13, 0xb7, 0x0a}};

struct InterfaceEntry {
    const Guid* iid;
    long offset;
};

// Four interfaces, like the command input's list; a null entry ends the table.
constexpr InterfaceEntry interfaceTable[] = {
    {&ownId, 0}, {&secondId, 0}, {&thirdId, 0}, {&rootId, 0}, {nullptr, 0}};

bool sameGuid(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }
} // namespace

void* ComStyleObject::queryInterface(const Guid& iid) const
{
    for (const InterfaceEntry* entry = interfaceTable; entry->iid != nullptr; ++entry)
        if (sameGuid(*entry->iid, iid))
            return const_cast<char*>(reinterpret_cast<const char*>(this)) + entry->offset;
    return nullptr;
}
ComStyleObject::~ComStyleObject() = default;

ComStyleObject* makeComStyleObject() { return new ComStyleObject; }
const Guid& comStyleOwnId() { return ownId; }
const Guid& comStyleLastId() { return rootId; }
const Guid& comStyleUnknownId() { return unknownId; }

KindTagged* makeKindTagged(int kind) { return new KindTagged{kind}; }

} // namespace KaVudadiVIvizavIR::bench
