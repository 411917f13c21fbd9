/// @file
/// The host's interface query protocol, written once, for any class.
///
/// InterfaceIdentity<X> holds the protocol's algorithms and its one-time
/// statics for class X: X's interface identifier (the interned interface name)
/// and X's interface-id list (X's identifier followed by its protocol parent's
/// whole list). Everything not about X itself goes to the protocol parent.
///
/// A class answers the protocol with three lines: one InterfaceTraits
/// specialisation (see InterfaceTraits.h), one declaring line in the public
/// section of the class and one defining line in its source file:
///
/// @code
/// // MyManipulator.h
/// #include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
/// class MyManipulator : public Ku::LinearManipulator {
/// public:
///     KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
///     ...
/// };
///
/// // MyManipulator.cpp
/// #include "KaVudadiVIvizavIR/InterfaceIdentity.h"
/// template <>
/// struct KaVudadiVIvizavIR::InterfaceTraits<MyManipulator> {
///     using Parent = Ku::Manipulator;
///     static constexpr std::string_view name = "MyManipulator";
/// };
/// KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(MyManipulator)
/// @endcode
///
/// A class that is itself the protocol parent of another class also has an
/// interface-id list: KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER() in the
/// class (in any section; the soft-select classes keep it protected) and
/// KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(X) in its source file.
///
/// Each declaring macro has its defining macro. A declaring line without its
/// defining line compiles and fails only at link time, naming the member:
///
/// - "undefined reference to `X::staticInterfaceIds()'": X has
///   KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER() but its source file lacks
///   KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(X).
/// - "undefined reference to `X::interfaceId()'" (or to
///   `X::queryInterfaceOrGetInterfaces(...)', or to `vtable for X'): X has
///   KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS() but its source file lacks
///   KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(X).
///
/// The first names the protocol parent, not the class being defined: a child
/// class's identifier list reads its parent's list, so the parent (the class
/// named in the error) is the one whose source file lacks the line.
///
/// InterfaceRegistration<X> (InterfaceRegistration.h) registers X's interface
/// name with the host together with X's own query function, in one line.
///
/// The template is never a base class: a class's bases are part of its binary
/// shape and stay exactly as declared. Its members are static and take the
/// object they answer for.
///
/// The one-time creations are thread-safe and, when they throw, are undone and
/// retried by the next call. Afterwards every operation is a pointer comparison
/// or a scan of the short list and allocates nothing, except when appending to
/// a caller's list.
///
/// A module that uses the template must be built with hidden visibility and,
/// with g++, -fno-gnu-unique (kavudadi_addin_module() does both): its one-time
/// statics then belong to the module and leave with it at unload.
#pragma once

#include "KaVudadiVIvizavIR/InterfaceTraits.h"
#include "Ks/InterfaceId.h"
#include "Ks/UniqueString.h"

#include <atomic>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace KaVudadiVIvizavIR {

namespace detail {

template <class X>
concept HasInterfaceTraits = requires
{
    typename InterfaceTraits<X>::Parent;
    {
        InterfaceTraits<X>::name
        } -> std::convertible_to<std::string_view>;
};

template <class X>
consteval bool hasBareName()
{
    if constexpr (HasInterfaceTraits<X>) {
        constexpr std::string_view name = InterfaceTraits<X>::name;
        return !name.empty() && name.find(':') == std::string_view::npos &&
               name.find(' ') == std::string_view::npos;
    } else {
        return true;
    }
}

// A protocol parent's statics. A class may keep its interface-id list
// protected; a class derived from it may still read it.
template <class P>
struct ParentStatics : P {
    static constexpr bool answersProtocol =
        requires(void* object, Ks::InterfaceId id, Ks::InterfaceIdList* list)
    {
        {
            P::interfaceId()
            } -> std::same_as<Ks::InterfaceId>;
        {
            P::staticInterfaceIds()
            } -> std::same_as<const Ks::InterfaceIdList&>;
        {
            P::queryInterfaceOrGetInterfaces(object, id, list, true)
            } -> std::same_as<void*>;
    };

    static const Ks::InterfaceIdList& staticInterfaceIds() requires answersProtocol
    {
        return P::staticInterfaceIds();
    }
};

template <class X, class P>
consteval bool parentAnswersProtocol()
{
    if constexpr (std::is_class_v<P> && !std::is_final_v<P> && std::is_base_of_v<P, X>)
        return ParentStatics<P>::answersProtocol;
    else
        return true; // reported by the base-class check
}

} // namespace detail

