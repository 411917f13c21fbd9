// Where host-sim finds the modules it loads when no path is given.
//
// The module and the companion module are built into, and installed into, the
// folder that holds the host libraries host-sim runs with. The platform loader
// already knows that folder: it found the host libraries there through
// host-sim's run path, which is the build tree's library folder for a built
// host-sim and `$ORIGIN/<relative path to the configured library folder>` for
// an installed one. Asking the loader therefore finds the right modules in the
// build tree, in an installed tree with any library folder name, and after the
// installed prefix was moved, and an installed host-sim never looks into the
// build tree it came from.
#pragma once

#include <filesystem>
#include <string>

namespace HostSim {

// The folder the host library `hostLibrary` (a file name, such as
// "libKsBaseCore10.so") was loaded from; empty if it is not loaded.
std::filesystem::path loadedLibraryFolder(const std::string& hostLibrary);

// `moduleFileName` in the folder `hostLibrary` was loaded from, or the file
// name alone when that folder is unknown (the loader then searches for it).
std::string moduleBeside(const std::string& hostLibrary, const std::string& moduleFileName);

} // namespace HostSim
