/*
 * Splits at the first '=' if a non-empty, slash-free name precedes it: a=b=c gives a and b=c,
 * while =x stays whole.
 */
#include "util/Subcommand.h"

namespace HostSim {

std::pair<std::string, std::string> namedCompanion(const std::string& given)
{
    const auto equals = given.find('=');
    if (equals != std::string::npos && equals > 0 && given.rfind('/', equals) == std::string::npos)
        return {given.substr(0, equals), given.substr(equals + 1)};
    return {"companion", given};
}

} // namespace HostSim
