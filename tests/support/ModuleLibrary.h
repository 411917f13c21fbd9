// Loading an add-in module the way the host's add-in manager does: by path,
// with the platform loader, and finding symbols by their plain names.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace KaVudadiVIvizavIR::testing {

// `path` with every symbolic link resolved, as /proc/self/maps names files, or
// `path` itself when it cannot be resolved (it no longer exists, say).
inline std::string resolvedPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// True while the file at `path` is mapped into this process. Only a whole path
// counts, so that a library whose path begins or ends like another's is not
// taken for it; a file replaced on disk while mapped still counts.
inline bool isMapped(const std::string& path)
{
    const std::string wanted = resolvedPath(path);
    const std::string replaced = wanted + " (deleted)";
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the line's last field and the only one with a slash.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string_view mapped = std::string_view(line).substr(slash);
        if (mapped == wanted || mapped == replaced)
            return true;
    }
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

    // A non-virtual member function found by its decorated name, as a pointer
    // to member of type Member, or null. Such a pointer is the function's
    // address and a zero adjustment of `this`, in the C++ ABI that g++ and
    // clang follow on this platform.
    template <class Member>
    Member memberFunction(const char* name) const
    {
        static_assert(std::is_member_function_pointer_v<Member>);
        struct Representation {
            void* address;
            std::ptrdiff_t thisAdjustment;
        };
        static_assert(sizeof(Member) == sizeof(Representation));
        const Representation representation{dlsym(m_handle, name), 0};
        if (representation.address == nullptr)
            return nullptr;
        Member member;
        std::memcpy(&member, &representation, sizeof member);
        return member;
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
