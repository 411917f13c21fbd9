/*
 * Reads a 64-bit ELF file whole into memory and answers questions from its tables, without loading
 * it. The file class checks each offset and count against the bytes it holds and gives null or an
 * empty result for what lies outside, so only an unreadable file or a wrong header throws. Both
 * readers build their own copy of the file, one walking the dynamic section, the other the loaded
 * segments, and both then go through a symbol table with a callback. Symbol names come from the
 * string table linked to that section and are demangled on the way out.
 */
#include "validate/ElfFacts.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

namespace HostSim {

namespace {

// The whole file, with bounds-checked views of its parts. Modules are small;
// reading them whole keeps every offset check in one place.
class ElfFile {
public:
    explicit ElfFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + path);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto* header = at<Elf64_Ehdr>(0);
        if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
            header->e_ident[EI_CLASS] != ELFCLASS64)
            throw std::runtime_error(path + " is not a 64-bit ELF file");
        m_header = *header;
    }

    // The pointer given back points into m_bytes, so it holds only as long as this object does.
    template <class T>
    const T* at(std::uint64_t offset, std::uint64_t count = 1) const
    {
        // Dividing what is left by the size of T, rather than multiplying the count, keeps a huge
        // count from wrapping round. With 100 bytes, offset 90 and a 16-byte T, 10 / 16 is 0, so
        // even one element is refused.
        if (offset > m_bytes.size() || count > (m_bytes.size() - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(m_bytes.data() + offset);
    }

    std::vector<Elf64_Shdr> sections() const
    {
        std::vector<Elf64_Shdr> out;
        // The table is read as an array of this struct, so entries of another size would be
        // misread from the second one on.
        if (m_header.e_shentsize != sizeof(Elf64_Shdr))
            return out;
        if (const auto* first = at<Elf64_Shdr>(m_header.e_shoff, m_header.e_shnum))
            out.assign(first, first + m_header.e_shnum);
        return out;
    }

    std::vector<Elf64_Phdr> segments() const
    {
        std::vector<Elf64_Phdr> out;
        if (m_header.e_phentsize != sizeof(Elf64_Phdr))
            return out;
        if (const auto* first = at<Elf64_Phdr>(m_header.e_phoff, m_header.e_phnum))
            out.assign(first, first + m_header.e_phnum);
        return out;
    }

    // The string at `offset` of the string table `table`, or empty.
    std::string text(const Elf64_Shdr& table, std::uint64_t offset) const
    {
        if (offset >= table.sh_size)
            return {};
        const char* start = at<char>(table.sh_offset + offset, table.sh_size - offset);
        if (start == nullptr)
            return {};
        // The length is bounded by the table's end, so a last string without its terminating zero
        // does not run on into the bytes after it.
        return std::string(start, ::strnlen(start, table.sh_size - offset));
    }

private:
    std::vector<char> m_bytes;
    Elf64_Ehdr m_header{};
};

// Calls `each(symbol, strings)` for every symbol of the first section of type
// `type`; false when the file has none.
template <class Each>
bool forEachSymbol(const ElfFile& file, std::uint32_t type, Each each)
{
    const std::vector<Elf64_Shdr> sections = file.sections();
    for (const Elf64_Shdr& section : sections) {
        // sh_link is the index of the string table that holds the names; it is checked here
        // because the callback is handed that section.
        if (section.sh_type != type || section.sh_entsize != sizeof(Elf64_Sym) ||
            section.sh_link >= sections.size())
            continue;
        const std::uint64_t count = section.sh_size / sizeof(Elf64_Sym);
        const auto* symbols = file.at<Elf64_Sym>(section.sh_offset, count);
        // A table that reaches past the end of the file counts as no table, and no later section
        // is tried.
        if (symbols == nullptr)
            return false;
        for (std::uint64_t i = 0; i < count; ++i)
            each(symbols[i], sections[section.sh_link]);
        return true;
    }
    return false;
}

} // namespace

std::string demangled(const char* symbol)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so it is released with free, not delete. A name
    // that is not mangled gives a nonzero status and comes back as it was.
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(symbol);
}

ElfFacts readElfFacts(const std::string& path)
{
    const ElfFile file(path);
    ElfFacts facts;
    const std::vector<Elf64_Shdr> sections = file.sections();
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        const std::uint64_t count = section.sh_size / sizeof(Elf64_Dyn);
        const auto* entries = file.at<Elf64_Dyn>(section.sh_offset, count);
        std::string rpath;
        for (std::uint64_t i = 0; entries != nullptr && i < count; ++i) {
            const Elf64_Dyn& entry = entries[i];
            // DT_NULL ends the list, and the section may hold unused entries after it.
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                facts.needed.push_back(file.text(strings, entry.d_un.d_val));
            else if (entry.d_tag == DT_RUNPATH)
                facts.runPath = file.text(strings, entry.d_un.d_val);
            else if (entry.d_tag == DT_RPATH)
                rpath = file.text(strings, entry.d_un.d_val);
            else if (entry.d_tag == DT_FLAGS_1)
                facts.noDelete = (entry.d_un.d_val & DF_1_NODELETE) != 0;
        }
        // The entries come in any order, so the choice waits until all are read: a DT_RPATH counts
        // only when there is no DT_RUNPATH text.
        if (facts.runPath.empty() && !rpath.empty()) {
            facts.runPath = rpath;
            facts.oldRunPath = true;
        }
        break;
    }
    forEachSymbol(file, SHT_DYNSYM, [&](const Elf64_Sym& symbol, const Elf64_Shdr& strings) {
        // An undefined symbol is only a reference to another library's definition, so it is left
        // out.
        if (ELF64_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE && symbol.st_shndx != SHN_UNDEF)
            facts.uniqueSymbols.push_back(demangled(file.text(strings, symbol.st_name).c_str()));
    });
    return facts;
}

std::string functionAt(const std::string& path, std::uintptr_t offset)
{
    const ElfFile file(path);
    // A library's addresses count from its first loaded segment.
    std::uint64_t base = std::numeric_limits<std::uint64_t>::max();
    for (const Elf64_Phdr& segment : file.segments())
        if (segment.p_type == PT_LOAD && segment.p_vaddr < base)
            base = segment.p_vaddr;
    // The starting maximum is still there when no segment is loaded, and then no address can be
    // worked out.
    if (base == std::numeric_limits<std::uint64_t>::max())
        return {};
    // Symbol values are addresses as linked, not offsets from the load base. With a lowest segment
    // at 0x400000, offset 0x1234 is looked up as 0x401234.
    const std::uint64_t address = base + offset;
    std::string found;
    const auto look = [&](const Elf64_Sym& symbol, const Elf64_Shdr& strings) {
        // The first match wins. The address is compared before the subtraction, which is unsigned
        // and would wrap below the symbol's start. A symbol of size 0 is taken as one byte long,
        // so it matches its exact start only.
        if (found.empty() && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC &&
            symbol.st_shndx != SHN_UNDEF && address >= symbol.st_value &&
            address - symbol.st_value < std::max<std::uint64_t>(symbol.st_size, 1))
            found = demangled(file.text(strings, symbol.st_name).c_str());
    };
    forEachSymbol(file, SHT_SYMTAB, look);
    // A stripped file has no full symbol table, and there only the functions in the dynamic one
    // can be named.
    if (found.empty())
        forEachSymbol(file, SHT_DYNSYM, look);
    return found;
}

} // namespace HostSim
