#include "Ks/Object.h"

#include "HostInterface.h"

namespace Ks {

namespace detail {
void* hostQuery(void* object, InterfaceId id, InterfaceIdList* list, bool all, InterfaceId self,
                InterfaceQueryFunction parentQuery, InterfaceIdsFunction parentIds,
                InterfaceIdFunction parentId)
{
    if (id != nullptr) {
        if (id == self)
            return object;
        return parentQuery != nullptr ? parentQuery(object, id, nullptr, false) : nullptr;
    }
    if (list == nullptr)
        return nullptr;
    if (all) {
        if (parentIds != nullptr) {
            const InterfaceIdList& inherited = parentIds();
            list->insert(list->end(), inherited.begin(), inherited.end());
        }
    } else if (parentId != nullptr) {
        list->push_back(parentId());
    }
    return nullptr;
}
} // namespace detail

KS_DEFINE_HOST_INTERFACE(Object, "Object", detail::NoParent)

Object::~Object() = default;
EventSite::~EventSite() = default;

} // namespace Ks
