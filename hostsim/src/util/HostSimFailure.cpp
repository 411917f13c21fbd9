#include "util/HostSimFailure.h"

#include <cstring>

namespace HostSim {

std::string failedCallText(const std::string& call, int error)
{
    const char* name = ::strerrorname_np(error);
    return call + ": " + std::strerror(error) + " (" +
           (name != nullptr ? std::string(name) : "errno " + std::to_string(error)) + ")";
}

} // namespace HostSim
