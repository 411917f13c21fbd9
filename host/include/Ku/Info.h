// Descriptive text of a command input: its name in the dialog and its tool tip.
#pragma once

#include <string>

namespace Ku {

struct Info {
    std::string name;
    std::string toolTip;
};

} // namespace Ku
