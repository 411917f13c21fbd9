// Destroys a newly made host object unless ownership was handed on, so that a
// make() that fails after the construction leaves nothing behind.
#pragma once

#include "Ks/Object.h"

namespace KaVudadiVIvizavIR::detail {

class OwnedUntilReleased {
public:
    explicit OwnedUntilReleased(Ks::Object* object) noexcept : m_object(object) {}
    ~OwnedUntilReleased() { delete m_object; }
    OwnedUntilReleased(const OwnedUntilReleased&) = delete;
    OwnedUntilReleased& operator=(const OwnedUntilReleased&) = delete;

    void release() noexcept { m_object = nullptr; }

private:
    Ks::Object* m_object;
};

} // namespace KaVudadiVIvizavIR::detail
