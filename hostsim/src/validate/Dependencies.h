// How the loader finds the libraries a library needs, worked out from the
// files themselves, so that a load that failed for a library nobody found
// names the library that needed it: the module, or a library the module needs
// (whose own run path is the one that counts, since a run path serves only
// the library that carries it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace HostSim {

// The library that lacks a dependency the loader could not find.
struct LackingLibrary {
    // The file names of the libraries from the module to the one that lacks
    // it, the module's own needed library first; empty when the module
    // itself lacks it.
    std::vector<std::string> chain;
    std::string path;    // the library that lacks it (the module's path when `chain` is empty)
    std::string runPath; // its run path as written; empty when it has none
    // Folders the walk knows of (the libraries' own, their run paths) that
    // hold a file of the missing name: where the dependency is.
    std::vector<std::string> foldersHoldingIt;
};

// Walks the libraries `modulePath` needs in the loader's order (breadth
// first, each found the way the loader finds it: a library this process has
// loaded already, the run paths, LD_LIBRARY_PATH, the system's folders) and
// gives the first that needs `missing` and cannot find it; none when no
// library of the walk needs it, or each that does finds it. `knownFolders`
// are searched too for where `missing` is (they are not taken as the
// loader's).
std::optional<LackingLibrary> findLackingLibrary(const std::string& modulePath,
                                                 const std::string& missing,
                                                 const std::vector<std::string>& knownFolders);

} // namespace HostSim
