// dlclose must really unload the module, or its teardown would only run at
// process exit. Two things in a library make the loader keep it: a symbol with
// GNU unique binding and the NODELETE flag. The module must carry neither, and
// both the file inspection and the unload check are shown to catch each of
// them in a small library built to have it.
#include "ElfDynamicInfo.h"
#include "Ks/InterfaceRegister.h"
#include "ModuleLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace {

using namespace KaVudadiVIvizavIR::testing;

TEST(ModuleUnload, ModuleHasNoUniqueSymbolAndNoNoDeleteFlag)
{
    const ElfDynamicInfo info = readElfDynamicInfo(KAVUDADI_MODULE_PATH);
    EXPECT_TRUE(info.uniqueSymbols.empty())
        << "first unique symbol: " << (info.uniqueSymbols.empty() ? "" : info.uniqueSymbols[0]);
    EXPECT_FALSE(info.noDelete);
}

struct Library {
    const char* path;
    bool uniqueSymbol;
    bool noDeleteFlag;
};

void PrintTo(const Library& library, std::ostream* out) { *out << library.path; }

class PinnedLibrary : public ::testing::TestWithParam<Library> {};

TEST_P(PinnedLibrary, InspectionReportsWhatPinsIt)
{
    const Library& library = GetParam();
    const ElfDynamicInfo info = readElfDynamicInfo(library.path);
    EXPECT_EQ(!info.uniqueSymbols.empty(), library.uniqueSymbol);
    EXPECT_EQ(info.noDelete, library.noDeleteFlag);
}

TEST_P(PinnedLibrary, StaysLoadedExactlyWhenSomethingPinsIt)
{
    const Library& library = GetParam();
    const bool pinned = library.uniqueSymbol || library.noDeleteFlag;
    ASSERT_FALSE(isLoaded(library.path));
    ModuleLibrary loaded(library.path);
    ASSERT_TRUE(isLoaded(library.path));
    loaded.unload();
    EXPECT_EQ(isLoaded(library.path), pinned);
    EXPECT_EQ(isMapped(library.path), pinned);
}

// The unload checks ask isMapped() for a path as the build names it, so it
// must see through links and must not take a neighbour's path for it. A host
// library this executable links stays mapped throughout.
TEST(ModuleUnload, MappedCheckFollowsLinksAndMatchesOnlyWholePaths)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&Ks::InterfaceRegister::entries), &info), 0);
    const std::string library = resolvedPath(info.dli_fname);
    ASSERT_TRUE(isMapped(library));

    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("mapped-check-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / "linked.so";
    std::filesystem::create_symlink(library, link);
    const bool mappedThroughLink = isMapped(link.string());
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(mappedThroughLink);

    const std::string fileName = std::filesystem::path(library).filename().string();
    EXPECT_FALSE(isMapped(library.substr(0, library.size() - 1))) << "a prefix of the path";
    EXPECT_FALSE(isMapped(library.substr(1))) << "the path without its leading slash";
    EXPECT_FALSE(isMapped(fileName)) << "the file name alone";
}

INSTANTIATE_TEST_SUITE_P(ModuleUnload, PinnedLibrary,
                         ::testing::Values(Library{KAVUDADI_MODULE_PATH, false, false},
                                           Library{KAVUDADI_PINNED_BY_UNIQUE_SYMBOL_PATH, true,
                                                   false},
                                           Library{KAVUDADI_PINNED_BY_NODELETE_PATH, false, true}),
                         [](const ::testing::TestParamInfo<Library>& param) {
                             if (std::string(param.param.path) == KAVUDADI_MODULE_PATH)
                                 return std::string("TheModule");
                             return param.param.uniqueSymbol ? std::string("UniqueSymbol")
                                                             : std::string("NoDelete");
                         });

} // namespace
