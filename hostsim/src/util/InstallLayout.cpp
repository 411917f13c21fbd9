#include "util/InstallLayout.h"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

namespace HostSim {

std::filesystem::path loadedLibraryFolder(const std::string& hostLibrary)
{
    // RTLD_NOLOAD finds the copy already mapped (by its file name or its
    // soname) and never loads another one.
    void* handle = dlopen(hostLibrary.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return {};
    std::filesystem::path folder;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        folder = std::filesystem::path(map->l_name).parent_path();
    dlclose(handle);
    // The run path gives <prefix>/bin/../lib; show the folder itself.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    return error ? folder : canonical;
}

std::string moduleBeside(const std::string& hostLibrary, const std::string& moduleFileName)
{
    const std::filesystem::path folder = loadedLibraryFolder(hostLibrary);
    return folder.empty() ? moduleFileName : (folder / moduleFileName).string();
}

} // namespace HostSim
