/*
 * Finds the cause behind a failed check by gathering evidence anew: it calls query functions and
 * looks up their symbols, reads a library's ELF facts, and takes the loader's message apart.
 * registrationCause and describeQuery both rest on queryClass, which names the C++ class, and
 * ownNames, which tries the registered names on the query. These run the module's own code, so the
 * module must still be loaded. explainKeptLibrary and loadFailure start from a failed outcome, add
 * to its detail and set its fix, and return it as it stood when the evidence tells nothing more.
 */
#include "validate/Causes.h"

#include "child/Endings.h"
#include "util/ShellWords.h"
#include "validate/Dependencies.h"

#include "validate/ElfFacts.h"

#include "Ks/InterfaceRegister.h"
#include "Ks/UniqueString.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace HostSim {

namespace {

// ---- what to do, check by check ---------------------------------------------

struct Advice {
    // The key whatToDo looks up; it is compared by content, so the caller's text need not be the
    // same literal.
    std::string_view checkId;
    const char* text;
};

// Searched from the top, so the first of two rows with one id would win. As the table is
// constexpr, each text must be known at compile time, joinThreadsAdvice included.
constexpr Advice adviceTable[] = {
    {"load", "make sure it is a shared library for this machine and that every library it "
             "needs is found (ldd shows which are not)"},
    {"kind", "an add-in module exports extern \"C\" GetIAddIn (mark it KAVUDADI_MODULE_EXPORT); "
             "a companion module links the soft-select module and defines a "
             "CompanionCreatorRegistration"},
    {"one-addin", "return the address of one function-local static add-in from GetIAddIn"},
    {"own-identifier", "answer the protocol through InterfaceIdentity<X>: "
                       "KAVUDADIVIVIZAVIR_DEFINE_INTERFACE_QUERY_MEMBERS(X) in the class's source"},
    {"ancestry", "let InterfaceIdentity<X> answer isSameOrDerivedFrom and getInterfaces, from "
                 "one InterfaceTraits<X> with the right Parent"},
    {"answers-iaddin", "name the host's add-in class (Ks::IExtensionUIAddIn) as the add-in's "
                       "InterfaceTraits<X>::Parent, so that queries it does not answer go there"},
    {"unknown-null", "answer an identifier that is not the class's own by asking the parent "
                     "(InterfaceIdentity<X> does), and null for null"},
    {"stable", "keep identifiers and lists in one-time statics (InterfaceIdentity<X> does) "
               "rather than making them per call"},
    {"registered-queries", "register each class with InterfaceRegistration<X>, which pairs X's "
                           "own interface name with X's own query"},
    {"creators-added", "define one CompanionCreatorRegistration at namespace scope in the "
                       "companion module"},
    {"companions-held", "keep no reference to a companion besides the one the creator returns; "
                        "the handle's companion list is its only owner"},
    {"unload", "make the module's static objects safe to destroy at unload"},
    {"unregisters", "make every registration a namespace-scope InterfaceRegistration<X> (or "
                    "Ks::InterfaceRegister), so that the unload destroys it"},
    {"creators-removed", "add creators only through a namespace-scope "
                         "CompanionCreatorRegistration, which removes its creator at unload"},
    {"threads", joinThreadsAdvice},
    {"processes", "end and wait for every process the module starts before its unload ends; "
                  "start none that outlives it"},
    {"unmaps", "build it with kavudadi_addin_module() (or -fno-gnu-unique with g++), use no "
               "thread_local with a destructor, and do not link it with -z nodelete"},
};

// The separator goes before an item once `out` holds text, so "a" and "b" give "a, b", and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, const char* separator = ", ")
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// ---- the class a query function belongs to -----------------------------------

// The C++ class whose query `query` is, from the symbol that holds its code:
// X for X::queryInterfaceOrGetInterfaces and for the identity template's
// InterfaceIdentity<X>::queryInterfaceOrGetInterfaces; empty when the symbols
// do not tell (a stripped library, or a function of another name).
std::string queryClass(Ks::InterfaceQueryFunction query)
{
    Dl_info info{};
    const auto* address = reinterpret_cast<const void*>(query);
    // dladdr returns 0 for an address that lies in no loaded object; without a file name there
    // would be nothing for functionAt to read either.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    // dladdr knows only dynamic symbols, so a query with internal or hidden linkage has no
    // dli_sname although its file was found.
    std::string function = info.dli_sname != nullptr ? demangled(info.dli_sname) : std::string();
    if (function.empty()) {
        try {
            // The file is searched by offset, not by run-time address: code at 0x6230 in a library
            // loaded at 0x5000 is looked up as 0x1230.
            function =
                functionAt(info.dli_fname, reinterpret_cast<std::uintptr_t>(address) -
                                               reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        } catch (const std::runtime_error&) {
            return {};
        }
    }
    // The opening parenthesis belongs to the match, so a member whose longer name merely begins
    // this way is not taken for the query.
    const std::string member = "::queryInterfaceOrGetInterfaces(";
    const std::size_t at = function.find(member);
    if (at == std::string::npos)
        return {};
    std::string owner = function.substr(0, at);
    const std::string identity = "KaVudadiVIvizavIR::InterfaceIdentity<";
    // For InterfaceIdentity<Foo> the prefix up to `<` and the final `>` go, leaving Foo. The
    // prefix match comes first and proves that owner is not empty, which back() needs.
    if (owner.rfind(identity, 0) == 0 && owner.back() == '>')
        owner = owner.substr(identity.size(), owner.size() - identity.size() - 1);
    return owner;
}

// The registered names `query` answers for as its own: those it answers for
// that are not in its parent's list.
std::vector<std::string> ownNames(Ks::InterfaceQueryFunction query)
{
    // Stands in for an object: the query gets its address and must hand the same address back to
    // count as answering. The alignment suits a pointer to any ordinary class type.
    alignas(std::max_align_t) static unsigned char dummy[64];
    Ks::InterfaceIdList inherited;
    std::vector<std::string> names;
    try {
        // Made for its list alone, with no object and no identifier. It has to come before the
        // loop, which tests each candidate against `inherited`.
        query(nullptr, nullptr, &inherited, true);
        for (const auto& entry : Ks::InterfaceRegister::entries()) {
            const Ks::InterfaceId id = Ks::UniqueString::find(entry.name, true);
            // The cheap tests come first: a name already taken, then an inherited one, and only
            // what remains is put to the query. A name registered twice is thus listed once.
            if (std::find(names.begin(), names.end(), entry.name) == names.end() &&
                std::find(inherited.begin(), inherited.end(), id) == inherited.end() &&
                query(dummy, id, nullptr, false) == dummy)
                names.push_back(entry.name);
        }
    } catch (...) {
        // A query that throws answers for nothing here; registered-queries
        // reports the throw when it asks itself.
    }
    // In the register's order. Names gathered before a throw are still returned; if the first call
    // threw, the list is empty.
    return names;
}

std::string folderOf(const std::string& path)
{
    // "/opt/lib/a.so" gives "/opt/lib", and a bare "a.so" gives ".", the current folder.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::string whatToDo(std::string_view checkId)
{
    for (const Advice& advice : adviceTable)
        if (advice.checkId == checkId)
            return advice.text;
    return {};
}

std::string describeQuery(Ks::InterfaceQueryFunction query)
{
    const std::string owner = queryClass(query);
    // This calls the query once for its inherited names and then for candidate names, so
    // describing a query runs module code.
    const std::vector<std::string> own = ownNames(query);
    if (!owner.empty())
        return "the query of " + owner +
               (own.empty() ? std::string() : " (its interface name is " + joined(own) + ")");
    // Without a class name from the symbols, the interface names are the next best way to tell the
    // author which query is meant.
    if (!own.empty())
        return "a query that answers for " + joined(own);
    return "a query that answers for none of the registered names";
}

Outcome registrationCause(const RegisterEntries& registered)
{
    // A name registered with the query of another class: the query answers
    // for it only through its parent, or for another name of its own.
    for (const auto& registration : registered) {
        const std::vector<std::string> own = ownNames(registration.query);
        // A query with no names of its own gives nothing to compare with, so it is passed over
        // here. Otherwise the name must be among them: "A" registered with a query whose own names
        // are "B" is reported, while "A" and "B" would pass.
        if (own.empty() || std::find(own.begin(), own.end(), registration.name) != own.end())
            continue;
        // May be empty for a stripped module; the advice then speaks of "each class" and X instead
        // of a name.
        const std::string owner = queryClass(registration.query);
        return fail(registration.name + " is registered with " + describeQuery(registration.query) +
                        ", which answers for " + registration.name +
                        " only as an ancestor: the name and the query are of two classes",
                    "register " + (owner.empty() ? std::string("each class") : owner) +
                        " under its own name with InterfaceRegistration<" +
                        (owner.empty() ? std::string("X") : owner) + ">, and " + registration.name +
                        " with its own class's query");
    }
    // A name registered twice: two classes share it (a copied traits block),
    // or one class is registered twice.
    std::map<std::string, std::vector<Ks::InterfaceQueryFunction>> byName;
    // All registrations are grouped before any is judged, so that the count reported is the full
    // one.
    for (const auto& registration : registered)
        byName[registration.name].push_back(registration.query);
    // Walks the registrations rather than the map, so that the duplicate reported is the first in
    // registration order, not in alphabetical order. Two classes sharing the name "A" reach this
    // point because each query answers for "A" as its own, which the first loop accepts.
    for (const auto& registration : registered) {
        const auto& queries = byName[registration.name];
        if (queries.size() < 2)
            continue;
        // The same function pointer throughout means one class registered repeatedly; differing
        // pointers are treated as two classes sharing a name, which needs other advice.
        if (std::all_of(queries.begin(), queries.end(),
                        [&](auto query) { return query == queries.front(); }))
            return fail(registration.name + " is registered " + std::to_string(queries.size()) +
                            " times with the same query (" + describeQuery(queries.front()) + ")",
                        "register each class once: one InterfaceRegistration<X> for each class "
                        "X, in one source file");
        // One entry for each registration, repeats included, so the list is as long as the count
        // in the message: three registrations may read "A and B and B".
        std::vector<std::string> owners;
        for (auto query : queries) {
            const std::string owner = queryClass(query);
            owners.push_back(owner.empty() ? "a query of no known class" : owner);
        }
        return fail(registration.name + " is registered " + std::to_string(queries.size()) +
                        " times, by the queries of " + joined(owners, " and ") +
                        ": two classes share one interface name (a copied InterfaceTraits "
                        "block?)",
                    "give each class its own name in its InterfaceTraits<X>, and register each "
                    "with InterfaceRegistration<X>");
    }
    return pass();
}

Outcome explainKeptLibrary(const std::string& path, Outcome failed)
{
    ElfFacts facts;
    try {
        facts = readElfFacts(path);
    } catch (const std::runtime_error&) {
        // A library whose facts cannot be read keeps the outcome the caller passed in, so the
        // check's own failure is not replaced by a reading error.
        return failed;
    }
    // Tested before the symbols because this flag alone keeps the library loaded, whatever symbols
    // it has. When both causes apply, only the flag is reported.
    if (facts.noDelete) {
        failed.detail += "; it is linked with -z nodelete (DF_1_NODELETE), which tells the "
                         "loader never to unload it";
        failed.fix = "link it without -z nodelete";
        return failed;
    }
    if (facts.uniqueSymbols.empty())
        return failed;
    // The statics themselves say more than their guard variables.
    std::vector<std::string> symbols = facts.uniqueSymbols;
    // Guard variables move behind the other names and each group keeps its order: "guard variable
    // for a", "a", "b" becomes "a", "b", "guard variable for a". The short list below is cut from
    // the front.
    std::stable_partition(symbols.begin(), symbols.end(), [](const std::string& name) {
        return name.rfind("guard variable for ", 0) != 0;
    });
    constexpr std::size_t shown = 3;
    // min() keeps the end iterator inside a list shorter than `shown`. With five symbols the
    // message counts five, names three and ends in ", ...".
    std::vector<std::string> some(symbols.begin(),
                                  symbols.begin() +
                                      static_cast<std::ptrdiff_t>(std::min(shown, symbols.size())));
    failed.detail += "; it has " + std::to_string(facts.uniqueSymbols.size()) +
                     " GNU-unique symbol" + (facts.uniqueSymbols.size() == 1 ? "" : "s") + " (" +
                     joined(some) + (facts.uniqueSymbols.size() > shown ? ", ..." : "") +
                     "), which the loader never unloads";
    failed.fix = "compile it with -fno-gnu-unique (g++), or build it with kavudadi_addin_module(), "
                 "which adds the flag";
    return failed;
}

Outcome loadFailure(const std::string& path, const std::string& message)
{
    // The loader's message is kept whole, and what is found out below is only appended to it.
    Outcome failed = fail("threw: " + message);
    const std::string marker = ": cannot open shared object file";
    const std::size_t at = message.find(marker);
    if (at == std::string::npos)
        return failed;
    // The loader names the library it did not find just before its reason.
    const std::size_t start = message.rfind(": ", at == 0 ? 0 : at - 1);
    const std::string missing =
        start == std::string::npos ? std::string() : message.substr(start + 2, at - start - 2);
    // Without a library name there is nothing to search for, so the message stands alone.
    if (missing.empty())
        return failed;
    // The host's libraries and the soft-select module are installed side by
    // side: where this process found the first is where the others are.
    std::vector<std::string> known;
    Dl_info host{};
    // Asks which loaded file holds a function of the host's register. If that fails, `known` stays
    // empty and the search goes on without this folder.
    if (::dladdr(reinterpret_cast<const void*>(&Ks::InterfaceRegister::entries), &host) != 0 &&
        host.dli_fname != nullptr) {
        // realpath follows symbolic links to the real file and allocates its result with malloc,
        // hence the owner that calls free. When it returns null, the loader's own name for the
        // file is used.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(host.dli_fname, nullptr),
                                                         &std::free);
        known.push_back(folderOf(real ? real.get() : host.dli_fname));
    }
    // Which library needs it: the module, or one the module needs, whose own
    // run path is the one that would have found it.
    const std::optional<LackingLibrary> lacking = findLackingLibrary(path, missing, known);
    if (!lacking)
        return failed;
    // Only the first folder found is suggested; an empty `folder` means the library was found
    // nowhere, and the texts below then leave the place out.
    const std::string folder =
        lacking->foldersHoldingIt.empty() ? std::string() : lacking->foldersHoldingIt.front();
    const std::string where = folder.empty() ? "" : " (it is in " + folder + ")";
    const std::string runPath =
        lacking->runPath.empty() ? std::string("(it has none)") : "(" + lacking->runPath + ")";
    // With a folder /opt/ks the flag is -Wl,-rpath,/opt/ks. With none, DIR takes its place and a
    // note says which library's folder to put there.
    const std::string rpath =
        shellWord("-Wl,-rpath," + (folder.empty() ? std::string("DIR") : folder)) +
        (folder.empty() ? " (DIR the folder of " + missing + ")" : std::string());
    // An empty chain means that the module itself needs the missing library, so the remedy is in
    // how the module is linked.
    if (lacking->chain.empty()) {
        failed.detail +=
            "; it needs " + missing + ", which its run path " + runPath + " does not reach" + where;
        failed.fix = "link it with " + rpath +
                     ": the flags of pkg-config --libs KaVudadiVIvizavIR10-companion set that run "
                     "path, and so does kavudadi_add_companion in CMake";
        return failed;
    }
    // The last library in the chain is the one that needs the missing file directly, so its run
    // path is the one reported and the one to change. The early return above guarantees that the
    // chain has a last entry.
    const std::string& needer = lacking->chain.back();
    std::string chain;
    // For a chain of liba.so and libb.so this builds "it needs liba.so, which needs libb.so"; the
    // missing library is added after it.
    for (const std::string& name : lacking->chain)
        chain += (chain.empty() ? "it needs " : ", which needs ") + name;
    failed.detail += "; " + chain + " (" + folderOf(lacking->path) + "), which needs " + missing +
                     ": the run path of " + needer + " " + runPath + " does not reach it" + where +
                     ", and the module's own run path serves only what the module itself needs";
    failed.fix = "link " + needer + " with " + rpath + ", or put " + missing +
                 " in a folder the loader searches for every library (one of /etc/ld.so.conf, "
                 "then run ldconfig)";
    return failed;
}

} // namespace HostSim
