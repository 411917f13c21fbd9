#include "module/LoadedLibrary.h"

#include "util/FileChecks.h"
#include "util/ProcFiles.h"
#include "util/StrandedThreads.h"
#include "util/Threads.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace HostSim {

namespace {

// Says what is wrong in plain words before the loader is involved: "no such
// file" instead of the loader's wording, and never a FIFO that blocks or a
// library cut short that would be mapped past its end.
void checkLoadable(const std::string& path)
{
    const std::string problem = libraryProblem(path);
    if (!problem.empty())
        throw std::runtime_error("cannot load '" + path + "': " + problem);
}

std::string resolve(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

} // namespace

LoadedLibrary::LoadedLibrary(const std::string& path) : m_path(path)
{
    checkLoadable(path);
    // The module may change the working folder as it loads; opened by its
    // resolved path, the loader's name for it (and every later probe) still
    // names the file that was checked.
    m_resolvedPath = resolve(path);
    try {
        m_threadsAtLoad = threadIdsOfThisProcess();
    } catch (const std::runtime_error&) {
        // No listing: the unload waits for no thread to settle.
    }
    m_handle = ::dlopen(m_resolvedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("cannot load '" + path +
                                 "': " + (why != nullptr ? why : "the loader refused it"));
    }
}

LoadedLibrary::~LoadedLibrary() { close(); }

void* LoadedLibrary::symbol(const char* name) const noexcept
{
    return m_handle != nullptr ? ::dlsym(m_handle, name) : nullptr;
}

void* LoadedLibrary::ownSymbol(const char* name) const
{
    void* address = symbol(name);
    return holds(address) ? address : nullptr;
}

bool LoadedLibrary::holds(const void* address) const
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    return resolve(info.dli_fname) == m_resolvedPath;
}

void LoadedLibrary::close() noexcept
{
    if (m_handle != nullptr) {
        // A host unloads long after the load: what the unload meets is the
        // module's threads where they wait, not a thread still starting.
        letThreadsSettle(m_threadsAtLoad, unloadSettleSeconds);
        parkStrandedThreadsFromNowOn();
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

std::string LoadedLibrary::fileName() const
{
    const auto slash = m_path.find_last_of('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

AddInEntry ownAddInEntry(const LoadedLibrary& library)
{
    return reinterpret_cast<AddInEntry>(library.ownSymbol(addInEntryName));
}

bool loaderHolds(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

bool isMapped(const std::string& resolvedPath) { return mapsHold("/proc/self", resolvedPath); }

} // namespace HostSim
