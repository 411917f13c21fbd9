// host-sim new: which module names it takes, the files it writes for them,
// and the commands it prints, which the shell reads back as meant.
#include "scaffold/Scaffold.h"

#include "ShellRead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace HostSim {
namespace {

using Kind = NewProjectOptions::Kind;

// Gives the reason a name is refused, or an empty string when it is accepted. The folder is left
// unset, since the name is judged without writing anything.
std::string problemOf(Kind kind, const std::string& name)
{
    NewProjectOptions options;
    options.kind = kind;
    options.name = name;
    return moduleNameProblem(options);
}

// A file that cannot be opened gives an empty string and no error, so a caller has to check that
// it got something, or a loop over the lines would pass without looking at any.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new, empty folder for one test, removed with its contents when the object goes out of scope,
// also when an ASSERT leaves the test early.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp replaces the six X in place with letters that make the name unique, so it needs
        // a string it can write to, and the pattern holds the real path only after the call.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hostsim-scaffold-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder");
        m_path = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }
    // Two objects with one path would both remove it, the first while the other is still in use.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Each refused name with the reason the refusal gives; both kinds refuse
// them all, since a name may be used for either.
TEST(Scaffold, RefusesNamesThatWouldNotBuildOrWouldCollideAndSaysWhy)
{
    struct Case {
        const char* name;
        // Only a part of the message, so the rest of its wording can change without touching the
        // table.
        const char* reason;
    };
    // Names are compared with their case: "test" and "class" are refused here, while "Test" and
    // "Class" are taken in the test below. Two underscores in a row are refused at any place in
    // the name, also at its end. A letter outside ASCII, here an e with an accent in UTF-8, is no
    // part of a module name even where a compiler would take it.
    const Case cases[] = {
        {"", "is not a module name"},
        {"9lives", "is not a module name"},
        {"_Hidden", "is not a module name"},
        {"my-module", "is not a module name"},
        {"my module", "is not a module name"},
        {"caf\xc3\xa9", "is not a module name"},
        {"a;touch x", "is not a module name"},
        {"class", "is a C++ keyword"},
        {"int", "is a C++ keyword"},
        {"co_await", "is a C++ keyword"},
        {"char8_t", "is a C++ keyword"},
        {"requires", "is a C++ keyword"},
        {"and", "is a C++ operator word"},
        {"xor_eq", "is a C++ operator word"},
        {"a__b", "holds '__'"},
        {"Trailing__", "holds '__'"},
        {"test", "is a target name CMake keeps"},
        {"all", "is a target name CMake keeps"},
        {"install", "is a target name CMake keeps"},
        {"clean", "is a target name CMake keeps"},
        {"help", "is a target name CMake keeps"},
        {"package", "is a target name CMake keeps"},
        {"package_source", "is a target name CMake keeps"},
        {"ALL_BUILD", "is a target name CMake keeps"},
        {"ZERO_CHECK", "is a target name CMake keeps"},
        {"Ks", "is a namespace the project's headers use"},
        {"Ku", "is a namespace the project's headers use"},
        {"Ka", "is a namespace the project's headers use"},
        {"KaVudadiVIvizavIR", "is a namespace the project's headers use"},
        {"std", "is a namespace the project's headers use"},
        {"SoftSelectRadiusManipulator", "is a name of the soft-select module's own"},
        {"SoftSelectRadiusCommandInput", "is a name of the soft-select module's own"},
        {"VudadiVIvizavIRAddIn", "is a name of the soft-select module's own"},
        {"RadiusFollower", "is a name of the soft-select module's own"},
        {"KaVudadiVIvizavIR10", "is the name of one of the package's libraries"},
        {"KsBaseCore10", "is the name of one of the package's libraries"},
        {"NULL", "is a macro of the headers the project includes"},
        {"errno", "is a macro of the headers the project includes"},
        {"EOF", "is a macro of the headers the project includes"},
        {"linux", "is a macro of the headers the project includes"},
        {"stdout", "is a macro of the headers the project includes"},
        {"queryInterface", "is a macro of the headers the project includes, or a name in one"},
        {"interfaceId", "is a macro of the headers the project includes, or a name in one"},
        {"staticInterfaceIds", "is a macro of the headers the project includes, or a name in one"},
        {"registration", "is a name the project's own files use"},
        {"addin", "is a name the project's own files use"},
        {"handle", "is a name the project's own files use"},
        {"onConnect", "is a name the project's own files use"},
        {"description", "is a name the project's own files use"},
        {"SOURCES", "is a name the project's own files use"},
        {"TARGET", "is a name the project's own files use"},
        {"SETUP", "is a name the project's own files use"},
        {"final", "is a name the project's own files use"},
        {"override", "is a macro of the headers the project includes, or a name in one"},
    };
    for (const Kind kind : {Kind::AddIn, Kind::Companion})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // An accepted name gives an empty string, in which no reason is found, so it fails
            // here as well. The shorter macro reason is the start of the longer one with "or a
            // name in one": rows with the short text pass with either message, rows with the long
            // text only with the long one.
            EXPECT_NE(problemOf(kind, c.name).find(c.reason), std::string::npos)
                << problemOf(kind, c.name);
        }
    // One more than the limit; the 64 letters that just fit are taken in the next test.
    const std::string tooLong(65, 'a');
    EXPECT_NE(problemOf(Kind::AddIn, tooLong).find("at most 64"), std::string::npos);
}

