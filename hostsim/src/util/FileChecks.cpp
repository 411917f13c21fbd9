#include "util/FileChecks.h"

#include "util/UniqueFd.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace HostSim {

namespace {

// The last answer would also be given for a regular file, so callers rule that kind out first. The
// phrases carry their article because they follow "it is ".
std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// A read that failed, as opposed to a file that ended: the file's contents
// are unknown, so no verdict on them may be given.
struct ReadFailed {
    // The errno of the failed read, kept here because later calls may overwrite errno.
    int error;
};

// Reads exactly `size` bytes at `offset`; false when the file ends first.
// Throws ReadFailed when the system cannot read it. Its own loop, as readSome
// reads where the descriptor stands and these reads go to an offset.
bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // pread may deliver less than asked, so the loop goes on from there: 40 of 64 bytes at
        // offset 0 leave 24 to read at offset 40.
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ReadFailed{errno};
        if (got == 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// True when [offset, offset + length) lies within a file of `fileSize` bytes.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize)
{
    // Subtracting avoids offset + length, which could wrap around for huge header values; the
    // first comparison keeps the subtraction from going below zero. In a file of 100 bytes, offset
    // 90 with length 20 fails because 20 > 10.
    return offset <= fileSize && length <= fileSize - offset;
}

// `end` is the size the file would need: a segment at 4000 with 200 bytes ends at byte 4200.
std::string cutShort(std::uint64_t fileSize, const std::string& what, std::uint64_t end)
{
    return "the library is cut short: the file is " + std::to_string(fileSize) + " bytes, but " +
           what + " ends at byte " + std::to_string(end);
}

constexpr unsigned char nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char nativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

std::string elfProblem(int fd, std::uint64_t fileSize)
{
    ElfW(Ehdr) header{};
    // Only the identification bytes are read at first: their layout is the same for every ELF
    // file, while the rest of the header depends on the word size and byte order checked next.
    if (!readAt(fd, header.e_ident, EI_NIDENT, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not a shared library (no ELF header)";
    if (header.e_ident[EI_CLASS] != nativeClass)
        return std::string("an ELF file for ") +
               (header.e_ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "another word size") +
               " machines, not this " + (nativeClass == ELFCLASS64 ? "64-bit" : "32-bit") + " one";
    if (header.e_ident[EI_DATA] != nativeData)
        return "an ELF file of the other byte order";
    if (!readAt(fd, &header, sizeof header, 0))
        return cutShort(fileSize, "its ELF header", sizeof header);
    switch (header.e_type) {
    case ET_DYN:
        break;
    case ET_EXEC:
        return "an executable, not a shared library";
    case ET_REL:
        return "an object file (not linked), not a shared library";
    case ET_CORE:
        return "a core dump, not a shared library";
    default:
        return "an ELF file of unknown type " + std::to_string(header.e_type) +
               ", not a shared library";
    }

    if (header.e_phnum == 0)
        return "an ELF file without program headers, not a loadable library";
    // The table is read straight into an array of Phdr, so the entry size must match. PN_XNUM
    // means that the real count is stored elsewhere, which is not followed here.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == PN_XNUM)
        return "an ELF file whose program headers this loader cannot read";
    const std::uint64_t programBytes = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, programBytes, fileSize))
        return cutShort(fileSize, "its program header table", header.e_phoff + programBytes);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    // Can still come up short after the bounds check if the file shrank since its size was taken.
    if (!readAt(fd, segments.data(), programBytes, header.e_phoff))
        return cutShort(fileSize, "its program header table", header.e_phoff + programBytes);
    // A segment without file bytes is only zero-filled memory, so its offset is not checked.
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].p_filesz != 0 &&
            !within(segments[i].p_offset, segments[i].p_filesz, fileSize))
            return cutShort(fileSize, "segment " + std::to_string(i),
                            segments[i].p_offset + segments[i].p_filesz);

