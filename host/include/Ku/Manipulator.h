// Host manipulators: on-screen handles that the user drags.
//
// A manipulator holds three things that modules hook into:
// - the deferred-callback queue: callables run later by the host
//   (runDeferredCallbacks()), in the order queued. It belongs to this
//   manipulator alone: a copy starts with an empty queue, so a callback that
//   points at the original never runs for the copy;
// - the expected companion count, which only grows;
// - the companion list, strong references to companions made for this
//   manipulator. A copy starts with none, since companions are made for one
//   manipulator.
//
// The owner destroys a manipulator through its public virtual destructor.
#pragma once

#include "Ks/Object.h"
#include "Ks/RefCounted.h"
#include "Ku/ScNotifier.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace Ku {

class InteractiveCommandBase;
class ManipulatorPlacementData;
class Manipulator;

using DeferredCallback = std::function<void()>;

// The companion list: appends are journalled as "companion-append".
class CompanionList {
public:
    explicit CompanionList(const Manipulator* owner) noexcept : m_owner(owner) {}
    CompanionList(const CompanionList&) = delete;
    CompanionList& operator=(const CompanionList&) = delete;

    // Appends a copy of `reference`; on failure the list is unchanged.
    void push_back(const Ks::StrongRefBase& reference);
    std::size_t size() const noexcept { return m_references.size(); }
    bool empty() const noexcept { return m_references.empty(); }
    const Ks::StrongRefBase& operator[](std::size_t i) const noexcept { return m_references[i]; }
    auto begin() const noexcept { return m_references.begin(); }
    auto end() const noexcept { return m_references.end(); }

private:
    const Manipulator* m_owner;
    std::vector<Ks::StrongRefBase> m_references;
};

class Manipulator : public Ks::Object, public ScNotifier {
public:
    KS_HOST_INTERFACE();
    ~Manipulator() override;

    // Shows or hides the handle; calls onVisibilityChanged() when that changes.
    virtual void visible(bool show, bool animate);
    // A request for fresh placement data. The stand-in host only notes it: this
    // base does nothing and LinearManipulator journals "requery-placement";
    // data reaches the manipulator when the host calls fetchPlacementData().
    virtual void requeryPlacementData();

    // Finishes creation; journals "postCreation".
    void postCreation();
    int postCreationCount() const noexcept { return m_postCreations; }

    // True while the user is changing the handle: from the press that begins
    // a gesture (beginChange) to the release that ends it (endChange).
    bool changing() const noexcept { return m_changing; }
    // The user presses the handle: it is changing from now on, and listed in
    // changingManipulators(). Pressing a handle already pressed changes
    // nothing. Throws std::bad_alloc when the host cannot list it; the handle
    // is then not changing.
    void beginChange();
    // The user lets go: the handle is no longer changing and leaves the list.
    // Letting go of a handle that is not pressed changes nothing. No event
    // tells anyone of it.
    void endChange() noexcept;
    // Every manipulator the user is changing now, in the order the changes
    // began. A manipulator leaves it when its change ends or when it is
    // destroyed; a copy starts unpressed. A listener asks it, while a value
    // change is delivered, which handle's drag wrote the value. Read it on the
    // host's UI thread, and by index: a handler may press or let go of a
    // handle while it is read.
    static const std::vector<Manipulator*>& changingManipulators() noexcept;

    // Host entry: hands placement data to the manipulator.
    void fetchPlacementData(ManipulatorPlacementData* data) { onFetchedPlacementData(data); }
    bool isVisible() const noexcept { return m_visible; }

    std::deque<DeferredCallback>& deferredCallbacks() noexcept { return m_deferred; }
    const std::deque<DeferredCallback>& deferredCallbacks() const noexcept { return m_deferred; }
    // Runs queued callbacks front to back, each removed before it runs, until
    // the queue is empty. A callback's exception propagates; the callbacks
    // behind it stay queued. Returns how many ran.
    std::size_t runDeferredCallbacks();

    std::uint64_t& expectedCompanionCount() noexcept { return m_expectedCompanions; }
    std::uint64_t expectedCompanionCount() const noexcept { return m_expectedCompanions; }
    CompanionList& companions() noexcept { return m_companions; }
    const CompanionList& companions() const noexcept { return m_companions; }

    // The command the manipulator works for (taken from the owner when made
    // for an owner manipulator), or null.
    InteractiveCommandBase* command() const noexcept { return m_command; }
    Manipulator* owner() const noexcept { return m_owner; }
    // How many times placement data was handed to the host base.
    int placementDataCount() const noexcept { return m_placements; }

    Manipulator& operator=(const Manipulator&) = delete;

protected:
    explicit Manipulator(InteractiveCommandBase* command);
    explicit Manipulator(Manipulator* owner);
    Manipulator(const Manipulator& other);

    // The host hands over placement data; the base journals "placement".
    virtual void onFetchedPlacementData(ManipulatorPlacementData* data);
    // Called after the user moved the handle.
    virtual void onChanged();
    virtual void onVisibilityChanged();
    virtual void onStatesChanged();
    virtual void onStatesBegin(std::uint64_t states);
    virtual void onStatesEnd(std::uint64_t states);
    virtual void onPreDelete();
    virtual void onUsesPreview(bool preview);

private:
    InteractiveCommandBase* m_command = nullptr;
    Manipulator* m_owner = nullptr;
    std::deque<DeferredCallback> m_deferred;
    std::uint64_t m_expectedCompanions = 0;
    CompanionList m_companions;
    int m_postCreations = 0;
    int m_placements = 0;
    bool m_changing = false;
    bool m_visible = true;
};

} // namespace Ku
