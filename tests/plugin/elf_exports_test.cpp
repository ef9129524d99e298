// The library's dynamic symbol table: the nine plain names and nothing else. (The Windows
// DLL's export table is checked from its own tests.)
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Names of the defined symbols in the dynamic symbol table of a 64-bit ELF file.
std::set<std::string> definedDynamicSymbols(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::set<std::string> names;
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header) {
        ADD_FAILURE() << path << " is not an ELF file";
        return names;
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto section = [&](size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + k * sizeof symbol,
                        sizeof symbol);
            if (symbol.st_shndx != SHN_UNDEF) {
                names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    return names;
}

TEST(Exports, LibraryDefinesExactlyTheNinePlainNames) {
    static_assert(sizeof(void*) == 8, "the symbol reader reads 64-bit ELF");
    const std::set<std::string> expected{
        "BK_GetDllVersion", "BK_GetPaletteCode",    "BK_BufferClear",
        "BK_GetFiledata",   "BK_GetImage",          "BK_LoadFiledata",
        "BK_MakeSRLE",      "BK_LoadRunLengthData", "BK_MakeGif"};
    EXPECT_EQ(definedDynamicSymbols(BRUSHKIT_PATH), expected);
}

}  // namespace
