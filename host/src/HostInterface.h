// Defines the interface query protocol for a host class: the class's statics
// and its four virtual operations, with `Parent` answering everything that is
// not about the class itself. Use Ks::detail::NoParent for a root.
#pragma once

#include "Ks/InterfaceId.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"

namespace Ks::detail {

struct NoParent {};

template <class P>
struct ParentFunctions {
    static constexpr InterfaceQueryFunction query = &P::queryInterfaceOrGetInterfaces;
    static constexpr InterfaceIdsFunction ids = &P::staticInterfaceIds;
    static constexpr InterfaceIdFunction id = &P::interfaceId;
};

template <>
struct ParentFunctions<NoParent> {
    static constexpr InterfaceQueryFunction query = nullptr;
    static constexpr InterfaceIdsFunction ids = nullptr;
    static constexpr InterfaceIdFunction id = nullptr;
};

inline InterfaceIdList hostInterfaceIds(InterfaceId self, InterfaceIdsFunction parentIds)
{
    InterfaceIdList ids{self};
    if (parentIds != nullptr) {
        const InterfaceIdList& inherited = parentIds();
        ids.insert(ids.end(), inherited.begin(), inherited.end());
    }
    return ids;
}

} // namespace Ks::detail

#define KS_DEFINE_HOST_INTERFACE(H, NAME, P)                                                       \
    Ks::InterfaceId H::interfaceId()                                                               \
    {                                                                                              \
        static const Ks::InterfaceId id = Ks::UniqueString::find(NAME, true);                      \
        return id;                                                                                 \
    }                                                                                              \
    const Ks::InterfaceIdList& H::staticInterfaceIds()                                             \
    {                                                                                              \
        static const Ks::InterfaceIdList ids =                                                     \
            Ks::detail::hostInterfaceIds(interfaceId(), Ks::detail::ParentFunctions<P>::ids);      \
        return ids;                                                                                \
    }                                                                                              \
    void* H::queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                       \
                                           Ks::InterfaceIdList* list, bool all)                    \
    {                                                                                              \
        using Parent = Ks::detail::ParentFunctions<P>;                                             \
        return Ks::detail::hostQuery(object, id, list, all, interfaceId(), Parent::query,          \
                                     Parent::ids, Parent::id);                                     \
    }                                                                                              \
    Ks::InterfaceId H::getInterfaceId() const { return interfaceId(); }                            \
    void* H::queryInterface(Ks::InterfaceId id) const                                              \
    {                                                                                              \
        return id == nullptr                                                                       \
                   ? nullptr                                                                       \
                   : queryInterfaceOrGetInterfaces(const_cast<H*>(this), id, nullptr, false);      \
    }                                                                                              \
    void* H::isSameOrDerivedFrom(Ks::InterfaceId id) const                                         \
    {                                                                                              \
        if (id == nullptr)                                                                         \
            return nullptr;                                                                        \
        for (Ks::InterfaceId entry : staticInterfaceIds())                                         \
            if (entry == id)                                                                       \
                return const_cast<H*>(this);                                                       \
        return nullptr;                                                                            \
    }                                                                                              \
    void H::getInterfaces(Ks::InterfaceIdList& list, bool all) const                               \
    {                                                                                              \
        queryInterfaceOrGetInterfaces(const_cast<H*>(this), nullptr, &list, all);                  \
    }