/// The protocol's algorithms and one-time statics for class X. Each of X's
/// protocol members forwards to the member of the same name here, passing
/// `*this` where it is virtual; the defining macros below write those
/// forwards.
template <class X>
class InterfaceIdentity {
    static_assert(detail::HasInterfaceTraits<X>,
                  "InterfaceIdentity<X> needs InterfaceTraits<X>. Specialise it at namespace "
                  "scope before the defining line, for example:\n"
                  "    template <> struct KaVudadiVIvizavIR::InterfaceTraits<MyManipulator> {\n"
                  "        using Parent = Ku::Manipulator;\n"
                  "        static constexpr std::string_view name = \"MyManipulator\";\n"
                  "    };");
    using Traits = InterfaceTraits<X>;
    using Parent = typename Traits::Parent;
    static_assert(!std::is_same_v<Parent, X>,
                  "InterfaceTraits<X>::Parent names X itself. Name the class that answers "
                  "everything not about X, a base of X, for example:\n"
                  "    using Parent = Ku::Manipulator;");
    static_assert(std::is_base_of_v<Parent, X>,
                  "InterfaceTraits<X>::Parent must be a base class of X, since the parent "
                  "answers for the whole X object. Name one of X's bases, for example:\n"
                  "    using Parent = Ku::RealValueCommandInput;");
    static_assert(detail::parentAnswersProtocol<X, Parent>(),
                  "InterfaceTraits<X>::Parent does not answer the interface query protocol: it "
                  "needs static interfaceId(), staticInterfaceIds() and "
                  "queryInterfaceOrGetInterfaces(...). Name a host class, or give the parent "
                  "these lines:\n"
                  "    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();   // in the class\n"
                  "    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();  // in the class\n"
                  "    KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(MyParent)  // source\n"
                  "    KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(MyParent) // source");
    static_assert(detail::hasBareName<X>(),
                  "InterfaceTraits<X>::name is X's bare class name, without a namespace or "
                  "spaces, for example:\n"
                  "    static constexpr std::string_view name = \"MyManipulator\";");

public:
    /// X's interface identifier: the host's interned `Traits::name`.
    static Ks::InterfaceId interfaceId()
    {
        if (const Ks::InterfaceId known = s_knownId.load(std::memory_order_acquire))
            return known;
        return createInterfaceId();
    }

    /// X's identifier followed by the parent's whole list; one list per process.
    static const Ks::InterfaceIdList& staticInterfaceIds()
    {
        if (const Ks::InterfaceIdList* known = s_knownIds.load(std::memory_order_acquire))
            return *known;
        return createInterfaceIds();
    }

    /// X's static query function, the one the host registers. With `id`:
    /// `object` unchanged for X's identifier, else the parent's answer. Without
    /// `id`: appends the parent's whole list (`all`) or the parent's identifier
    /// to `list`, if given, and returns null.
    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,
                                               Ks::InterfaceIdList* list, bool all)
    {
        if (id != nullptr) {
            const Ks::InterfaceId own = s_knownId.load(std::memory_order_acquire);
            // Compared first: a match with the non-null id proves that the
            // identifier exists, so the own-identifier answer tests nothing else.
            if (id == own)
                return object;
            if (own == nullptr)
                return queryBeforeFirstUse(object, id);
            return Parent::queryInterfaceOrGetInterfaces(object, id, nullptr, false);
        }
        if (list == nullptr)
            return nullptr;
        if (all) {
            const Ks::InterfaceIdList& inherited =
                detail::ParentStatics<Parent>::staticInterfaceIds();
            list->insert(list->end(), inherited.begin(), inherited.end());
        } else {
            list->push_back(Parent::interfaceId());
        }
        return nullptr;
    }

    /// The whole object for X's identifier, the parent's answer for any other,
    /// null for null.
    static void* queryInterface(const X& self, Ks::InterfaceId id)
    {
        if (id == nullptr)
            return nullptr;
        return queryInterfaceOrGetInterfaces(whole(self), id, nullptr, false);
    }

    /// The whole object if `id` is in X's interface-id list, else null.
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

    /// Appends the parent's whole list (`all`) or only the parent's identifier
    /// to `list`; never X's own identifier, and `list` is not cleared first.
    static void getInterfaces(const X& self, Ks::InterfaceIdList& list, bool all)
    {
        queryInterfaceOrGetInterfaces(whole(self), nullptr, &list, all);
    }

    // ---- implementation details ---------------------------------------------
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

} // namespace KaVudadiVIvizavIR

/// Defines the members that KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS()
/// declares, in the same order, each a one-line forward to
/// InterfaceIdentity<X>. Use it once at namespace scope in X's source file,
/// after InterfaceTraits<X>. (classType and the list may go unused in a class
/// private to its source file; that is no fault.)
#define KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(X)                                        \
    Ks::InterfaceId X::interfaceId()                                                               \
    {                                                                                              \
        return ::KaVudadiVIvizavIR::InterfaceIdentity<X>::interfaceId();                           \
    }                                                                                              \
    [[maybe_unused]] Ks::InterfaceId X::classType() { return interfaceId(); }                      \
    void* X::queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,                       \
                                           Ks::InterfaceIdList* list, bool all)                    \
    {                                                                                              \
        return ::KaVudadiVIvizavIR::InterfaceIdentity<X>::queryInterfaceOrGetInterfaces(           \
            object, id, list, all);                                                                \
    }                                                                                              \
    Ks::InterfaceId X::getInterfaceId() const { return interfaceId(); }                            \
    void* X::queryInterface(Ks::InterfaceId id) const                                              \
    {                                                                                              \
        return ::KaVudadiVIvizavIR::InterfaceIdentity<X>::queryInterface(*this, id);               \
    }                                                                                              \
    void* X::isSameOrDerivedFrom(Ks::InterfaceId id) const                                         \
    {                                                                                              \
        return ::KaVudadiVIvizavIR::InterfaceIdentity<X>::isSameOrDerivedFrom(*this, id);          \
    }                                                                                              \
    void X::getInterfaces(Ks::InterfaceIdList& list, bool all) const                               \
    {                                                                                              \
        ::KaVudadiVIvizavIR::InterfaceIdentity<X>::getInterfaces(*this, list, all);                \
    }

/// Defines the member that KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER()
/// declares, as a forward to InterfaceIdentity<X>.
#define KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_ID_LIST_MEMBER(X)                                       \
    [[maybe_unused]] const Ks::InterfaceIdList& X::staticInterfaceIds()                            \
    {                                                                                              \
        return ::KaVudadiVIvizavIR::InterfaceIdentity<X>::staticInterfaceIds();                    \
    }
