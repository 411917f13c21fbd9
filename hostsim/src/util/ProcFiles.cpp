#include "util/ProcFiles.h"

#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

bool mapsHold(const std::string& process, const std::string& resolvedPath)
{
    return mapsHoldEach(process, {resolvedPath}).front();
}

std::vector<bool> mapsHoldEach(const std::string& process,
                               const std::vector<std::string>& resolvedPaths)
{
    std::vector<bool> held(resolvedPaths.size(), false);
    std::ifstream maps(process + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last field.
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        for (std::size_t i = 0; i < resolvedPaths.size(); ++i)
            if (!resolvedPaths[i].empty() &&
                line.compare(slash, std::string::npos, resolvedPaths[i]) == 0)
                held[i] = true;
    }
    return held;
}

std::vector<long> taskIds(const std::string& process)
{
    // Read straight from the folder into a buffer on the stack: a session
    // counts its threads after every step it records, and a directory
    // stream's buffer and bookkeeping would cost more than the listing.
    const std::string folder = process + "/task";
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw std::runtime_error("cannot read " + folder + ": " + std::strerror(errno));
    std::vector<long> ids;
    alignas(8) char buffer[4096];
    for (;;) {
        // A directory is listed, not read: readSome does not apply.
        const long size = ::syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0) {
            const int error = errno;
            throw std::runtime_error("cannot read " + folder + ": " + std::strerror(error));
        }
        if (size == 0)
            break;
        for (long at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_name[0] != '.') {
                long id = 0;
                std::from_chars(entry->d_name, entry->d_name + std::strlen(entry->d_name), id);
                ids.push_back(id);
            }
            at += entry->d_reclen;
        }
    }
    return ids;
}

} // namespace HostSim
