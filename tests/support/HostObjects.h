// Owning host objects whose own destructors are protected, such as
// manipulators and inputs: their owner destroys them through the host's object
// root, as the host does.
//
// T must derive from Ks::Object along exactly one path.
#pragma once

#include "Ks/Object.h"

#include <memory>

namespace KaVudadiVIvizavIR::testing {

struct DeleteThroughObject {
    void operator()(Ks::Object* object) const { delete object; }
};

template <class T = Ks::Object>
using OwnedObject = std::unique_ptr<T, DeleteThroughObject>;

} // namespace KaVudadiVIvizavIR::testing
