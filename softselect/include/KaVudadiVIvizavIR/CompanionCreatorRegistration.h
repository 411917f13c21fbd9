// How another module adds a companion creator to the registry.
//
// Define one CompanionCreatorRegistration at namespace scope in your module:
//
//     namespace {
//     KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
//         [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
//             return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<MyCompanion>(manipulator);
//         }};
//     }
//
// It appends the creator when your module loads and removes exactly that
// creator when your module unloads, so the registry never keeps code of a
// module that is gone. Everything here is inline and compiled into your
// module; the soft-select module itself exports no way to add a creator.
//
// Every creator registered here is wrapped: the registry's entry holds a
// private wrapper that tags your creator with its registration, so that
// removal finds exactly this registration's entry, at its own place in the
// list. So for an entry of the registry (or of a copy from getCreators()),
// target<T>() gives null for your creator's own type T, and target_type() names
// the wrapper, not your type. Calling an entry calls your creator; copying an
// entry copies your creator.
//
// Give the callable itself (a function, a lambda, a function object) rather
// than a std::function: then the wrapper holds it directly, beside a pointer
// to its registration. A std::function stores a trivially copyable target of
// up to 16 bytes (with libstdc++) in its own storage, and the registration
// pointer takes 8 of them. So a creator that is trivially copyable and at most
// 8 bytes is stored without allocation: a function pointer, a lambda that
// captures nothing, or a lambda with one pointer-sized capture besides the
// owner (one pointer, one double, or two ints). Companion creation copies
// every entry twice per run (its working copy and a fresh copy per call), and
// for such a creator these copies allocate nothing. Measured with libstdc++
// (g++ 12 and clang 14 alike): three ints, two doubles, two pointers, or one
// pointer in a type with a copy constructor of its own each cost one
// allocation per copy, as does a creator given as a std::function.
//
// The creator must be copy constructible, since the registry's entries are
// std::function objects and companion creation calls copies; a move-only
// callable (one capturing a std::unique_ptr, say) fails to compile with a
// message that says so. Share state through a pointer or a std::shared_ptr.
//
// An empty creator (an empty std::function, a null function pointer, nullptr)
// may be registered too; companion creation then raises std::bad_function_call
// when it reaches it, as for any empty creator. It is wrapped like every other.
//
// Your module must be loaded after the soft-select module (it links against
// it) and unloaded before it. Construct and destroy registrations on the
// host's UI thread, or at load and unload.
#pragma once

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"

#include <algorithm>
#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace KaVudadiVIvizavIR {

namespace detail {
// Anything but a std::function that can be called with a manipulator and
// gives a companion reference.
template <class Callable>
concept CompanionCreatorInvocable =
    !std::same_as<Callable, CompanionClassFactoryForSoftSelectRadiusManipulator::Creator> &&
    std::is_invocable_r_v<Ks::StrongRefCreator<Ku::ScCompanionBase>, Callable&,
                          SoftSelectRadiusManipulator*>;

// A callable to register as itself: such a callable that can be copied, as
// the registry's entries are.
template <class Callable>
concept CompanionCreatorCallable =
    CompanionCreatorInvocable<Callable> && std::copy_constructible<Callable>;

// One that cannot be copied, only to be refused with a message.
template <class Callable>
concept MoveOnlyCompanionCreator =
    CompanionCreatorInvocable<Callable> && !std::copy_constructible<Callable>;

template <class>
inline constexpr bool alwaysFalse = false;
} // namespace detail

class CompanionCreatorRegistration {
public:
    using Creator = CompanionClassFactoryForSoftSelectRadiusManipulator::Creator;

    // A std::function, or anything only convertible to one (nullptr).
    explicit CompanionCreatorRegistration(Creator creator) { add(std::move(creator)); }

    // Any other callable, held directly by the wrapper.
    template <detail::CompanionCreatorCallable Callable>
    explicit CompanionCreatorRegistration(Callable creator)
    {
        // A null pointer is an empty creator, as std::function makes it.
        if constexpr (std::is_pointer_v<Callable> || std::is_member_pointer_v<Callable>) {
            if (creator == nullptr) {
                add(Creator());
                return;
            }
        }
        add(std::move(creator));
    }

    // A callable that cannot be copied: refused, since the registry keeps
    // copies. (Chosen over the std::function constructor, which would fail
    // deep inside std::function.)
    template <detail::MoveOnlyCompanionCreator Callable>
    explicit CompanionCreatorRegistration(Callable)
    {
        static_assert(detail::alwaysFalse<Callable>,
                      "CompanionCreatorRegistration needs a copyable creator: the registry keeps "
                      "it in a std::function and companion creation calls copies of it. Capture "
                      "shared state by pointer or std::shared_ptr rather than std::unique_ptr "
                      "or another move-only member.");
    }

    ~CompanionCreatorRegistration()
    {
        auto& creators = CompanionClassFactoryForSoftSelectRadiusManipulator::get()->m_creators;
        creators.erase(std::remove_if(creators.begin(), creators.end(),
                                      [this](const Creator& c) { return m_isOwnEntry(c, this); }),
                       creators.end());
    }

    CompanionCreatorRegistration(const CompanionCreatorRegistration&) = delete;
    CompanionCreatorRegistration& operator=(const CompanionCreatorRegistration&) = delete;

private:
    // Tags the creator with its registration, so removal finds exactly it.
    template <class Callable>
    struct Tagged {
        const CompanionCreatorRegistration* owner;
        Callable creator;
        // Not const: a creator may change its own state, in the copy it is called on.
        Ks::StrongRefCreator<Ku::ScCompanionBase> operator()(SoftSelectRadiusManipulator* m)
        {
            return std::invoke(creator, m);
        }
    };

    template <class Held>
    void add(Held creator)
    {
        m_isOwnEntry = [](const Creator& entry, const CompanionCreatorRegistration* owner) {
            const Tagged<Held>* tagged = entry.target<Tagged<Held>>();
            return tagged != nullptr && tagged->owner == owner;
        };
        CompanionClassFactoryForSoftSelectRadiusManipulator::get()->m_creators.push_back(
            Tagged<Held>{this, std::move(creator)});
    }

    // Whether a registry entry is this registration's.
    bool (*m_isOwnEntry)(const Creator&, const CompanionCreatorRegistration*) = nullptr;
};

} // namespace KaVudadiVIvizavIR
