/*
 * Writes a new module project from text templates built into the program. writeNewProject checks
 * the name, takes the paths and templates from projectFiles, refuses if a target already exists,
 * and only then writes each template through filled, which puts the project's values in place of
 * the @...@ markers. newProjectFiles reads the same projectFiles list, so the paths it returns
 * cannot drift from what is written. The closing message gets its package path from
 * packageSearchPath. No state is kept between calls; everything follows from the options passed
 * in.
 */
#include "scaffold/Scaffold.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace HostSim {
namespace {

// ---- the files, with @NAME@ for the module's name ---------------------------

constexpr std::string_view cmakeLists = R"(cmake_minimum_required(VERSION 3.25)
project(@NAME@ LANGUAGES CXX)

find_package(KaVudadiVIvizavIR 10 CONFIG REQUIRED)
enable_testing()

kavudadi_add_@KIND@(@NAME@ SOURCES @NAME@.cpp)
kavudadi_add_validation_test(TARGET @NAME@)
kavudadi_add_host_sim_tests(TARGET @NAME@ SCRIPTS tests/@NAME@.hsim)
)";

// The class, the traits name, the registration and the exported function all use the same marker,
// so one replacement keeps them in step. The add-in object is a function-local static: it is built
// on the first GetIAddIn call and belongs to the module, so whoever receives the pointer must not
// delete it. The raw string ends at the first closing parenthesis directly followed by a double
// quote, so template code must not contain that pair.
constexpr std::string_view addInSource = R"(// @NAME@: an add-in module.
//
// The host's add-in manager loads the module and calls GetIAddIn, its one
// export. The add-in answers the host's interface query protocol through
// KaVudadiVIvizavIR::InterfaceIdentity: one traits specialisation, one
// declaring and one defining line. Its interface name is registered with the
// host when the module loads and removed when it unloads. (An undefined
// reference to @NAME@::staticInterfaceIds() or another member means the
// defining line, KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS, is missing.)
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "Ks/AddIn.h"

#include <string_view>

namespace addin {

class @NAME@ final : public Ks::IExtensionUIAddIn {
public:
    void onConnect(void*) override {}
    void onDisconnect(bool) override {}

    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();
};

} // namespace addin

template <>
struct KaVudadiVIvizavIR::InterfaceTraits<addin::@NAME@> {
    using Parent = Ks::IExtensionUIAddIn;
    static constexpr std::string_view name = "@NAME@";
};

KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(addin::@NAME@)

namespace {

// Registers the interface name with its own query when the module loads;
// removes it when the module unloads.
const KaVudadiVIvizavIR::InterfaceRegistration<addin::@NAME@> registration;

} // namespace

extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn()
{
    static addin::@NAME@ addIn;
    return &addIn;
}
)";

// The description text and the `expect description` line in companionScript must agree: a distance
// of 42 printed with %g gives `42`, so the companion says `NAME at 42`. The 32-byte buffer is
// ample, since the longest %g output for a double, such as -1.79769e+308, takes 13 characters and
// a terminator.
constexpr std::string_view companionSource = R"(// @NAME@: a companion module.
//
// When the module loads, its registration adds one creator to the soft-select
// module's companion registry; when it unloads, the registration removes it.
// Every soft-select radius handle made in between gets a @NAME@ when the
// host runs the handle's deferred callbacks. The handle alone holds it.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ku/ScCompanionBase.h"

#include <cstdio>
#include <string>

namespace {

class @NAME@ final : public Ku::ScCompanionBase {
public:
    explicit @NAME@(KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator)
        : m_manipulator(manipulator)
    {
    }

    // The handle outlives its companions, so it can be asked at any time.
    std::string description() const override
    {
        char distance[32];
        std::snprintf(distance, sizeof distance, "%g", m_manipulator->distance());
        return std::string("@NAME@ at ") + distance;
    }

private:
    KaVudadiVIvizavIR::SoftSelectRadiusManipulator* m_manipulator;
};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<@NAME@>(manipulator);
    }};

} // namespace
)";

// The order of steps matters: the registration is checked while the module is loaded, `addin`
// fetches the object that `query` and `expect answers` ask, and the last two checks make sense
// only after the unload. The registered name is the one the traits in addInSource give.
constexpr std::string_view addInScript =
    R"(# @NAME@ as the host's add-in manager meets it: loaded, asked for its add-in
# and its interfaces, unloaded with nothing left registered.
load module
expect registered @NAME@
addin
query @NAME@
expect answers @NAME@ yes
expect answers IAddIn yes
unload module
expect unregistered @NAME@
expect mapped module no
)";

// The companion is loaded before the handle's deferred callbacks run, since its creator must be in
// the registry by then. The drag target 42 lies inside the input's limits of 0.5 to 100. The
// companion is unloaded before the module, so the module's registry is still there when `expect
// creators 0` reads it.
constexpr std::string_view companionScript =
    R"(# Every new soft-select radius handle gets a @NAME@, which describes
