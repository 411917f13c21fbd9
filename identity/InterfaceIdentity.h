// The interface query protocol of the module's classes, written once.
//
// InterfaceIdentity<X> holds the protocol's algorithms and its one-time statics
// for class X: X's interface identifier (the interned bare class name) and X's
// interface-id list (X's identifier followed by its protocol parent's whole
// list). Everything not about X itself goes to the protocol parent's statics.
//
// Each class states its name and protocol parent once, by specialising
// InterfaceTraits, and defines its own protocol members (so that they keep the
// class's own exported names) as one-line forwards to this template. The
// template is never a base class: the classes' bases are part of their binary
// shape and stay exactly as declared.
//
// The one-time creations are thread-safe and, when they throw, are undone and
// retried by the next call. Afterwards every operation is a pointer comparison
// or a scan of the short list and allocates nothing, except when appending to
// a caller's list.
#pragma once

#include "Ks/InterfaceId.h"
#include "Ks/UniqueString.h"

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>

namespace KaVudadiVIvizavIR::detail {

// Specialise for each class X that answers the protocol:
//   template <> struct InterfaceTraits<X> {
//       using Parent = TheProtocolParent;
//       static constexpr std::string_view name = "X";
//   };
template <class X>
struct InterfaceTraits;

template <class X>
class InterfaceIdentity {
    using Traits = InterfaceTraits<X>;
    using Parent = typename Traits::Parent;
    static_assert(std::is_base_of_v<Parent, X>,
                  "InterfaceTraits<X>::Parent must be a base class of X: the parent answers "
                  "queries about the whole X object");
    static_assert(!Traits::name.empty() && Traits::name.find(':') == std::string_view::npos,
                  "InterfaceTraits<X>::name is the bare class name, without a namespace");

public:
    static Ks::InterfaceId interfaceId()
    {
        if (const Ks::InterfaceId known = s_knownId.load(std::memory_order_acquire))
            return known;
        return createInterfaceId();
    }

    static const Ks::InterfaceIdList& staticInterfaceIds()
    {
        if (const Ks::InterfaceIdList* known = s_knownIds.load(std::memory_order_acquire))
            return *known;
        return createInterfaceIds();
    }

    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,
                                               Ks::InterfaceIdList* list, bool all)
    {
        if (id != nullptr) {
            const Ks::InterfaceId own = s_knownId.load(std::memory_order_acquire);
            if (own == nullptr)
                return queryBeforeFirstUse(object, id);
            if (id == own)
                return object;
            return Parent::queryInterfaceOrGetInterfaces(object, id, nullptr, false);
        }
        if (list == nullptr)
            return nullptr;
        if (all) {
            const Ks::InterfaceIdList& inherited = Parent::staticInterfaceIds();
            list->insert(list->end(), inherited.begin(), inherited.end());
        } else {
            list->push_back(Parent::interfaceId());
        }
        return nullptr;
    }

    static void* queryInterface(const X& self, Ks::InterfaceId id)
    {
        if (id == nullptr)
            return nullptr;
        return queryInterfaceOrGetInterfaces(whole(self), id, nullptr, false);
    }

    static void* isSameOrDerivedFrom(const X& self, Ks::InterfaceId id)
    {
        if (id == nullptr)
            return nullptr;
        const Ks::InterfaceIdList* ids = s_knownIds.load(std::memory_order_acquire);
        if (ids == nullptr)
            return isSameOrDerivedFromBeforeFirstUse(self, id);
        for (Ks::InterfaceId entry : *ids)
            if (entry == id)
                return whole(self);
        return nullptr;
    }

    static void getInterfaces(const X& self, Ks::InterfaceIdList& list, bool all)
    {
        queryInterfaceOrGetInterfaces(whole(self), nullptr, &list, all);
    }

private:
    // The identifier and the list are function-local statics, created once
    // (thread-safe, and retried after a throw). Once created, each is also
    // published here, and the queries test this pointer rather than the
    // static: behind the static's guard the compiler inlines the one-time code
    // into every query, which then saves registers and makes a call each time.
    // Null until the static exists; never cleared.
    static constinit inline std::atomic<Ks::InterfaceId> s_knownId{nullptr};
    static constinit inline std::atomic<const Ks::InterfaceIdList*> s_knownIds{nullptr};

    [[gnu::noinline, gnu::cold]] static Ks::InterfaceId createInterfaceId()
    {
        // The temporary name lives only for the lookup; the host owns the result.
        static const Ks::InterfaceId id = Ks::UniqueString::find(std::string(Traits::name), true);
        s_knownId.store(id, std::memory_order_release);
        return id;
    }

    [[gnu::noinline, gnu::cold]] static const Ks::InterfaceIdList& createInterfaceIds()
    {
        static const Ks::InterfaceIdList ids = buildInterfaceIds();
        s_knownIds.store(&ids, std::memory_order_release);
        return ids;
    }

    // The first queries create what they test, then ask again.
    [[gnu::noinline, gnu::cold]] static void* queryBeforeFirstUse(void* object, Ks::InterfaceId id)
    {
        createInterfaceId();
        return queryInterfaceOrGetInterfaces(object, id, nullptr, false);
    }

    [[gnu::noinline, gnu::cold]] static void* isSameOrDerivedFromBeforeFirstUse(const X& self,
                                                                                Ks::InterfaceId id)
    {
        createInterfaceIds();
        return isSameOrDerivedFrom(self, id);
    }

    static Ks::InterfaceIdList buildInterfaceIds()
    {
        Ks::InterfaceIdList ids;
        ids.push_back(interfaceId());
        queryInterfaceOrGetInterfaces(nullptr, nullptr, &ids, true);
        return ids;
    }

    // The address of the whole object, whichever base the call came through.
    static void* whole(const X& self) noexcept { return const_cast<X*>(&self); }
};

} // namespace KaVudadiVIvizavIR::detail

// Defines X's protocol members as forwards to InterfaceIdentity<X>. classType
// is defined separately by the classes that have it.
#define KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_MEMBERS(X)                                              \
    Ks::InterfaceId X::interfaceId() { return detail::InterfaceIdentity<X>::interfaceId(); }       \
    const Ks::InterfaceIdList& X::staticInterfaceIds()                                             \
    {                                                                                              \
        return detail::InterfaceIdentity<X>::staticInterfaceIds();                                 \
    }                                                                                              \
    void* X::queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                       \
                                           Ks::InterfaceIdList* list, bool all)                    \
    {                                                                                              \
        return detail::InterfaceIdentity<X>::queryInterfaceOrGetInterfaces(object, id, list, all); \
    }                                                                                              \
    Ks::InterfaceId X::getInterfaceId() const { return interfaceId(); }                            \
    void* X::queryInterface(Ks::InterfaceId id) const                                              \
    {                                                                                              \
        return detail::InterfaceIdentity<X>::queryInterface(*this, id);                            \
    }                                                                                              \
    void* X::isSameOrDerivedFrom(Ks::InterfaceId id) const                                         \
    {                                                                                              \
        return detail::InterfaceIdentity<X>::isSameOrDerivedFrom(*this, id);                       \
    }                                                                                              \
    void X::getInterfaces(Ks::InterfaceIdList& list, bool all) const                               \
    {                                                                                              \
        detail::InterfaceIdentity<X>::getInterfaces(*this, list, all);                             \
    }
