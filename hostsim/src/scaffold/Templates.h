// The files `host-sim new` writes, with @NAME@ for the module's name (and
// @KIND@, @A_KIND@, @WHAT@): the files of src/scaffold/templates, built into
// host-sim (EmbedAssets.cmake writes them into a source file), so that a new
// project needs nothing read from the file system.
#pragma once

#include <string_view>

namespace HostSim {

struct Template {
    std::string_view name; // "addin.cpp.in"
    std::string_view content;
};

// The template named exactly `name`, or null.
const Template* findTemplate(std::string_view name) noexcept;

} // namespace HostSim