    if (header.e_shoff == 0)
        return {}; // no section table, which the loader does not need
    if (header.e_shentsize != sizeof(ElfW(Shdr)))
        return "an ELF file whose section headers this loader cannot read";
    ElfW(Shdr) first{};
    if (!within(header.e_shoff, sizeof first, fileSize) ||
        !readAt(fd, &first, sizeof first, header.e_shoff))
        return cutShort(fileSize, "its section header table", header.e_shoff + sizeof first);
    // With more than 0xff00 sections the count moves into the first header.
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    // Dividing first keeps the multiplication below from overflowing and the vector from
    // outgrowing the file: with 64-byte headers, a file of 6400 bytes allows at most 100.
    if (count > fileSize / sizeof(ElfW(Shdr)))
        return cutShort(fileSize, "its section header table",
                        header.e_shoff + count * sizeof(ElfW(Shdr)));
    const std::uint64_t sectionBytes = count * sizeof(ElfW(Shdr));
    if (!within(header.e_shoff, sectionBytes, fileSize))
        return cutShort(fileSize, "its section header table", header.e_shoff + sectionBytes);
    std::vector<ElfW(Shdr)> sections(count);
    if (!readAt(fd, sections.data(), sectionBytes, header.e_shoff))
        return cutShort(fileSize, "its section header table", header.e_shoff + sectionBytes);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const ElfW(Shdr)& section = sections[i];
        // SHT_NOBITS sections such as .bss state a size but occupy no file space, so checking them
        // would reject complete libraries.
        if (section.sh_type == SHT_NULL || section.sh_type == SHT_NOBITS)
            continue;
        if (!within(section.sh_offset, section.sh_size, fileSize))
            return cutShort(fileSize, "section " + std::to_string(i),
                            section.sh_offset + section.sh_size);
    }
    return {};
}

} // namespace

std::string libraryProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return "it is " + kindOf(status.st_mode) + ", not a library";
    // Without blocking, in case the path was swapped for a FIFO since.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return std::strerror(errno);
    if (::fstat(file.get(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return "it is " + kindOf(status.st_mode) + ", not a library";
    try {
        return elfProblem(file.get(), static_cast<std::uint64_t>(status.st_size));
    } catch (const ReadFailed& failed) {
        return std::string("reading it failed: ") + std::strerror(failed.error);
    }
}

std::string buildIdOf(const std::string& path)
{
    if (!libraryProblem(path).empty())
        return {};
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    try {
        ElfW(Ehdr) header{};
        if (!readAt(file.get(), &header, sizeof header, 0))
            return {};
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        if (!readAt(file.get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                    header.e_phoff))
            return {};
        for (const ElfW(Phdr) & segment : segments) {
            // Notes are small; a bound keeps a forged size from costing memory.
            constexpr std::uint64_t largestNotes = 1 << 16;
            if (segment.p_type != PT_NOTE || segment.p_filesz > largestNotes ||
                !within(segment.p_offset, segment.p_filesz, fileSize))
                continue;
            std::vector<unsigned char> notes(segment.p_filesz);
            if (!readAt(file.get(), notes.data(), notes.size(), segment.p_offset))
                continue;
            const auto aligned = [](std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; };
            for (std::uint64_t at = 0; at + sizeof(ElfW(Nhdr)) <= notes.size();) {
                ElfW(Nhdr) note{};
                std::memcpy(&note, notes.data() + at, sizeof note);
                const std::uint64_t name = at + sizeof note;
                const std::uint64_t description = name + aligned(note.n_namesz);
                if (description > notes.size() || note.n_descsz > notes.size() - description)
                    break;
                if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                    std::memcmp(notes.data() + name, "GNU", 4) == 0 && note.n_descsz > 0) {
                    static constexpr char digits[] = "0123456789abcdef";
                    std::string id;
                    for (std::uint64_t i = 0; i < note.n_descsz; ++i) {
                        const unsigned char byte = notes[description + i];
                        id += digits[byte >> 4];
                        id += digits[byte & 15];
                    }
                    return id;
                }
                at = description + aligned(note.n_descsz);
            }
        }
    } catch (const ReadFailed&) {
        // Unreadable: no build id to tell.
    }
    return {};
}

std::string scriptProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))
        return {};
    return "it is " + kindOf(status.st_mode) + ", not a script";
}

} // namespace HostSim
