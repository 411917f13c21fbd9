// Loading an add-in module the way the host's add-in manager does: by path,
// with the platform loader, and finding symbols by their plain names.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace KaVudadiVIvizavIR::testing {

// True while `path` is mapped into this process.
inline bool isMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// True while the loader still holds `path` (without loading it).
inline bool isLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// One dlopen handle; unload() (or the destructor) dlcloses it.
class ModuleLibrary {
public:
    explicit ModuleLibrary(std::string path, int flags = RTLD_NOW | RTLD_LOCAL)
        : m_path(std::move(path)), m_handle(dlopen(m_path.c_str(), flags))
    {
        if (m_handle == nullptr)
            throw std::runtime_error("cannot load " + m_path + ": " + dlerror());
    }
    ~ModuleLibrary() { unload(); }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    template <class Function>
    Function* symbol(const char* name) const
    {
        return reinterpret_cast<Function*>(dlsym(m_handle, name));
    }

    void unload()
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
            m_handle = nullptr;
        }
    }

    const std::string& path() const noexcept { return m_path; }
    bool loaded() const noexcept { return m_handle != nullptr; }

private:
    std::string m_path;
    void* m_handle;
};

} // namespace KaVudadiVIvizavIR::testing
