// Paths host-sim refuses before it opens or maps them, each with the words the
// user sees: special files are never opened (a FIFO would block for ever), and
// a library cut short is refused before the loader maps it past its end.
#include "util/FileChecks.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace HostSim {
namespace {

namespace fs = std::filesystem;

// Checks the words libraryProblem and scriptProblem return for a path, where an empty string means
// nothing is wrong. Before a test body runs, the fixture makes a new folder and loads the built
// module's bytes; a test cuts or patches a copy of them, writes it into the folder and hands over
// the path. Expected offsets are worked out from the module's own ELF header and tables, so they
// follow the module as built. The loaded bytes stay unchanged, so one case's patch does not reach
// the next.
std::vector<char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder with files made from the built module.
class FileChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place with a unique suffix, so it needs a writable
        // string that ends in them.
        std::string pattern = (fs::temp_directory_path() / "hostsim-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once mkdtemp has succeeded: TearDown runs even after a fatal failure here, and
        // must not be given a folder this test did not make.
        m_folder = pattern;
        m_module = readAll(KAVUDADI_MODULE_PATH);
        // header() reads a whole ELF header from these bytes; a fatal failure here keeps the test
        // body from running on too few.
        ASSERT_GT(m_module.size(), sizeof(ElfW(Ehdr)));
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string write(const std::string& name, const std::vector<char>& bytes) const
    {
        const std::string path = (m_folder / name).string();
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a caller checks the path. Opening truncates, so a loop can reuse one name
        // without keeping the tail of a longer file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    // size runs from 0, which gives an empty file, to the module's size; beyond that the end
    // iterator would leave the vector.
    std::vector<char> moduleCutAt(std::size_t size) const
    {
        return {m_module.begin(), m_module.begin() + std::ptrdiff_t(size)};
    }
    // A view into m_module, not a copy: it holds only while the vector keeps its storage.
    const ElfW(Ehdr) & header() const
    {
        return *reinterpret_cast<const ElfW(Ehdr)*>(m_module.data());
    }

    fs::path m_folder;
    std::vector<char> m_module;
};

TEST_F(FileChecks, ACompleteSharedLibraryPasses)
{
    EXPECT_EQ(libraryProblem(KAVUDADI_MODULE_PATH), "");
    EXPECT_EQ(libraryProblem(write("copy.so", m_module)), "");
}

TEST_F(FileChecks, SpecialFilesAreRefusedWithoutBlocking)
{
    const std::string fifo = (m_folder / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string library;
        std::string script;
    };
    // The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
    // failing it. Its script text is empty because a script may come from a pipe.
    const Case cases[] = {
        {"/no/such/file.so", "No such file or directory", "No such file or directory"},
        {m_folder.string(), "it is a folder, not a library", "it is a folder, not a script"},
        {fifo, "it is a FIFO (named pipe), not a library", ""},
        {"/dev/null", "it is a character device, not a library",
         "it is a character device, not a script"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(libraryProblem(c.path), c.library) << c.path;
        EXPECT_EQ(scriptProblem(c.path), c.script) << c.path;
    }
}

TEST_F(FileChecks, ALibraryCutShortIsRefusedForThePartItLacks)
{
    const ElfW(Ehdr)& elf = header();
    // One past the table's last byte: with the table at 64 and 11 entries of 56 bytes, 64 + 616 =
    // 680, and a file of 679 bytes lacks its last byte.
    const std::size_t programEnd = elf.e_phoff + elf.e_phnum * sizeof(ElfW(Phdr));
    const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(m_module.data() + elf.e_phoff);
    // The furthest end is needed, not the last entry's: segments may overlap or lie inside one
    // another. p_filesz is used because zero-filled memory takes no room in the file.
    std::size_t segmentsEnd = 0;
    for (std::size_t i = 0; i < elf.e_phnum; ++i)
        segmentsEnd =
            std::max<std::size_t>(segmentsEnd, segments[i].p_offset + segments[i].p_filesz);
    struct Case {
        std::size_t size;
        std::string problem;
    };
    // The cuts move from front to back, each leaving the earlier parts whole. EI_NIDENT is 16: 15
    // bytes cannot hold the identification, while 20 hold it but not the rest of the header.
    const Case cases[] = {
        {0, "not a shared library (no ELF header)"},
        {EI_NIDENT - 1, "not a shared library (no ELF header)"},
        {EI_NIDENT + 4, "its ELF header ends at byte"},
        {programEnd - 1, "its program header table ends at byte " + std::to_string(programEnd)},
        {segmentsEnd - 1, "segment "},
        // The section header table comes last.
        {m_module.size() - 1, "its section header table ends at byte"},
    };
    for (const Case& c : cases) {
        const std::string problem = libraryProblem(write("cut.so", moduleCutAt(c.size)));
        EXPECT_NE(problem.find(c.problem), std::string::npos)
            << "cut at " << c.size << ": " << problem;
        // With less than the identification there is no telling that the file was meant to be a
        // library, so only the longer cuts are reported as cut short, with the size found.
        if (c.size > EI_NIDENT) {
            EXPECT_NE(problem.find("the library is cut short: the file is " +
                                   std::to_string(c.size) + " bytes"),
                      std::string::npos)
                << problem;
        }
    }
}

TEST_F(FileChecks, OtherElfFilesAreNamedForWhatTheyAre)
{
    struct Case {
        void (*patch)(ElfW(Ehdr) &);
        std::string problem;
    };
    // The class and byte order rows suppose a 64-bit little-endian host, where these two values
    // are the foreign ones.
    const Case cases[] = {
        {[](ElfW(Ehdr) & h) { h.e_type = ET_EXEC; }, "an executable, not a shared library"},
        {[](ElfW(Ehdr) & h) { h.e_type = ET_REL; },
         "an object file (not linked), not a shared library"},
        {[](ElfW(Ehdr) & h) { h.e_type = ET_CORE; }, "a core dump, not a shared library"},
        {[](ElfW(Ehdr) & h) { h.e_ident[EI_CLASS] = ELFCLASS32; },
         "an ELF file for 32-bit machines, not this 64-bit one"},
        {[](ElfW(Ehdr) & h) { h.e_ident[EI_DATA] = ELFDATA2MSB; },
         "an ELF file of the other byte order"},
        {[](ElfW(Ehdr) & h) { h.e_phnum = 0; },
         "an ELF file without program headers, not a loadable library"},
        {[](ElfW(Ehdr) & h) { h.e_phentsize = 1; },
         "an ELF file whose program headers this loader cannot read"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the patches do not add up and the words belong to
        // one changed field.
        std::vector<char> bytes = m_module;
        c.patch(*reinterpret_cast<ElfW(Ehdr)*>(bytes.data()));
        EXPECT_EQ(libraryProblem(write("patched.so", bytes)), c.problem);
    }
}

TEST_F(FileChecks, ASegmentPastTheEndIsRefusedEvenWhenTheTablesFit)
{
    std::vector<char> bytes = m_module;
    const ElfW(Ehdr)& elf = header();
    auto* segments = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + elf.e_phoff);
    std::size_t load = 0;
    while (segments[load].p_type != PT_LOAD)
        ++load;
    // From offset 1, a segment as long as the file ends one byte past it: in a file of 20000
    // bytes, at 20001. The header and both tables stay where they were, so only the segment check
    // can refuse it.
    segments[load].p_filesz = bytes.size();
    segments[load].p_offset = 1;
    EXPECT_EQ(libraryProblem(write("segment.so", bytes)),
              "the library is cut short: the file is " + std::to_string(bytes.size()) +
                  " bytes, but segment " + std::to_string(load) + " ends at byte " +
                  std::to_string(bytes.size() + 1));
}

TEST_F(FileChecks, AnExtendedSectionCountIsReadFromTheFirstSectionHeader)
{
    // Past 0xff00 sections, e_shnum is 0 and the first section header holds
    // the count: a count the file cannot hold is a library cut short.
    std::vector<char> bytes = m_module;
    auto& elf = *reinterpret_cast<ElfW(Ehdr)*>(bytes.data());
    auto* first = reinterpret_cast<ElfW(Shdr)*>(bytes.data() + elf.e_shoff);
    const std::size_t count = elf.e_shnum;
    elf.e_shnum = 0;
    first->sh_size = count;
    EXPECT_EQ(libraryProblem(write("extended.so", bytes)), "");
    // The section header table ends the file, so one header more than it holds must reach past the
    // last byte.
    first->sh_size = count + 1;
    EXPECT_NE(libraryProblem(write("extended.so", bytes))
                  .find("but its section header table ends at byte " +
                        std::to_string(elf.e_shoff + (count + 1) * sizeof(ElfW(Shdr)))),
              std::string::npos);
}

// The listing holds a descriptor of its own while it counts. That one is in both counts, so it
// cancels out when they are compared.
std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(FileChecks, EveryCheckClosesWhatItOpened)
{
    // The cut file takes the refusing way out after opening, the whole copy the passing one. A
    // descriptor left open by either would add up over the three rounds.
    const std::string cut = write("cut.so", moduleCutAt(m_module.size() / 2));
    const std::string copy = write("copy.so", m_module);
    const std::size_t before = openDescriptors();
    for (int round = 0; round < 3; ++round)
        for (const std::string& path : {cut, copy, std::string("/dev/null"), m_folder.string()})
            libraryProblem(path);
    EXPECT_EQ(openDescriptors(), before);
}

// The regular file is tried here; the pipe is the FIFO row of
// SpecialFilesAreRefusedWithoutBlocking.
TEST_F(FileChecks, ScriptsMayBeRegularFilesOrPipes)
{
    EXPECT_EQ(scriptProblem(write("script.hsim", {'s', 'a', 'y', '\n'})), "");
}

} // namespace
} // namespace HostSim
