#include "util/ProcFiles.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

bool mapsHold(const std::string& process, const std::string& resolvedPath)
{
    std::ifstream maps(process + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last field.
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, std::string::npos, resolvedPath) == 0)
            return true;
    }
    return false;
}

std::vector<long> taskIds(const std::string& process)
{
    struct Close {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    const std::string folder = process + "/task";
    std::unique_ptr<DIR, Close> tasks(::opendir(folder.c_str()));
    if (!tasks)
        throw std::runtime_error("cannot read " + folder + ": " + std::strerror(errno));
    std::vector<long> ids;
    while (const dirent* entry = ::readdir(tasks.get()))
        if (entry->d_name[0] != '.')
            ids.push_back(std::strtol(entry->d_name, nullptr, 10));
    return ids;
}

} // namespace HostSim
