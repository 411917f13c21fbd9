// Loads a client module that was built against an installed package, the way
// the add-in manager would, and checks that the platform loader resolved it
// against that installation: the soft-select module and every host library
// are mapped once each, from the installed library folder, and the module's
// entry point answers. The client and the module are unloaded again at the end.
//
// Usage: installed-module-loader <client module> <installed library folder>
// Prints what is wrong and exits with 1 on any failure.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace Ks {
class IAddIn;
} // namespace Ks

namespace {

const char* const moduleName = "libKaVudadiVIvizavIR10.so";
const char* const hostLibraries[] = {"libKsBaseCore10.so", "libKsDataModel10.so",
                                     "libKsAddInMgr10.so", "libKuClientBase10.so"};

// Every mapped shared object, by file name, with the paths it was mapped from.
std::map<std::string, std::vector<std::filesystem::path>> mappedLibraries()
{
    std::map<std::string, std::vector<std::filesystem::path>> libraries;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                const std::filesystem::path path(info->dlpi_name);
                auto& found =
                    *static_cast<std::map<std::string, std::vector<std::filesystem::path>>*>(data);
                found[path.filename().string()].push_back(path);
            }
            return 0;
        },
        &libraries);
    return libraries;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "installed-module-loader: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: installed-module-loader <client module> <installed library folder>");
    const std::filesystem::path client(argv[1]);
    const std::filesystem::path libraryFolder(argv[2]);

    void* clientHandle = dlopen(client.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (clientHandle == nullptr)
        return fail(std::string("cannot load the client module: ") + dlerror());

    int failures = 0;
    const auto mapped = mappedLibraries();
    std::vector<std::string> required(std::begin(hostLibraries), std::end(hostLibraries));
    required.emplace_back(moduleName);
    for (const auto& name : required) {
        const auto found = mapped.find(name);
        if (found == mapped.end()) {
            failures += fail(name + " is not loaded");
            continue;
        }
        for (const auto& path : found->second)
            if (!sameFile(path, libraryFolder / name))
                failures += fail(name + " was loaded from " + path.string() + ", not from " +
                                 libraryFolder.string());
    }

    const std::filesystem::path modulePath = libraryFolder / moduleName;
    void* moduleHandle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (moduleHandle == nullptr) {
        failures += fail("the installed module is not the one the client loaded");
    } else {
        // The exact type of the entry point, so that a sanitizer checking
        // indirect calls sees the function it expects.
        using EntryPoint = Ks::IAddIn*();
        auto* entry = reinterpret_cast<EntryPoint*>(dlsym(moduleHandle, "GetIAddIn"));
        if (entry == nullptr)
            failures += fail("the installed module has no GetIAddIn");
        else if (entry() == nullptr)
            failures += fail("GetIAddIn returned null");
        dlclose(moduleHandle);
    }

    // The host libraries stay loaded, as they do in the host process: their
    // process-wide tables are meant to outlive every module.
    for (const char* name : hostLibraries)
        dlopen((libraryFolder / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    dlclose(clientHandle);
    if (failures == 0)
        std::printf("loaded %s with the module and host libraries from %s\n", client.c_str(),
                    libraryFolder.c_str());
    return failures == 0 ? 0 : 1;
}
