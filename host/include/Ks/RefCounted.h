// Counted objects and the strong references that keep them alive.
//
// A RefCounted object is deleted when its last reference goes. StrongRefBase is
// a counted reference; StrongRefCreator<T> is the reference that hands over a
// newly made object. A creator carries one extra reference, the object's
// creation reference, which the receiver gives up with extraDecRef() once it
// has taken its own reference. A creator result that is destroyed without
// extraDecRef() therefore leaks its object, which the leak checkers report.
//
// Copies never carry the extra reference; moves carry it along. A moved-from
// reference holds nothing and is safe to destroy. Counting is atomic; the
// references themselves are not thread-safe.
#pragma once

#include <atomic>
#include <utility>

namespace Ks {

class RefCounted {
public:
    void incRef() const noexcept;
    // Deletes the object when the count reaches zero.
    void decRef() const noexcept;
    long refCount() const noexcept { return m_count.load(std::memory_order_acquire); }

    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

protected:
    RefCounted() noexcept = default;
    virtual ~RefCounted();

private:
    mutable std::atomic<long> m_count{0};
};

class StrongRefBase {
public:
    StrongRefBase() noexcept = default;
    explicit StrongRefBase(RefCounted* object) noexcept;
    StrongRefBase(const StrongRefBase& other) noexcept;
    StrongRefBase(StrongRefBase&& other) noexcept;
    StrongRefBase& operator=(StrongRefBase other) noexcept;
    ~StrongRefBase();

    // The object, or null. With `addRef` true the caller receives a reference
    // of its own and must decRef() it.
    RefCounted* get(bool addRef) const noexcept;
    // Gives up the creation reference a creator carries; does nothing on a
    // reference that carries none.
    void extraDecRef() noexcept;
    bool carriesCreationReference() const noexcept { return m_extra; }

protected:
    struct AdoptNew {};
    StrongRefBase(RefCounted* fresh, AdoptNew) noexcept;

private:
    RefCounted* m_object = nullptr;
    bool m_extra = false;
};

template <class T>
class StrongRefCreator : public StrongRefBase {
public:
    StrongRefCreator() noexcept = default;

    // Makes a new U (T or derived from T) and hands it over with its creation
    // reference.
    template <class U = T, class... Args>
    static StrongRefCreator create(Args&&... args)
    {
        return StrongRefCreator(new U(std::forward<Args>(args)...));
    }

    T* get(bool addRef) const noexcept { return static_cast<T*>(StrongRefBase::get(addRef)); }

private:
    explicit StrongRefCreator(T* fresh) noexcept : StrongRefBase(fresh, AdoptNew{}) {}
};

} // namespace Ks
