// What the measurements compare the module against, kept in a shared library
// of their own so that they are called the way the module's functions are:
// across a library boundary, never inlined into the caller.
#pragma once

#include <cstdint>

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

// Do nothing: plain calls into this library, through the caller's PLT, with the
// arguments of a query and of get().
void* doNothing(const void* object, const void* id);
void* doNothingWithNone();

// The floor under every query: an object whose virtual queryInterface, the
// second entry of its table as in the host's classes, does nothing. The call
// has the query's shape (through the object's table, the object and one
// pointer as arguments, a pointer back) and no PLT hop, as a query has.
class EmptyQuery {
public:
    virtual const void* getInterfaceId() const;
    virtual void* queryInterface(const void* id) const;
    virtual void* isSameOrDerivedFrom(const void* id) const;
    virtual ~EmptyQuery();
};
// Made in this library, so the caller cannot see the object's type.
EmptyQuery* makeEmptyQuery();

// A COM-style query: a static table of 16-byte interface identifiers with the
// offset of each interface in the object, scanned in order and compared by
// value, as ATL's table-driven QueryInterface does.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
class ComStyleObject {
public:
    virtual void* queryInterface(const Guid& iid) const;
    virtual ~ComStyleObject();
};
ComStyleObject* makeComStyleObject();
// The object's own interface (the table's first entry), the last entry, and
// one in no table.
const Guid& comStyleOwnId();
const Guid& comStyleLastId();
const Guid& comStyleUnknownId();

// An object that names its kind in a plain field: what a closed hierarchy
// tests inline, with no call at all.
struct KindTagged {
    int kind;
};
KindTagged* makeKindTagged(int kind);

} // namespace KaVudadiVIvizavIR::bench
