// A shared library loaded by path with the platform loader, the way the host's
// add-in manager loads add-in modules, and the probes that tell whether a
// library is still in the process after it was closed.
#pragma once

#include <string>
#include <vector>

namespace Ks {
class IAddIn;
}

namespace HostSim {

class LoadedLibrary {
public:
    // Loads `path` with RTLD_NOW | RTLD_LOCAL. Throws std::runtime_error with a
    // message that says what is wrong: no such file, not a shared library, or
    // the loader's own complaint (an unresolved symbol, say).
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The address of `name` looked up by its plain (or mangled) name, or null.
    // The loader also searches the library's dependencies.
    void* symbol(const char* name) const noexcept;
    // The same, but only when this library itself defines `name`: a companion
    // that links the module must not pass for the module.
    void* ownSymbol(const char* name) const;
    // True when `address` lies in this library's own code or data.
    bool holds(const void* address) const;

    // Closes the handle; safe to call twice. The threads started since the
    // load are first given a moment to settle, and from then on a thread
    // that faults in the unloaded code is parked (StrandedThreads.h): call it
    // from the thread whose faults must still end the process.
    void close() noexcept;
    bool open() const noexcept { return m_handle != nullptr; }

    const std::string& path() const noexcept { return m_path; }
    // The path with every symbolic link resolved, as /proc/self/maps shows it.
    const std::string& resolvedPath() const noexcept { return m_resolvedPath; }
    // The file name without its folders, for messages.
    std::string fileName() const;
    // The threads of this process (ids) just before it loaded.
    const std::vector<long>& threadsAtLoad() const noexcept { return m_threadsAtLoad; }

private:
    std::string m_path;
    std::string m_resolvedPath;
    void* m_handle = nullptr;
    std::vector<long> m_threadsAtLoad; // by id
};

// An add-in module's entry point, which the host's add-in manager finds by
// its plain name.
using AddInEntry = Ks::IAddIn* (*)();
inline constexpr const char* addInEntryName = "GetIAddIn";
// The entry point `library` defines itself, or null: one the loader finds only
// in a library it depends on makes no add-in module of `library`.
AddInEntry ownAddInEntry(const LoadedLibrary& library);

// True while the loader still holds `path` (asks without loading it).
bool loaderHolds(const std::string& path);
// True while /proc/self/maps maps the file at `resolvedPath`.
bool isMapped(const std::string& resolvedPath);

} // namespace HostSim
