// dlclose must really unload the module, or its teardown would only run at
// process exit. Two things in a library make the loader keep it: a symbol with
// GNU unique binding and the NODELETE flag. The module must carry neither, and
// both the file inspection and the unload check are shown to catch each of
// them in a small library built to have it.
#include "ElfDynamicInfo.h"
#include "ModuleLibrary.h"

#include <gtest/gtest.h>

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
