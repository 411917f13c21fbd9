// Base of host objects that notify the host's UI; only its destructor is virtual.
#pragma once

namespace Ku {

class ScNotifier {
public:
    virtual ~ScNotifier();

protected:
    ScNotifier() = default;
    ScNotifier(const ScNotifier&) = default;
    ScNotifier& operator=(const ScNotifier&) = default;
};

} // namespace Ku
