/*
 * Explains a failed load by finding which library in a module's dependency tree needs the missing
 * name, and where a copy of it lies. `findLackingLibrary` walks the tree breadth first from the
 * module, asking `Walk::find` to imitate the loader's search for each needed name. The nodes keep
 * their parent's index, which serves both for inherited run paths and for the chain of names
 * leading to the culprit. Once that is found, the known folders and those of the walked libraries
 * are searched for the file.
 */
#include "validate/Dependencies.h"

#include "validate/ElfFacts.h"

#include <dlfcn.h>
#include <glob.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace HostSim {

namespace {

bool isFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string folderOf(const std::string& path)
{
    // A path without a slash is relative to the working folder, hence ".".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A run path's folders, $ORIGIN (and ${ORIGIN}) made the folder of the
// library that carries it.
std::vector<std::string> folders(const std::string& list, const std::string& origin)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(':', start);
        // For the last entry `end` is npos and the length is far too large, which substr cuts to
        // what is left. With origin /a/b, "$ORIGIN/../lib:/opt/x" gives /a/b/../lib and /opt/x.
        // Empty entries are dropped.
        std::string folder = list.substr(start, end - start);
        for (const char* name : {"${ORIGIN}", "$ORIGIN"})
            for (std::size_t at = folder.find(name); at != std::string::npos;
                 at = folder.find(name))
                folder.replace(at, std::string(name).size(), origin);
        if (!folder.empty())
            out.push_back(folder);
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// The folders of /etc/ld.so.conf (the loader's cache is made from them) and
// the system's own, in the order the loader would try them.
void readLoaderConfig(const std::string& file, std::vector<std::string>& out, int depth)
{
    // A file that cannot be opened yields no lines and so adds no folders.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // The blank after the word is required, so "includes" is not taken for it. As the line is
        // trimmed, a blank at position 7 also means that a pattern follows, so the search below
        // always finds one.
        if (line.rfind("include", 0) == 0 && line.size() > 7 &&
            (line[7] == ' ' || line[7] == '\t')) {
            // Stops files that include each other from recursing without end.
            if (depth > 8)
                continue;
            std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
            // A relative pattern is taken from the folder of the file that names it, not from the
            // working folder.
            if (pattern[0] != '/')
                pattern = folderOf(file) + "/" + pattern;
            glob_t found{};
            if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    readLoaderConfig(found.gl_pathv[i], out, depth + 1);
            ::globfree(&found);
        } else if (line[0] == '/') {
            out.push_back(line);
        }
    }
}

const std::vector<std::string>& systemFolders()
{
    // Read once per process; later changes to the configuration are not seen.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        readLoaderConfig("/etc/ld.so.conf", out, 0);
        for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                   "/usr/lib64", "/lib", "/usr/lib"})
            out.emplace_back(folder);
        return out;
    }();
    return list;
}

// The file of a library of that name this process has loaded already, which
// the loader takes before it searches; empty when none.
std::string loadedAlready(const std::string& name)
{
    // RTLD_NOLOAD loads nothing, but a hit still takes a reference, which the dlclose below gives
    // back. Without that, asking would keep the library from unloading.
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return {};
    // A copy, because the link map's string belongs to the loader and may go once the handle is
    // closed.
    std::string path;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    ::dlclose(handle);
    return path;
}

struct Node {
    std::string path;
    ElfFacts facts;
    int parent; // index in the walk, -1 for the module
};

