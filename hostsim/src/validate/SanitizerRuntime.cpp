/*
 * Finds the sanitizer runtimes that a set of module files needs and this process has not loaded,
 * and starts the program again with them in LD_PRELOAD. The needed names and the run path come
 * from each file's ELF facts, and each name is then looked up folder by folder. The new run is a
 * fresh process image because the loader reads LD_PRELOAD only at start-up. An environment marker
 * carries over into it and stops a second restart.
 */
#include "validate/SanitizerRuntime.h"

#include "validate/ElfFacts.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace HostSim {

namespace {

// The marker of a run host-sim started with the runtimes preloaded, so
// that it never starts itself twice.
constexpr const char* preloadedMarker = "HOSTSIM_SANITIZER_PRELOADED";

bool isSanitizerRuntime(const std::string& name)
{
    // Only the start of the name is compared, so a version suffix does not matter: libasan.so.8
    // matches libasan.so.
    for (const char* start : {"libasan.so", "libubsan.so", "libtsan.so", "liblsan.so",
                              "libhwasan.so", "libclang_rt.asan", "libclang_rt.ubsan",
                              "libclang_rt.tsan", "libclang_rt.hwasan", "libclang_rt.lsan"})
        if (name.rfind(start, 0) == 0)
            return true;
    return false;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    // Empty parts are dropped, so "/a::/b" gives two folders, not three.
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Where the loader would find `name` for the module at `module`: its run path
// ($ORIGIN its own folder), LD_LIBRARY_PATH, then the system's folders.
std::string locate(const std::string& name, const std::string& module, const std::string& runPath)
{
    std::vector<std::string> folders;
    const std::string origin = std::filesystem::path(module).parent_path().string();
    for (std::string folder : split(runPath, ':')) {
        // The 7 is the length of "$ORIGIN". For a module in /opt/m, "$ORIGIN/lib" becomes
        // "/opt/m/lib".
        if (const auto at = folder.find("$ORIGIN"); at != std::string::npos)
            folder.replace(at, 7, origin);
        folders.push_back(folder);
    }
    if (const char* libraryPath = std::getenv("LD_LIBRARY_PATH"))
        for (const std::string& folder : split(libraryPath, ':'))
            folders.push_back(folder);
    for (const char* folder :
         {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
          "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        folders.emplace_back(folder);
    for (const std::string& folder : folders) {
        // With an error code to fill, a folder that is missing or cannot be read is passed over
        // instead of throwing.
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return {};
}

} // namespace

std::vector<std::string> missingSanitizerRuntimes(const std::vector<std::string>& paths)
{
    std::vector<std::string> runtimes;
    for (const std::string& path : paths) {
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error))
            continue;
        ElfFacts facts;
        try {
            facts = readElfFacts(path);
        } catch (const std::exception&) {
            // A file that is not a readable 64-bit ELF adds no runtimes, and the other paths are
            // still looked at.
            continue;
        }
        for (const std::string& needed : facts.needed) {
            if (!isSanitizerRuntime(needed))
                continue;
            // Already here: host-sim built with the sanitizer, or preloaded.
            if (void* loaded = ::dlopen(needed.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                ::dlclose(loaded);
                // RTLD_NOLOAD loads nothing, but the handle it gives adds a reference, which
                // dlclose has just given back.
                continue;
            }
            const std::string found = locate(needed, path, facts.runPath);
            // Two modules that need the same runtime list it once; one found in no folder is left
            // out.
            if (!found.empty() &&
                std::find(runtimes.begin(), runtimes.end(), found) == runtimes.end())
                runtimes.push_back(found);
        }
    }
    return runtimes;
}

// `runtimes` must not be empty, since the messages name its first entry. On success this does not
// return: execv replaces the process.
std::string rerunWithRuntimes(const std::vector<std::string>& runtimes, char** argv)
{
    if (std::getenv(preloadedMarker) != nullptr)
        return "the sanitizer runtime " + runtimes.front() +
               " that a module needs was put in LD_PRELOAD but is not loaded";
    std::string preload;
    for (const std::string& runtime : runtimes)
        preload += (preload.empty() ? "" : ":") + runtime;
    // What was preloaded before is kept, but after the runtimes, so that they come first in the
    // loader's order.
    if (const char* before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0')
        preload += std::string(":") + before;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv(preloadedMarker, "1", 1);
    // host-sim itself is not instrumented, and its own reachable objects at
    // exit are no leak of the module's: leak checking stays off unless asked.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    ::execv("/proc/self/exe", argv);
    // Reached only when execv failed.
    return "cannot run host-sim again with the sanitizer runtime " + runtimes.front() +
           " preloaded";
}

} // namespace HostSim
