// The browser view's page: its files, built into host-sim (cmake/EmbedAssets.cmake
// writes them into a source file), so that host-sim serves them with nothing
// read from the file system and the page works offline.
#pragma once

#include <string_view>

namespace HostSim {

struct Asset {
    std::string_view name; // "index.html", "view.js", "view.css"
    std::string_view contentType;
    std::string_view content;
};

// The asset named exactly `name`, or null: a request's path is only ever
// compared with these names.
const Asset* findAsset(std::string_view name) noexcept;

} // namespace HostSim