// A library of this word size at `path`, read; none when there is none.
std::optional<ElfFacts> libraryAt(const std::string& path)
{
    if (!isFile(path))
        return std::nullopt;
    // A file that cannot be read as a library counts as absent, so the search moves on to the next
    // folder.
    try {
        return readElfFacts(path);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

class Walk {
public:
    // Where the loader finds `name` for the library `requester` of the walk;
    // empty when it does not.
    std::string find(const std::string& name, int requester) const
    {
        // A name with a slash is a path already: the loader opens it as it stands and searches no
        // folders.
        if (name.find('/') != std::string::npos)
            return libraryAt(name) ? name : std::string();
        // A name keeps the file it was first resolved to, even when a later requester's run path
        // would lead elsewhere.
        if (const auto found = m_found.find(name); found != m_found.end())
            return found->second;
        if (std::string loaded = loadedAlready(name); !loaded.empty())
            return loaded;
        const Node& node = nodes[static_cast<std::size_t>(requester)];
        // Filled in the order the loader tries: old-style run paths from the requester up to the
        // module, LD_LIBRARY_PATH, the requester's own new-style run path, then the system's
        // folders. The first folder with a readable library wins, so the order decides the answer.
        std::vector<std::string> search;
        // An old-style run path serves the library that carries it and every
        // library loaded for it, unless the requester has a new-style one.
        if (node.facts.runPath.empty() || node.facts.oldRunPath)
            for (int at = requester; at >= 0; at = nodes[static_cast<std::size_t>(at)].parent) {
                const Node& up = nodes[static_cast<std::size_t>(at)];
                if (up.facts.oldRunPath)
                    for (std::string& folder : folders(up.facts.runPath, folderOf(up.path)))
                        search.push_back(std::move(folder));
            }
        if (const char* libraryPath = std::getenv("LD_LIBRARY_PATH"))
            for (std::string& folder : folders(libraryPath, "."))
                search.push_back(std::move(folder));
        // A new-style run path serves only the library that carries it, so no parents are visited
        // here.
        if (!node.facts.oldRunPath)
            for (std::string& folder : folders(node.facts.runPath, folderOf(node.path)))
                search.push_back(std::move(folder));
        search.insert(search.end(), systemFolders().begin(), systemFolders().end());
        for (const std::string& folder : search)
            if (libraryAt(folder + "/" + name))
                return folder + "/" + name;
        return {};
    }

    void found(const std::string& name, const std::string& path) { m_found.emplace(name, path); }

    std::vector<Node> nodes;

private:
    std::map<std::string, std::string> m_found;
};

} // namespace

std::optional<LackingLibrary> findLackingLibrary(const std::string& modulePath,
                                                 const std::string& missing,
                                                 const std::vector<std::string>& knownFolders)
{
    const std::optional<ElfFacts> module = libraryAt(modulePath);
    if (!module)
        return std::nullopt;
    Walk walk;
    walk.nodes.push_back({modulePath, *module, -1});
    std::vector<std::string> seen{modulePath};
    std::optional<LackingLibrary> lacking;
    // Breadth first, as the loader maps them; a bound keeps a tree of
    // thousands cheap.
    constexpr std::size_t most = 512;
    for (std::size_t next = 0; next < walk.nodes.size() && walk.nodes.size() < most; ++next) {
        const int index = static_cast<int>(next);
        // A copy, since adding nodes below can move the vector's contents and leave a reference
        // dangling.
        const std::vector<std::string> needed = walk.nodes[next].facts.needed;
        for (const std::string& name : needed) {
            const std::string path = walk.find(name, index);
            if (path.empty()) {
                // Other names that are not found are passed over; only the one asked about is
                // explained, and the first library found to need it is kept.
                if (name == missing && !lacking) {
                    lacking.emplace();
                    lacking->path = walk.nodes[next].path;
                    lacking->runPath = walk.nodes[next].facts.runPath;
                    // Climbs to the module and puts each name in front. If the module needs libA,
                    // libA needs libB and libB lacks the name, the chain is libA, libB. Index 0 is
                    // the module and is left out, so the chain is empty when the module itself
                    // lacks it.
                    for (int at = index; at > 0;
                         at = walk.nodes[static_cast<std::size_t>(at)].parent)
                        lacking->chain.insert(
                            lacking->chain.begin(),
                            fileNameOf(walk.nodes[static_cast<std::size_t>(at)].path));
                }
                continue;
            }
            walk.found(name, path);
            // Different names can lead to one file, and libraries can need each other. Walking
            // each path once makes the loop end.
            if (std::find(seen.begin(), seen.end(), path) != seen.end())
                continue;
            seen.push_back(path);
            if (std::optional<ElfFacts> facts = libraryAt(path))
                walk.nodes.push_back({path, std::move(*facts), index});
        }
        if (lacking)
            break;
    }
    if (!lacking)
        return std::nullopt;
    // The caller's folders come first, so they also lead the result. The same folder spelled in
    // two ways is listed twice, as only the text is compared.
    std::vector<std::string> candidates = knownFolders;
    for (const Node& node : walk.nodes) {
        candidates.push_back(folderOf(node.path));
        for (std::string& folder : folders(node.facts.runPath, folderOf(node.path)))
            candidates.push_back(std::move(folder));
    }
    for (const std::string& folder : candidates)
        if (std::find(lacking->foldersHoldingIt.begin(), lacking->foldersHoldingIt.end(), folder) ==
                lacking->foldersHoldingIt.end() &&
            libraryAt(folder + "/" + missing))
            lacking->foldersHoldingIt.push_back(folder);
    return lacking;
}

} // namespace HostSim