// The names the install test builds into projects that pass their own ctest
// (tests/install/CheckInstalledHostSim.cmake), and others of the same kinds:
// near misses of refused names are names like any other.
TEST(Scaffold, TakesNamesNearTheRefusedOnes)
{
    const std::string longest(64, 'm');
    // Besides names that differ from refused ones only in case, these are words that C++20 gives a
    // meaning only in certain places (module, import), single underscores, and the beginnings of
    // refused names, such as SoftSelect.
    for (const std::string& name :
         {std::string("MyCompanion"), std::string("x"), std::string("Test"), std::string("Class"),
          std::string("module"), std::string("import"), std::string("KsThing"),
          std::string("my_module_2"), std::string("Errno"), std::string("All"),
          std::string("SoftSelect"), longest}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(problemOf(Kind::AddIn, name), "");
        EXPECT_EQ(problemOf(Kind::Companion, name), "");
    }
}

// The list of headers whose macros are refused is the project's includes:
// a header added to a template without adding it there would let its macros
// through.
TEST(Scaffold, TheMacroProbeIncludesWhatTheProjectsInclude)
{
    const std::string probe = readFile(HOSTSIM_SCAFFOLD_PROBE);
    // Without this stop, a wrong path would show up as one failure for each include of the
    // projects instead of as a missing file.
    ASSERT_FALSE(probe.empty());
    // Whole lines are kept as written, so the same header in angle brackets and in quotes counts
    // as two, and so does one with a note behind it.
    std::set<std::string> probed;
    std::istringstream probeLines(probe);
    for (std::string line; std::getline(probeLines, line);)
        if (line.rfind("#include ", 0) == 0)
            probed.insert(line);
    for (const Kind kind : {Kind::AddIn, Kind::Companion}) {
        // Made anew in each round, so the second kind is not written over the project of the
        // first.
        ScratchFolder scratch;
        NewProjectOptions options;
        options.kind = kind;
        options.name = "Probed";
        // Names a folder that does not exist yet: writeNewProject has to make it, as the scratch
        // folder is only its parent.
        options.folder = scratch.path() / "p";
        std::ostringstream out;
        writeNewProject(options, out);
        std::istringstream source(readFile(options.folder / "Probed.cpp"));
        int includes = 0;
        for (std::string line; std::getline(source, line);)
            if (line.rfind("#include ", 0) == 0) {
                ++includes;
                // Checks one direction only: the probe may include more than the projects do, but
                // not less.
                EXPECT_EQ(probed.count(line), 1u) << line;
            }
        // Keeps the test from passing on nothing, as it would if the source had another name and
        // was read as empty.
        EXPECT_GT(includes, 0);
    }
}

// The printed commands name the folder the project went to, as one word the
// shell reads back whole, whatever the folder's name holds.
TEST(Scaffold, PrintedCommandsAreShellWords)
{
    // Each name after the first breaks a different careless way of printing it: a blank splits the
    // word, a semicolon ends the command, a single quote closes single quotes, and $ and
    // backquotes are still expanded inside double quotes.
    for (const std::string& folderName :
         {std::string("plain"), std::string("my project"), std::string("a;touch x"),
          std::string("it's $HOME"), std::string("\"q\" `id`")}) {
        SCOPED_TRACE(folderName);
        ScratchFolder scratch;
        NewProjectOptions options;
        options.kind = Kind::Companion;
        options.name = "Quoted";
        options.folder = scratch.path() / folderName;
        std::ostringstream out;
        writeNewProject(options, out);
        const std::string build = (options.folder / "build").string();
        // PREFIX is printed literally, for the user to replace; the last check in the loop wants
        // the line that explains it.
        const std::vector<std::vector<std::string>> expected{
            {"cmake", "-S", options.folder.string(), "-B", build, "-DCMAKE_PREFIX_PATH=PREFIX"},
            {"cmake", "--build", build},
            {"ctest", "--test-dir", build, "--output-on-failure"}};
        std::vector<std::vector<std::string>> commands;
        std::istringstream lines(out.str());
        // Commands are the output lines indented by four blanks, and other lines are passed over.
        // The comparison below is of the whole list, so a further line with that indent would fail
        // as an extra command.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("    ", 0) == 0)
                commands.push_back(wordsReadBy("/bin/sh", line.substr(4)));
        EXPECT_EQ(commands, expected) << out.str();
        EXPECT_NE(out.str().find("PREFIX: the folder the package was installed into"),
                  std::string::npos);
    }
}

// A refused name writes nothing.
TEST(Scaffold, ARefusedNameWritesNothing)
{
    ScratchFolder scratch;
    NewProjectOptions options;
    options.name = "class";
    // A folder inside the scratch folder and not the scratch folder itself, which exists already
    // and could not show that nothing was made.
    options.folder = scratch.path() / "p";
    std::ostringstream out;
    EXPECT_THROW(writeNewProject(options, out), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(options.folder));
    // No commands are printed either, since they would name a project that is not there.
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace HostSim
