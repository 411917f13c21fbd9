#include "Ks/RefCounted.h"

#include <cstdlib>
#include <utility>

namespace Ks {

RefCounted::~RefCounted() = default;

void RefCounted::incRef() const noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }

void RefCounted::decRef() const noexcept
{
    const long before = m_count.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        delete this;
    else if (before <= 0)
        std::abort(); // a release without a reference: the object is already gone
}

StrongRefBase::StrongRefBase(RefCounted* object) noexcept : m_object(object)
{
    if (m_object != nullptr)
        m_object->incRef();
}

StrongRefBase::StrongRefBase(RefCounted* fresh, AdoptNew) noexcept : StrongRefBase(fresh)
{
    if (m_object != nullptr) {
        m_object->incRef(); // the creation reference
        m_extra = true;
    }
}

StrongRefBase::StrongRefBase(const StrongRefBase& other) noexcept : StrongRefBase(other.m_object) {}

StrongRefBase::StrongRefBase(StrongRefBase&& other) noexcept
    : m_object(std::exchange(other.m_object, nullptr)), m_extra(std::exchange(other.m_extra, false))
{}

StrongRefBase& StrongRefBase::operator=(StrongRefBase other) noexcept
{
    std::swap(m_object, other.m_object);
    std::swap(m_extra, other.m_extra);
    return *this;
}

StrongRefBase::~StrongRefBase()
{
    // A creation reference nobody took over stays: that is a leak the caller
    // made, and the leak checkers are there to report it.
    if (m_object != nullptr)
        m_object->decRef();
}

RefCounted* StrongRefBase::get(bool addRef) const noexcept
{
    if (addRef && m_object != nullptr)
        m_object->incRef();
    return m_object;
}

void StrongRefBase::extraDecRef() noexcept
{
    if (m_extra) {
        m_extra = false;
        m_object->decRef();
    }
}

} // namespace Ks
