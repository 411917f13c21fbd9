// The interface query protocol of the host's classes, written once.
//
// HostInterfaceIdentity<H> has the shape of the module's InterfaceIdentity:
// the algorithms and one-time statics for class H, with H's name and protocol
// parent given by one HostInterfaceTraits<H> specialisation, and H's members
// (declared by KS_HOST_INTERFACE() or KS_HOST_INTERFACE_ROOT()) defined by
// KS_DEFINE_HOST_INTERFACE(H) as one-line forwards. A root class names void as
// its parent: it answers for itself only.
#pragma once

#include "Ks/InterfaceId.h"
#include "Ks/UniqueString.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace Ks::detail {

// Specialise for each host class H that answers the protocol:
//   template <> struct HostInterfaceTraits<H> {
//       using Parent = ItsProtocolParent; // void for a root
//       static constexpr std::string_view name = "H";
//   };
template <class H>
struct HostInterfaceTraits;

// Holds no object state. A query climbs one class at a time through the parent's own static
// members: LinearManipulator asked for the id of Manipulator fails its own comparison and matches
// one level up.
template <class H>
class HostInterfaceIdentity {
    using Traits = HostInterfaceTraits<H>;
    using Parent = typename Traits::Parent;
    static constexpr bool isRoot = std::is_void_v<Parent>;
    // is_base_of also holds for a class and itself, so is_same is excluded separately; a class
    // naming itself as parent would make the climb endless.
    static_assert(isRoot || (std::is_base_of_v<Parent, H> && !std::is_same_v<Parent, H>),
                  "HostInterfaceTraits<H>::Parent is a proper base of H, or void for a root, "
                  "for example: using Parent = Ks::Object;");
    // Rejects a qualified name such as "Ku::Manipulator", since the id is looked up by exactly
    // this text.
    static_assert(!Traits::name.empty() && Traits::name.find(':') == std::string_view::npos,
                  "HostInterfaceTraits<H>::name is the bare class name, for example: "
                  "static constexpr std::string_view name = \"Manipulator\";");

public:
    static InterfaceId interfaceId()
    {
        // One static for each H, set on the first call, so later comparisons need no lookup by
        // name.
        static const InterfaceId id = UniqueString::find(std::string(Traits::name), true);
        return id;
    }

    // The list is built once and shared by reference. It holds the class's own id first, then
    // those of its ancestors, nearest first.
    static const InterfaceIdList& staticInterfaceIds()
    {
        static const InterfaceIdList ids = buildInterfaceIds();
        return ids;
    }

    // The id selects one of two jobs. With an id, this searches upwards and returns the object or
    // null. With a null id, it appends parent ids to the list and the result is null in every
    // case.
    static void* queryInterfaceOrGetInterfaces(void* object, InterfaceId id, InterfaceIdList* list,
                                               bool all)
    {
        if (id != nullptr) {
            // The pointer comes back exactly as passed in, at whichever level the id matches; it
            // is not adjusted to the matching base.
            if (id == interfaceId())
                return object;
            // The choice is made at compile time because a root's Parent is void, and a call
            // through it would not compile.
            if constexpr (isRoot)
                return nullptr;
            else
                return Parent::queryInterfaceOrGetInterfaces(object, id, nullptr, false);
        }
        if constexpr (!isRoot) {
            if (list == nullptr)
                return nullptr;
            if (all) {
                // The parent's list starts with the parent itself, so nothing more is added for
                // it. The class's own id is not part of the result.
                const InterfaceIdList& inherited = Parent::staticInterfaceIds();
                list->insert(list->end(), inherited.begin(), inherited.end());
            } else {
                // Without all, only the direct parent is named: LinearManipulator adds Manipulator
                // and nothing above it.
                list->push_back(Parent::interfaceId());
            }
        }
        return nullptr;
    }

    // A null id is answered here, because the shared routine would take it as a request to list.
    static void* queryInterface(const H& self, InterfaceId id)
    {
        if (id == nullptr)
            return nullptr;
        return queryInterfaceOrGetInterfaces(whole(self), id, nullptr, false);
    }

    static void* isSameOrDerivedFrom(const H& self, InterfaceId id)
    {
        if (id == nullptr)
            return nullptr;
        // Searches the finished list instead of climbing. Since that list includes the class's own
        // id, a class counts as derived from itself.
        for (InterfaceId entry : staticInterfaceIds())
            if (entry == id)
                return whole(self);
        return nullptr;
    }

    // Appends to the caller's list without clearing it, so earlier entries stay in front.
    static void getInterfaces(const H& self, InterfaceIdList& list, bool all)
    {
        queryInterfaceOrGetInterfaces(whole(self), nullptr, &list, all);
    }

private:
    static InterfaceIdList buildInterfaceIds()
    {
        InterfaceIdList ids{interfaceId()};
        // The object may be null because listing does not use it. This must not call
        // staticInterfaceIds() of the same H, whose static is still being initialised by this very
        // call; it asks the parent for its list instead.
        queryInterfaceOrGetInterfaces(nullptr, nullptr, &ids, true);
        return ids;
    }

    // The protocol hands out plain void pointers, so const is dropped here; the object itself is
    // not changed.
    static void* whole(const H& self) noexcept { return const_cast<H*>(&self); }
};

} // namespace Ks::detail

// Defines what KS_HOST_INTERFACE() declares, member for member.
#define KS_DEFINE_HOST_INTERFACE(H)                                                                \
    Ks::InterfaceId H::interfaceId()                                                               \
    {                                                                                              \
        return Ks::detail::HostInterfaceIdentity<H>::interfaceId();                                \
    }                                                                                              \
    const Ks::InterfaceIdList& H::staticInterfaceIds()                                             \
    {                                                                                              \
        return Ks::detail::HostInterfaceIdentity<H>::staticInterfaceIds();                         \
    }                                                                                              \
    void* H::queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                       \
                                           Ks::InterfaceIdList* list, bool all)                    \
    {                                                                                              \
        return Ks::detail::HostInterfaceIdentity<H>::queryInterfaceOrGetInterfaces(object, id,     \
                                                                                   list, all);     \
    }                                                                                              \
    Ks::InterfaceId H::getInterfaceId() const { return interfaceId(); }                            \
    void* H::queryInterface(Ks::InterfaceId id) const                                              \
    {                                                                                              \
        return Ks::detail::HostInterfaceIdentity<H>::queryInterface(*this, id);                    \
    }                                                                                              \
    void* H::isSameOrDerivedFrom(Ks::InterfaceId id) const                                         \
    {                                                                                              \
        return Ks::detail::HostInterfaceIdentity<H>::isSameOrDerivedFrom(*this, id);               \
    }                                                                                              \
    void H::getInterfaces(Ks::InterfaceIdList& list, bool all) const                               \
    {                                                                                              \
        Ks::detail::HostInterfaceIdentity<H>::getInterfaces(*this, list, all);                     \
    }