# where the handle stands; unloading the module removes its creator.
load module
load companion
command interactive
input radius unit=mm min=0.5 max=100 value=10
manipulators
deferred
expect companions manipulator#1 1
drag manipulator#1 42
expect description manipulator#1 1 @NAME@ at 42
end command
unload companion
expect creators 0
expect mapped companion no
unload module
)";

constexpr std::string_view readme = R"(# @NAME@

@WHAT@

Build and test it against an installed KaVudadiVIvizavIR package (the folder
given to `cmake --install`):

    cmake -S . -B build -DCMAKE_PREFIX_PATH=/path/to/the/package
    cmake --build build
    ctest --test-dir build --output-on-failure

`ctest` runs two tests in the simulated host, `host-sim`:

- `@NAME@.validate` runs `host-sim validate` on the built module: the
  conformance checks for @A_KIND@ (a failed check says what to do about it);
- `@NAME@.script.@NAME@` plays `tests/@NAME@.hsim`, one host command a
  line, where each `expect` line states what must come of it (a failed one
  prints its `file:line`, expected beside actual).

Add scripts to the `SCRIPTS` list in `CMakeLists.txt`. `host-sim help` lists
the script commands, and the package's `share/doc/KaVudadiVIvizavIR/`
explains the rest.
)";

// These two texts replace @WHAT@ in the README and carry @NAME@ markers of their own, so they have
// to be inserted before the name is filled in.
constexpr std::string_view addInWhat =
    "An add-in module: `@NAME@.cpp` gives the host's add-in manager its add-in\n"
    "(`GetIAddIn`), whose class answers the host's interface query protocol and\n"
    "whose interface name is registered while the module is loaded.";
constexpr std::string_view companionWhat =
    "A companion module: `@NAME@.cpp` adds a companion creator to the soft-select\n"
    "module's registry while it is loaded, so that every new soft-select radius\n"
    "handle gets a `@NAME@`.";

// Returns a copy of the template with its markers replaced; the template itself is constant and
// stays as it is. With the name Foo and the add-in kind, the CMake line that adds the target
// becomes `kavudadi_add_addin(Foo SOURCES Foo.cpp)`.
std::string filled(std::string_view text, const NewProjectOptions& options)
{
    const bool addIn = options.kind == NewProjectOptions::Kind::AddIn;
    std::string out(text);
    const auto replace = [&out](std::string_view key, std::string_view value) {
        // The search goes on behind the inserted value, so a value that held its own key could not
        // loop forever. For `@NAME@.cpp` and the name Foo, the match at 0 gives `Foo.cpp` and the
        // next search starts at 3.
        for (std::size_t at = out.find(key); at != std::string::npos;
             at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    };
    // @WHAT@ goes first and @NAME@ last, because the text put in for @WHAT@ brings further @NAME@
    // markers with it. In the other order these would stay in the README.
    replace("@WHAT@", addIn ? addInWhat : companionWhat);
    // The order of @KIND@ and @A_KIND@ does not matter: inside @A_KIND@ an underscore stands
    // before KIND, not an @, so the shorter key does not match there.
    replace("@KIND@", addIn ? "addin" : "companion");
    replace("@A_KIND@", addIn ? "an add-in module" : "a companion module");
    replace("@NAME@", options.name);
    return out;
}

// The path is relative to the project's folder. The text is a view of one of the constants above,
// which live as long as the program, so copying an entry is cheap and its text cannot dangle.
struct ProjectFile {
    std::filesystem::path path;
    std::string_view text;
};

// The single list behind both public functions; its order is the order of checking, writing and
// reporting. The name goes into the paths as given, so for Foo they are CMakeLists.txt, Foo.cpp,
// tests/Foo.hsim and README.md.
std::vector<ProjectFile> projectFiles(const NewProjectOptions& options)
{
    const bool addIn = options.kind == NewProjectOptions::Kind::AddIn;
    return {
        {"CMakeLists.txt", cmakeLists},
        {options.name + ".cpp", addIn ? addInSource : companionSource},
        {std::filesystem::path("tests") / (options.name + ".hsim"),
         addIn ? addInScript : companionScript},
        {"README.md", readme},
    };
}

// A name that serves as a CMake target, a library file name, a C++ class and
// an interface name alike.
void checkName(const std::string& name)
{
    constexpr std::size_t longest = 64;
    // The casts are needed because isalpha and isalnum are undefined for negative char values,
    // which bytes beyond ASCII can have. A leading underscore is refused although C++ would accept
    // it in some places: `Foo_2` passes, `_Foo` and `2Foo` do not.
    bool good = !name.empty() && name.size() <= longest &&
                std::isalpha(static_cast<unsigned char>(name[0]));
    for (const char c : name)
        good = good && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!good)
        throw std::invalid_argument(
            "the name '" + name +
            "' is not a module name: it starts with a letter and holds only letters, digits and "
            "underscores (at most 64), since it names the target, the library and the class");
}

