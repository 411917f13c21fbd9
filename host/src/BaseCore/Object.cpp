#include "Ks/Object.h"

#include "HostInterface.h"

// The name and protocol parent of each host class defined here.
namespace Ks::detail {

template <>
struct HostInterfaceTraits<Ks::Object> {
    using Parent = void;
    static constexpr std::string_view name = "Object";
};

} // namespace Ks::detail

namespace Ks {

KS_DEFINE_HOST_INTERFACE(Object)

Object::~Object() = default;
EventSite::~EventSite() = default;

} // namespace Ks
