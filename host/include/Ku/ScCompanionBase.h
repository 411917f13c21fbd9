// Base of companion objects that other modules attach to manipulators.
// Companions are counted; a manipulator keeps its companions through strong
// references in its companion list.
#pragma once

#include "Ks/RefCounted.h"

#include <string>

namespace Ku {

class ScCompanionBase : public Ks::RefCounted {
public:
    // One line that tells a person what the companion is; shown by host tools.
    virtual std::string description() const;

protected:
    ScCompanionBase() = default;
    ~ScCompanionBase() override;
};

} // namespace Ku
