#include "fuzz/Coverage.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

namespace {

std::array<std::uint8_t, HostSim::coverageMapSize> reached{};
std::atomic<bool> seen{false};

std::uint32_t hashText(std::string_view text) noexcept
{
    std::uint32_t hash = 2166136261U;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    return hash;
}

// The file name, without its folder: a library built in two places is one.
std::uint32_t libraryHash(const void* inside, const void** base) noexcept
{
    Dl_info info{};
    if (::dladdr(inside, &info) == 0 || info.dli_fname == nullptr) {
        *base = nullptr;
        return 0;
    }
    *base = info.dli_fbase;
    std::string_view name = info.dli_fname;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return hashText(name);
}

std::uint32_t edgeOf(std::uint32_t library, std::uintptr_t place) noexcept
{
    std::uint64_t mixed = (static_cast<std::uint64_t>(library) << 32) ^ place;
    mixed ^= mixed >> 33;
    mixed *= 0xff51afd7ed558ccdULL;
    mixed ^= mixed >> 33;
    return static_cast<std::uint32_t>(mixed % HostSim::coverageMapSize);
}

// g++'s trace-pc gives only the caller's address: a small cache from a page
// of code to its library, so that dladdr runs once a page.
struct PageEntry {
    std::uintptr_t page = 0;
    std::uintptr_t base = 0;
    std::uint32_t library = 0;
};
std::array<PageEntry, 512> pages{};

} // namespace

// The libFuzzer harness of the command language takes these callbacks from
// libFuzzer's runtime, which counts host-sim's own edges: it links the floors
// below this one only, so these never meet libFuzzer's.
extern "C" {

__attribute__((visibility("default"))) void
__sanitizer_cov_trace_pc_guard_init(std::uint32_t* start, std::uint32_t* stop)
{
    if (start == stop || *start != 0)
        return;
    seen.store(true, std::memory_order_relaxed);
    const void* base = nullptr;
    const std::uint32_t library = libraryHash(start, &base);
    for (std::uint32_t* guard = start; guard < stop; ++guard)
        *guard = edgeOf(library, static_cast<std::uintptr_t>(guard - start)) + 1;
}

__attribute__((visibility("default"))) void __sanitizer_cov_trace_pc_guard(std::uint32_t* guard)
{
    if (*guard != 0)
        reached[*guard - 1] = 1;
}

__attribute__((visibility("default"))) void __sanitizer_cov_trace_pc()
{
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    PageEntry& entry = pages[(pc >> 12) % pages.size()];
    if (entry.page != (pc >> 12) || entry.library == 0) {
        const void* base = nullptr;
        entry.library = libraryHash(reinterpret_cast<const void*>(pc), &base);
        entry.base = reinterpret_cast<std::uintptr_t>(base);
        entry.page = pc >> 12;
        seen.store(true, std::memory_order_relaxed);
    }
    reached[edgeOf(entry.library, pc - entry.base)] = 1;
}

} // extern "C"

namespace HostSim {

std::vector<std::uint32_t> takeNewEdges()
{
    std::vector<std::uint32_t> edges;
    for (std::uint32_t i = 0; i < reached.size(); ++i)
        if (reached[i] != 0)
            edges.push_back(i);
    reached.fill(0);
    // A library unloaded since may come back at another address.
    pages.fill(PageEntry{});
    return edges;
}

bool coverageSeen() noexcept { return seen.load(std::memory_order_relaxed); }

} // namespace HostSim
