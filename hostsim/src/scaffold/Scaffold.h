// `host-sim new addin|companion NAME [FOLDER]`: a new module project that
// builds against the installed package and passes its own tests at once.
//
// The project is a CMakeLists.txt that finds the installed package and uses
// its helpers (kavudadi_add_addin or kavudadi_add_companion, a validation test
// and a script test), one source file, one host-sim script and a README. It
// names only what is installed, so it builds wherever the package is found
// (CMAKE_PREFIX_PATH). Nothing is overwritten: if any of the files exists,
// nothing is written.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

struct NewProjectOptions {
    enum class Kind { AddIn, Companion };
    Kind kind = Kind::AddIn;
    // The module's name: its target, library, class and interface name, so a
    // C++ identifier of letters, digits and underscores.
    std::string name;
    // Where the project goes; empty: a folder NAME in the working directory.
    std::filesystem::path folder;
    // The folder of the host libraries host-sim runs with: in an installed
    // package, the library folder that holds the CMake package, which the
    // printed commands then name. Empty or any other folder: PREFIX, which
    // the printed text explains.
    std::filesystem::path libraryFolder;
};

// Why `options.name` cannot name the project, or empty when it can: a name
// is taken only when the project it makes builds and collides with nothing
// (not a C++ keyword or operator word, no "__", no target name CMake keeps,
// no namespace or class of the headers, no library of the package, no macro
// of the headers the project includes, no identifier its own files use).
std::string moduleNameProblem(const NewProjectOptions& options);

// The files of the project, relative to its folder, in the order they are
// written.
std::vector<std::filesystem::path> newProjectFiles(const NewProjectOptions& options);

// Writes the project and says on `out` what it wrote and how to build and
// test it. Throws std::invalid_argument for a name that is no identifier, a
// file that already exists or a folder that cannot be written (before writing
// anything, where it can tell).
void writeNewProject(const NewProjectOptions& options, std::ostream& out);

} // namespace HostSim