// What CMAKE_PREFIX_PATH finds the package this host-sim belongs to by, when
// it runs from an installed package (its host libraries' folder holds the
// CMake package); else a placeholder. The prefix itself when the libraries
// are in its lib folder; for another folder name (lib64) that folder's cmake
// folder, since find_package does not search lib64 everywhere (Debian's
// CMake does not).
std::string packageSearchPath(const std::filesystem::path& libraries)
{
    // With an error code, exists answers false instead of throwing, so a folder that cannot be
    // read leads to the placeholder and the report still gets printed.
    std::error_code error;
    if (libraries.empty() ||
        !std::filesystem::exists(
            libraries / "cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfig.cmake", error))
        return "<the package's prefix>";
    // For libraries in /opt/pkg/lib this gives /opt/pkg/lib/.., which the next step turns into
    // /opt/pkg. For /opt/pkg/lib64 it gives /opt/pkg/lib64/cmake.
    const std::filesystem::path found =
        libraries.filename() == "lib" ? libraries / ".." : libraries / "cmake";
    const std::filesystem::path path = std::filesystem::weakly_canonical(found, error);
    return error ? "<the package's prefix>" : path.string();
}

// Without a folder in the options the result is relative, so it resolves against the working
// directory.
std::filesystem::path projectFolder(const NewProjectOptions& options)
{
    return options.folder.empty() ? std::filesystem::path(options.name) : options.folder;
}

} // namespace

std::vector<std::filesystem::path> newProjectFiles(const NewProjectOptions& options)
{
    std::vector<std::filesystem::path> paths;
    for (const ProjectFile& file : projectFiles(options))
        paths.push_back(file.path);
    return paths;
}

// Throws before touching the disk for a bad name or an existing target. If writing fails halfway,
// the files written so far stay, and a second run into the same folder refuses them as existing.
void writeNewProject(const NewProjectOptions& options, std::ostream& out)
{
    checkName(options.name);
    const std::filesystem::path folder = projectFolder(options);
    const std::vector<ProjectFile> files = projectFiles(options);

    // Every file is checked before the first is written, so a refusal leaves
    // the folder as it was.
    std::error_code error;
    // A folder that does not exist yet is fine, since it is made below; only something else of
    // that name is refused.
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
        throw std::invalid_argument("cannot write the project into '" + folder.string() +
                                    "': it is not a folder");
    for (const ProjectFile& file : files) {
        const std::filesystem::path path = folder / file.path;
        // symlink_status does not follow links, so a dangling link counts as an existing file.
        // Only a definite not_found lets the file through: a status that cannot be read is refused
        // as well.
        if (std::filesystem::symlink_status(path, error).type() !=
            std::filesystem::file_type::not_found)
            throw std::invalid_argument("'" + path.string() +
                                        "' already exists; host-sim new overwrites nothing "
                                        "(choose another folder or name)");
    }

    for (const ProjectFile& file : files) {
        const std::filesystem::path path = folder / file.path;
        // Makes the project's folder and, for the script, its tests folder. A folder that is
        // already there is no error, which is why the error code is tested and not the returned
        // bool.
        std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(),
                                            error);
        if (error)
            throw std::invalid_argument("cannot make the folder '" + path.parent_path().string() +
                                        "': " + error.message());
        std::ofstream stream(path, std::ios::out | std::ios::trunc);
        stream << filled(file.text, options);
        // Closing flushes what is still buffered, so a full disk may show only here. The one test
        // afterwards covers opening, writing and closing, since a failed open also leaves the
        // stream in a failed state.
        stream.close();
        if (!stream)
            throw std::invalid_argument("cannot write '" + path.string() +
                                        "': " + std::strerror(errno));
    }

    const bool addIn = options.kind == NewProjectOptions::Kind::AddIn;
    out << "host-sim: wrote " << (addIn ? "the add-in module" : "the companion module") << " "
        << options.name << " in " << folder.string() << ":";
    for (const ProjectFile& file : files)
        out << ' ' << file.path.string();
    // For a folder Foo the commands read `cmake -S Foo -B Foo/build` and so on, with the build
    // folder inside the project. They are relative to the working directory whenever the folder
    // is.
    out << "\nBuild and test it against the installed package:\n"
        << "    cmake -S " << folder.string() << " -B " << (folder / "build").string()
        << " -DCMAKE_PREFIX_PATH=" << packageSearchPath(options.libraryFolder) << "\n"
        << "    cmake --build " << (folder / "build").string() << "\n"
        << "    ctest --test-dir " << (folder / "build").string() << " --output-on-failure\n";
}

} // namespace HostSim
