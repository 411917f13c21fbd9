// What a module's file says about itself, read from its ELF headers rather
// than from the loader: the libraries it needs and the run path to find them,
// its GNU-unique symbols (which keep dlclose from unmapping it), and the
// function that holds an address of its loaded code. The validator reads
// these to name the cause of a failed check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HostSim {

struct ElfFacts {
    std::vector<std::string> needed; // DT_NEEDED, in order
    std::string runPath;             // DT_RUNPATH, else DT_RPATH; empty when neither
    bool oldRunPath = false;         // `runPath` is a DT_RPATH, which serves the libraries
                                     // loaded for this one too
    bool noDelete = false;           // linked with -z nodelete (DF_1_NODELETE)
    // The demangled names of its STB_GNU_UNIQUE dynamic symbols, in table order.
    std::vector<std::string> uniqueSymbols;
};

// Reads `path`. Throws std::runtime_error for a file that cannot be read or is
// not a 64-bit ELF file.
ElfFacts readElfFacts(const std::string& path);

// The demangled name of the function in `path` whose code holds `offset` (a
// loaded address minus the library's load base), from the full symbol table
// if the file keeps one, else from the dynamic one; empty when none does.
std::string functionAt(const std::string& path, std::uintptr_t offset);

// A C++ symbol name demangled, or the name itself when it is not mangled.
std::string demangled(const char* symbol);

} // namespace HostSim
