// Reads from a 64-bit ELF shared library the two things that make dlclose keep
// it mapped: symbols with GNU unique binding in its dynamic symbol table, and
// the NODELETE flag in its dynamic section.
//
// Throws std::runtime_error for a file that cannot be read or is not a
// well-formed 64-bit ELF file.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

// The defaults describe a library that nothing pins; readElfDynamicInfo() only ever adds names or
// sets the flag.
struct ElfDynamicInfo {
    std::vector<std::string> uniqueSymbols;
    bool noDelete = false;
};

namespace elfdetail {

// Copies the bytes out instead of casting a pointer, because an offset taken from the file need
// not be aligned for T. T must be trivially copyable.
template <class T>
T readAt(const std::vector<char>& image, std::size_t offset, const std::string& path)
{
    // The offset is tested first so that the subtraction cannot wrap: with a 100-byte image and
    // offset 120, 100 - 120 would become a huge unsigned number and pass.
    if (offset > image.size() || image.size() - offset < sizeof(T))
        throw std::runtime_error(path + ": truncated ELF file");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

} // namespace elfdetail

inline ElfDynamicInfo readElfDynamicInfo(const std::string& path)
{
    using elfdetail::readAt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    const std::vector<char> image{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};

    const auto header = readAt<Elf64_Ehdr>(image, 0, path);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + ": not a 64-bit ELF file");

    // All headers are gathered before any is examined, since a symbol table refers by index to a
    // string table that may come later.
    std::vector<Elf64_Shdr> sections;
    for (std::size_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(
            readAt<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr), path));

    ElfDynamicInfo info;
    bool sawDynamicSymbols = false;
    bool sawDynamicSection = false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            sawDynamicSymbols = true;
            if (section.sh_link >= sections.size())
                throw std::runtime_error(path + ": dynamic symbols without a string table");
            const Elf64_Shdr& names = sections[section.sh_link];
            // A trailing partial entry is ignored. With 24-byte symbols and a size of 60, entries
            // at 0 and 24 are read, and 48 is not because 72 exceeds 60.
            for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size;
                 at += sizeof(Elf64_Sym)) {
                const auto symbol = readAt<Elf64_Sym>(image, section.sh_offset + at, path);
                if (ELF64_ST_BIND(symbol.st_info) != STB_GNU_UNIQUE)
                    continue;
                const std::size_t nameAt = names.sh_offset + symbol.st_name;
                if (symbol.st_name >= names.sh_size || nameAt >= image.size())
                    throw std::runtime_error(path + ": symbol name out of range");
                // The length is capped at the end of the image, so a name lacking its terminating
                // zero cannot be read past the buffer.
                info.uniqueSymbols.emplace_back(
                    image.data() + nameAt, strnlen(image.data() + nameAt, image.size() - nameAt));
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            sawDynamicSection = true;
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
                 at += sizeof(Elf64_Dyn)) {
                const auto entry = readAt<Elf64_Dyn>(image, section.sh_offset + at, path);
                // DT_NULL ends the dynamic array; whatever fills the rest of the section is not an
                // entry.
                if (entry.d_tag == DT_NULL)
                    break;
                if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NODELETE) != 0)
                    info.noDelete = true;
            }
        }
    }
    // An empty result would read as "nothing pins this library", so a file missing either table is
    // an error instead.
    if (!sawDynamicSymbols || !sawDynamicSection)
        throw std::runtime_error(path + ": not a shared library (no dynamic symbols or section)");
    return info;
}

} // namespace KaVudadiVIvizavIR::testing
