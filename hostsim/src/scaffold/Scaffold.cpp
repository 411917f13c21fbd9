#include "scaffold/Scaffold.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string_view>

#include "scaffold/Templates.h"
#include "util/ShellWords.h"

namespace HostSim {
namespace {

// ---- the files, with @NAME@ for the module's name ---------------------------

// A template built into host-sim; one missing is a fault of the build.
std::string_view templateText(std::string_view name)
{
    const Template* found = findTemplate(name);
    if (found == nullptr)
        throw std::logic_error("host-sim was built without the template " + std::string(name));
    return found->content;
}

// A text put into a line of its own: without its file's last newline.
std::string_view lineOf(std::string_view name)
{
    std::string_view text = templateText(name);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

std::string filled(std::string_view text, const NewProjectOptions& options)
{
    const bool addIn = options.kind == NewProjectOptions::Kind::AddIn;
    std::string out(text);
    const auto replace = [&out](std::string_view key, std::string_view value) {
        for (std::size_t at = out.find(key); at != std::string::npos;
             at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    };
    replace("@WHAT@", lineOf(addIn ? "addin-what.md.in" : "companion-what.md.in"));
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

std::vector<ProjectFile> projectFiles(const NewProjectOptions& options)
{
    const bool addIn = options.kind == NewProjectOptions::Kind::AddIn;
    return {
        {"CMakeLists.txt", templateText("CMakeLists.txt.in")},
        {options.name + ".cpp", templateText(addIn ? "addin.cpp.in" : "companion.cpp.in")},
        {std::filesystem::path("tests") / "setup.hsim",
         templateText(addIn ? "addin-setup.hsim.in" : "companion-setup.hsim.in")},
        {std::filesystem::path("tests") / (options.name + ".hsim"),
         templateText(addIn ? "addin-script.hsim.in" : "companion-script.hsim.in")},
        {"README.md", templateText("README.md.in")},
    };
}

// ---- which names build -------------------------------------------------------

bool among(std::string_view name, std::span<const std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::string_view keywords[] = {
    "alignas",       "alignof",     "asm",       "auto",      "bool",         "break",
    "case",          "catch",       "char",      "char8_t",   "char16_t",     "char32_t",
    "class",         "concept",     "const",     "consteval", "constexpr",    "constinit",
    "const_cast",    "continue",    "co_await",  "co_return", "co_yield",     "decltype",
    "default",       "delete",      "do",        "double",    "dynamic_cast", "else",
    "enum",          "explicit",    "export",    "extern",    "false",        "float",
    "for",           "friend",      "goto",      "if",        "inline",       "int",
    "long",          "mutable",     "namespace", "new",       "noexcept",     "nullptr",
    "operator",      "private",     "protected", "public",    "register",     "reinterpret_cast",
    "requires",      "return",      "short",     "signed",    "sizeof",       "static",
    "static_assert", "static_cast", "struct",    "switch",    "template",     "this",
    "thread_local",  "throw",       "true",      "try",       "typedef",      "typeid",
    "typename",      "union",       "unsigned",  "using",     "virtual",      "void",
    "volatile",      "wchar_t",     "while"};
constexpr std::string_view alternativeTokens[] = {
    "and", "and_eq", "bitand", "bitor", "compl", "not", "not_eq", "or", "or_eq", "xor", "xor_eq"};
// Target names CMake keeps for itself (its own targets, those of the IDE
// generators, and CTest's dashboard targets), which add_library refuses.
constexpr std::string_view cmakeTargets[] = {
    "all",           "ALL_BUILD",    "clean",          "edit_cache",
    "help",          "install",      "INSTALL",        "list_install_components",
    "package",       "PACKAGE",      "package_source", "preinstall",
    "rebuild_cache", "RUN_TESTS",    "test",           "ZERO_CHECK",
    "Continuous",    "Experimental", "Nightly",        "NightlyMemoryCheck"};
constexpr std::string_view sdkNamespaces[] = {"Ks", "Ku", "Ka", "KaVudadiVIvizavIR", "std"};
// The soft-select module's classes: a companion or add-in of that name clashes
// with the class in the headers it includes, or with its interface name when
// both are loaded.
constexpr std::string_view moduleClasses[] = {"VudadiVIvizavIRAddIn",
                                              "VudadiVIvizavIRAddInIdentifier",
                                              "SoftSelectRadiusCommandInput",
                                              "SoftSelectRadiusManipulator",
                                              "CompanionClassFactoryForSoftSelectRadiusManipulator",
                                              "CompanionCreatorRegistration",
                                              "RadiusFollower",
                                              "RadiusChange",
                                              "InterfaceIdentity",
                                              "InterfaceTraits",
                                              "InterfaceRegistration"};
// The package's libraries: a module of that name would be a second
// lib<NAME>.so that the loader takes for the package's own.
constexpr std::string_view packageLibraries[] = {
    "KaVudadiVIvizavIR10",      "KsBaseCore10",  "KsDataModel10", "KsAddInMgr10", "KuClientBase10",
    "RadiusReadoutCompanion10", "ExampleAddIn10"};

// The macros the project's headers define, and the identifiers in the
// package's own macros, which declare members in the module's class (made
// when host-sim is built, by its compiler, in GNU mode as CMake compiles by
// default), sorted.
constexpr std::string_view headerMacros[] = {
#include "ScaffoldMacros.inc"
};

bool isMacro(std::string_view name)
{
    return std::binary_search(std::begin(headerMacros), std::end(headerMacros), name);
}

// The identifiers the files of either kind of project use: in the C++
// sources outside comments and string literals, and the argument keywords of
// the CMakeLists.txt (all capitals). A module of such a name clashes with them.
std::vector<std::string> projectIdentifiers(const NewProjectOptions& options);

} // namespace

std::string moduleNameProblem(const NewProjectOptions& options)
{
    const std::string& name = options.name;
    constexpr std::size_t longest = 64;
    bool good = !name.empty() && name.size() <= longest &&
                std::isalpha(static_cast<unsigned char>(name[0]));
    for (const char c : name)
        good = good && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!good)
        return "the name '" + name +
               "' is not a module name: it starts with a letter and holds only letters, digits "
               "and underscores (at most 64), since it names the target, the library and the "
               "class";
    const std::string quoted = "'" + name + "' ";
    if (among(name, keywords))
        return quoted + "is a C++ keyword";
    if (among(name, alternativeTokens))
        return quoted + "is a C++ operator word (an alternative token)";
    if (name.find("__") != std::string::npos)
        return quoted + "holds '__', which C++ keeps for the compiler and its library";
    if (among(name, cmakeTargets))
        return quoted + "is a target name CMake keeps for itself";
    if (among(name, sdkNamespaces))
        return quoted + "is a namespace the project's headers use";
    if (among(name, moduleClasses))
        return quoted + "is a name of the soft-select module's own";
    if (among(name, packageLibraries))
        return quoted + "is the name of one of the package's libraries";
    if (isMacro(name))
        return quoted + "is a macro of the headers the project includes, or a name in one";
    const std::vector<std::string> used = projectIdentifiers(options);
    if (std::find(used.begin(), used.end(), name) != used.end())
        return quoted + "is a name the project's own files use";
    return {};
}

namespace {

std::vector<std::string> projectIdentifiers(const NewProjectOptions& options)
{
    const auto identifierChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    std::vector<std::string> names;
    const auto collect = [&](std::string_view text, bool cpp) {
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (cpp && text.substr(i, 2) == "//") {
                i = text.find('\n', i);
            } else if (!cpp && c == '#') {
                i = text.find('\n', i);
            } else if (c == '"') {
                i = text.find('"', i + 1);
                i = i == std::string_view::npos ? i : i + 1;
            } else if (c == '@') {
                i = text.find('@', i + 1);
                i = i == std::string_view::npos ? i : i + 1;
            } else if (identifierChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
                const std::size_t start = i;
                while (i < text.size() && identifierChar(text[i]))
                    ++i;
                const std::string_view word = text.substr(start, i - start);
                bool capitals = true;
                for (const char w : word)
                    capitals = capitals && !std::islower(static_cast<unsigned char>(w));
                if (cpp || capitals)
                    names.emplace_back(word);
            } else {
                ++i;
                while (i < text.size() && identifierChar(text[i - 1]) && identifierChar(text[i]))
                    ++i;
            }
        }
    };
    // Both kinds' files: a name is taken or refused alike for either.
    for (const NewProjectOptions::Kind kind :
         {NewProjectOptions::Kind::AddIn, NewProjectOptions::Kind::Companion}) {
        NewProjectOptions each = options;
        each.kind = kind;
        for (const ProjectFile& file : projectFiles(each)) {
            if (file.path.extension() == ".cpp")
                collect(file.text, true);
            else if (file.path.filename() == "CMakeLists.txt")
                collect(file.text, false);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// What CMAKE_PREFIX_PATH finds the package this host-sim belongs to by, when
// it runs from an installed package (its host libraries' folder holds the
// CMake package); else empty. The prefix itself when the libraries
// are in its lib folder; for another folder name (lib64) that folder's cmake
// folder, since find_package does not search lib64 everywhere (Debian's
// CMake does not). Empty when it is not known.
std::string packageSearchPath(const std::filesystem::path& libraries)
{
    std::error_code error;
    if (libraries.empty() ||
        !std::filesystem::exists(
            libraries / "cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfig.cmake", error))
        return {};
    const std::filesystem::path found =
        libraries.filename() == "lib" ? libraries / ".." : libraries / "cmake";
    const std::filesystem::path path = std::filesystem::weakly_canonical(found, error);
    return error ? std::string() : path.string();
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

void writeNewProject(const NewProjectOptions& options, std::ostream& out)
{
    if (const std::string problem = moduleNameProblem(options); !problem.empty())
        throw std::invalid_argument(problem +
                                    "; choose another name (host-sim new takes only names "
                                    "whose project builds and collides with nothing)");
    const std::filesystem::path folder = projectFolder(options);
    const std::vector<ProjectFile> files = projectFiles(options);

    // Every file is checked before the first is written, so a refusal leaves
    // the folder as it was.
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
        throw std::invalid_argument("cannot write the project into '" + folder.string() +
                                    "': it is not a folder");
    for (const ProjectFile& file : files) {
        const std::filesystem::path path = folder / file.path;
        if (std::filesystem::symlink_status(path, error).type() !=
            std::filesystem::file_type::not_found)
            throw std::invalid_argument("'" + path.string() +
                                        "' already exists; host-sim new overwrites nothing "
                                        "(choose another folder or name)");
    }

    for (const ProjectFile& file : files) {
        const std::filesystem::path path = folder / file.path;
        std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(),
                                            error);
        if (error)
            throw std::invalid_argument("cannot make the folder '" + path.parent_path().string() +
                                        "': " + error.message());
        std::ofstream stream(path, std::ios::out | std::ios::trunc);
        stream << filled(file.text, options);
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
    const std::string build = (folder / "build").string();
    const std::string prefix = packageSearchPath(options.libraryFolder);
    out << "\nBuild and test it against the installed package"
        << (prefix.empty() ? " (PREFIX: the folder the package was installed into)" : "") << ":\n"
        << "    "
        << shellCommand({"cmake", "-S", folder.string(), "-B", build,
                         "-DCMAKE_PREFIX_PATH=" + (prefix.empty() ? "PREFIX" : prefix)})
        << "\n    " << shellCommand({"cmake", "--build", build}) << "\n    "
        << shellCommand({"ctest", "--test-dir", build, "--output-on-failure"}) << "\n";
}

} // namespace HostSim
