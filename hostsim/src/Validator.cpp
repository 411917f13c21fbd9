/*
 * Checks an add-in module in a forked child and prints a table of results, so that a module that
 * crashes or hangs takes down the child and not the caller. The child goes through the rounds with
 * runRound and reports over a pipe when a check begins and when it has a result. The parent
 * collects these lines into rows, kills the child when the time runs out, and pins an early death
 * on one check. Both sides must agree on the line format and on the Check numbers.
 */
#include "Validator.h"

#include "FileChecks.h"
#include "LoadedLibrary.h"
#include "Numbers.h"
#include "Registrations.h"

#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Object.h"
#include "Ks/UniqueString.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace HostSim {

namespace {

// The checks, in the order they run in each round.
enum Check {
    // The values index checkNames, travel over the pipe as numbers, and are skipped in ranges:
    // from ExportsEntry to the end when loading fails, and from OwnIdentifier to StableAnswers
    // when there is no add-in. A new check has to be placed with those ranges in mind.
    Loads,
    ExportsEntry,
    OneAddIn,
    OwnIdentifier,
    AncestryAgrees,
    AnswersToIAddIn,
    UnknownAndNull,
    StableAnswers,
    RegisteredQueries,
    UnloadUnregisters,
    UnloadUnmaps,
    CheckCount
};

// Must follow the order of Check. A name too many does not compile, but a name too few leaves a
// null pointer at the end.
const char* const checkNames[CheckCount] = {
    "loads with dlopen",
    "exports GetIAddIn by its plain name",
    "GetIAddIn gives one object on every call",
    "its own identifier gives the add-in itself",
    "isSameOrDerivedFrom agrees with getInterfaces",
    "answers to the host's IAddIn",
    "unknown and null identifiers give null",
    "answers are stable",
    "each registered name's query answers for itself",
    "unloading removes every registration it made",
    "unloading unmaps the library",
};

// What a check came to. The detail is optional for a pass and explains a failure or a skip.
struct Outcome {
    enum Kind { Pass, Fail, Skip } kind = Pass;
    std::string detail;
};

Outcome pass(std::string detail = {}) { return {Outcome::Pass, std::move(detail)}; }
Outcome fail(std::string detail) { return {Outcome::Fail, std::move(detail)}; }
Outcome skip(std::string detail) { return {Outcome::Skip, std::move(detail)}; }

std::string names(const RegisterEntries& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += (out.empty() ? "" : ", ") + entry.name;
    return out;
}

std::string idName(Ks::InterfaceId id) { return id != nullptr ? id->text() : "null"; }

// ---- the child: runs the checks and reports them ---------------------------

class Reporter {
public:
    explicit Reporter(int fd) : m_fd(fd) {}

    // Sent before the check's body runs, so that the parent knows what to blame if no result
    // follows. It also restarts the parent's time-out.
    void begin(int round, Check check)
    {
        send("B\t" + std::to_string(round) + "\t" + std::to_string(check));
    }

    void result(int round, Check check, const Outcome& outcome)
    {
        // Tabs separate the fields and a newline ends the message, so both are replaced by blanks
        // in the detail, which may hold any exception text.
        std::string detail = outcome.detail;
        std::replace(detail.begin(), detail.end(), '\n', ' ');
        std::replace(detail.begin(), detail.end(), '\t', ' ');
        const char* kind = outcome.kind == Outcome::Pass   ? "pass"
                           : outcome.kind == Outcome::Fail ? "fail"
                                                           : "skip";
        send("R\t" + std::to_string(round) + "\t" + std::to_string(check) + "\t" + kind + "\t" +
             detail);
    }

private:
    void send(std::string line)
    {
        line += '\n';
        const char* data = line.data();
        std::size_t left = line.size();
        // write may take only part of the line, so the loop goes on from where it stopped.
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written <= 0)
                ::_exit(3); // the validator is gone; nobody is listening
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    int m_fd;
};

using AddInEntry = Ks::IAddIn* (*)();

// The host identifiers a module's add-in could wrongly claim.
std::vector<Ks::InterfaceId> probeIdentifiers()
{
    // These are only candidates: AncestryAgrees leaves out those the add-in lists itself and
    // expects the rest to be denied.
    std::vector<Ks::InterfaceId> ids;
    for (const char* name :
         {"IAddIn", "IUIAddIn", "IExtensionUIAddIn", "Object", "Manipulator", "LinearManipulator",
          "CommandInputBase", "RealValueCommandInput", "VudadiVIvizavIRAddIn",
          "SoftSelectRadiusCommandInput", "SoftSelectRadiusManipulator"})
        ids.push_back(Ks::UniqueString::find(name, true));
    return ids;
}

// Loads the module, questions its add-in, unloads it and looks for leftovers. Every check gets a
// result even when an earlier one makes it pointless, because the table has a row for each. The
// rounds share one process, so a later round also meets whatever an earlier one left behind.
void runRound(const std::string& path, int round, Reporter& report)
{
    // Wraps a check body between its begin and result messages. An exception becomes a failure of
    // that check alone and the round goes on; a crash or a hang is left to the parent. The return
    // value tells whether the check passed.
    auto run = [&](Check check, const std::function<Outcome()>& body) {
        report.begin(round, check);
        Outcome outcome;
        try {
            outcome = body();
        } catch (const std::exception& error) {
            outcome = fail(std::string("threw: ") + error.what());
        } catch (...) {
            outcome = fail("threw an exception that is not a std::exception");
        }
        report.result(round, check, outcome);
        return outcome.kind == Outcome::Pass;
    };

    // The baseline for the whole round: what is registered now is not the module's doing, and the
    // unload check compares against it again.
    const RegisterEntries before = Ks::InterfaceRegister::entries();
    std::optional<LoadedLibrary> library;
    // An exception from the constructor leaves library empty, so the round must end here, before
    // anything dereferences it.
    if (!run(Loads, [&] {
            library.emplace(path);
            return pass();
        })) {
        for (int check = ExportsEntry; check < CheckCount; ++check)
            report.result(round, static_cast<Check>(check), skip("the module did not load"));
        return;
    }
    // Taken before GetIAddIn is called, so `registered` holds only the names that loading itself
    // added.
    const RegisterEntries loaded = Ks::InterfaceRegister::entries();
    const RegisterEntries registered = addedEntries(before, loaded);

    AddInEntry entry = nullptr;
    run(ExportsEntry, [&] {
        entry = reinterpret_cast<AddInEntry>(library->ownSymbol("GetIAddIn"));
        // The plain lookup also reaches the module's dependencies; finding the name only there
        // gets its own message, since the module then does not export it.
        if (entry == nullptr && library->symbol("GetIAddIn") != nullptr)
            return fail("GetIAddIn is found only in a library it depends on");
        return entry != nullptr ? pass() : fail("no symbol GetIAddIn");
    });

    Ks::IAddIn* addIn = nullptr;
    const void* self = nullptr;
    if (entry != nullptr) {
        run(OneAddIn, [&] {
            Ks::IAddIn* first = entry();
            Ks::IAddIn* second = entry();
            Ks::IAddIn* third = entry();
            if (first == nullptr)
                return fail("GetIAddIn returned null");
            if (first != second || first != third)
                return fail("GetIAddIn returned different objects");
            // Set only after all three calls agree. On a failure addIn stays null, and the checks
            // that need an add-in are skipped.
            addIn = first;
            // A dynamic_cast to void gives the start of the complete object, whichever base the
            // pointer names. The checks below compare the add-in's answers with this address.
            self = dynamic_cast<const void*>(addIn);
            return pass();
        });
    } else {
        report.result(round, OneAddIn, skip("no GetIAddIn"));
    }

    if (addIn == nullptr) {
        // Relies on the checks from OwnIdentifier to StableAnswers being neighbours in the enum.
        for (int check = OwnIdentifier; check <= StableAnswers; ++check)
            report.result(round, static_cast<Check>(check), skip("no add-in object"));
    } else {
        run(OwnIdentifier, [&] {
            const Ks::InterfaceId id = addIn->getInterfaceId();
            if (id == nullptr)
                return fail("getInterfaceId() is null");
            if (addIn->queryInterface(id) != self)
                return fail("queryInterface(" + idName(id) + ") does not give the add-in");
            if (addIn->isSameOrDerivedFrom(id) != self)
                return fail("isSameOrDerivedFrom(" + idName(id) + ") does not give the add-in");
            return pass(idName(id));
        });
        run(AncestryAgrees, [&] {
            Ks::InterfaceIdList ids;
            addIn->getInterfaces(ids, true);
            // The add-in's own identifier is put in front so that it passes through the same tests
            // as its ancestors and heads the printed chain.
            ids.insert(ids.begin(), addIn->getInterfaceId());
            for (Ks::InterfaceId id : ids) {
                if (id == nullptr)
                    return fail("getInterfaces lists a null identifier");
                // The two questions are held to different standards: isSameOrDerivedFrom must give
                // the add-in's own address for each listed identifier, while queryInterface need
                // only give something that is not null.
                if (addIn->isSameOrDerivedFrom(id) != self)
                    return fail("getInterfaces lists " + idName(id) +
                                " but isSameOrDerivedFrom denies it");
                if (addIn->queryInterface(id) == nullptr)
                    return fail("getInterfaces lists " + idName(id) +
                                " but queryInterface denies it");
            }
            // The opposite direction: an identifier that is not in the list must be denied.
            // Without this, an add-in that says yes to everything would pass the loop above.
            for (Ks::InterfaceId id : probeIdentifiers())
                if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
                    addIn->isSameOrDerivedFrom(id) != nullptr)
                    return fail("isSameOrDerivedFrom claims " + idName(id) +
                                ", which getInterfaces does not list");
            // Joins the chain for the table, for example "A > B" for an add-in A whose list holds
            // B.
            std::string list;
            for (Ks::InterfaceId id : ids)
                list += (list.empty() ? "" : " > ") + idName(id);
            return pass(list);
        });
        run(AnswersToIAddIn, [&] {
            if (addIn->isSameOrDerivedFrom(Ks::IAddIn::interfaceId()) == nullptr)
                return fail("isSameOrDerivedFrom(IAddIn) is null");
            if (addIn->queryInterface(Ks::IAddIn::interfaceId()) == nullptr)
                return fail("queryInterface(IAddIn) is null");
            return pass();
        });
        run(UnknownAndNull, [&] {
            // A name made up for this check, so an answer to it means the add-in does not look at
            // the identifier. Null is tried separately because it has no text to compare.
            const Ks::InterfaceId unknown =
                Ks::UniqueString::find("host-sim.unknown-interface", true);
            if (addIn->queryInterface(unknown) != nullptr)
                return fail("queryInterface(unknown) is not null");
            if (addIn->isSameOrDerivedFrom(unknown) != nullptr)
                return fail("isSameOrDerivedFrom(unknown) is not null");
            if (addIn->queryInterface(nullptr) != nullptr)
                return fail("queryInterface(null) is not null");
            if (addIn->isSameOrDerivedFrom(nullptr) != nullptr)
                return fail("isSameOrDerivedFrom(null) is not null");
            return pass();
        });
        run(StableAnswers, [&] {
            const Ks::InterfaceId id = addIn->getInterfaceId();
            Ks::InterfaceIdList all, allAgain, parent, parentAgain;
            // The reference answers, for the full list and for the list asked for with false.
            // Three further rounds of calls must repeat both, in content and in order.
            addIn->getInterfaces(all, true);
            addIn->getInterfaces(parent, false);
            for (int i = 0; i < 3; ++i) {
                if (addIn->getInterfaceId() != id)
                    return fail("getInterfaceId() changed between calls");
                // Compares two fresh calls with each other, so an add-in that makes a new object
                // for each query fails here.
                if (addIn->queryInterface(id) != addIn->queryInterface(id))
                    return fail("queryInterface(own) changed between calls");
                // The lists are reused, so they are emptied to keep an earlier turn's entries out
                // of the comparison.
                allAgain.clear();
                parentAgain.clear();
                addIn->getInterfaces(allAgain, true);
                addIn->getInterfaces(parentAgain, false);
                if (allAgain != all || parentAgain != parent)
                    return fail("getInterfaces changed between calls");
            }
            return pass();
        });
    }

    run(RegisteredQueries, [&] {
        if (registered.empty())
            return pass("it registered no interface name");
        // Plain storage stands in for an object of the registered type. The check passes only if
        // the query, asked for its own name, hands back the very pointer it was given.
        alignas(std::max_align_t) static unsigned char dummy[64];
        for (const auto& registration : registered) {
            if (registration.query == nullptr)
                return fail(registration.name + " was registered without a query function");
            const Ks::InterfaceId own = Ks::UniqueString::find(registration.name, true);
            if (registration.query(dummy, own, nullptr, false) != dummy)
                return fail("the query of " + registration.name + " does not answer for " +
                            registration.name);
        }
        return pass(names(registered));
    });

    // Closed outside any check, after the last call into the add-in; addIn, entry and self must
    // not be used from here on. A crash in the module's teardown falls between two checks, and the
    // parent then blames UnloadUnregisters, the next one due.
    library->close();
    run(UnloadUnregisters, [&] {
        const RegisterEntries left = addedEntries(before, Ks::InterfaceRegister::entries());
        return left.empty() ? pass() : fail("still registered: " + names(left));
    });
    run(UnloadUnmaps, [&] {
        // Asks the loader first and then the process's memory map, since the two are separate
        // records of the library.
        if (loaderHolds(path))
            return fail("dlopen(RTLD_NOLOAD) still finds it");
        if (isMapped(library->resolvedPath()))
            return fail("/proc/self/maps still maps it");
        return pass();
    });
}

[[noreturn]] void runChild(const ValidateOptions& options, int fd)
{
    Reporter report(fd);
    for (int round = 1; round <= options.rounds; ++round)
        runRound(options.modulePath, round, report);
    // No exit handlers: the module's teardown already ran at unload, and a
    // module that stayed loaded must not run code at our exit.
    ::_exit(0);
}

// ---- the parent: collects the reports --------------------------------------

struct Row {
    // A row that no message ever filled reads as skipped and "not run". Looking up a missing key
    // in the map creates just such a row.
    Outcome::Kind kind = Outcome::Skip;
    std::string detail = "not run";
    bool reported = false;
};

// Puts a wait status into words. On Linux a segmentation fault reads "crashed: SIGSEGV
// (Segmentation fault)"; a signal without an abbreviation shows as "SIG?".
std::string describeStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return std::string("crashed: SIG") + (name ? name : "?") + " (" + ::strsignal(signal) + ")";
    }
    return "the checking process exited with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

// Returns 0 when no check failed and the child ended normally, otherwise 1. Bad options, an
// unusable file and a failed pipe or fork throw instead, before any table is printed.
int validateModule(const ValidateOptions& options, std::ostream& out)
{
    if (options.rounds < 1)
        throw std::invalid_argument("--repeat needs at least 1 round");
    // What needs no loading is the input's fault, not the module's, and is
    // told in this process: no such file, not a library, a library cut short.
    // Nothing here opens a FIFO or a device, so nothing blocks.
    if (const std::string problem = libraryProblem(options.modulePath); !problem.empty())
        throw std::runtime_error("cannot validate '" + options.modulePath + "': " + problem);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Text still in the buffer would be copied into the child by fork and could come out twice.
    out.flush();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipeFds[0]);
        runChild(options, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    const int fd = pipeFds[0];

    // Keyed by round and check. Rounds count from 1, which leaves (0, 0) free to mean that no
    // check is running.
    std::map<std::pair<int, int>, Row> rows;
    // The check the child began and has not reported yet; (0, 0) for none.
    std::pair<int, int> running{0, 0};
    std::string buffer;
    std::string ending;
    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    int status = 0;
    bool reaped = false;

    for (;;) {
        // Worked out anew on each pass, so an interrupted poll or a message that starts no check
        // does not lengthen the time allowed. A deadline already passed gives 0, and poll then
        // only looks.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        // Nothing arrived in time. The child is killed and reaped here, and `reaped` keeps the
        // code below from waiting for it a second time.
        if (ready == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            reaped = true;
            ending = "timed out after " + formatNumber(options.timeoutSeconds) + " s";
            break;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the writing end is closed, normally because the child has ended; its exit
        // status then tells how.
        if (got <= 0)
            break;
        // A read may end in the middle of a message. The rest stays in the buffer until its
        // newline arrives: "R, 1, 0, pa" waits for "ss".
        buffer.append(chunk, static_cast<std::size_t>(got));
        for (auto newline = buffer.find('\n'); newline != std::string::npos;
             newline = buffer.find('\n')) {
            std::istringstream line(buffer.substr(0, newline));
            buffer.erase(0, newline + 1);
            std::string tag, round, check, kind, detail;
            std::getline(line, tag, '\t');
            std::getline(line, round, '\t');
            std::getline(line, check, '\t');
            const auto key = std::make_pair(std::stoi(round), std::stoi(check));
            if (tag == "B") {
                running = key;
                // The time-out applies per check, so it starts over with each begin message.
                deadline = Clock::now() + timeout;
                continue;
            }
            std::getline(line, kind, '\t');
            // Read to the end of the line because the detail is the last field and may be empty.
            std::getline(line, detail);
            Row& row = rows[key];
            row.kind = kind == "pass"   ? Outcome::Pass
                       : kind == "fail" ? Outcome::Fail
                                        : Outcome::Skip;
            row.detail = detail;
            row.reported = true;
            // A skipped check sends a result without a begin, so the mark is cleared only for the
            // check it belongs to.
            if (running == key)
                running = {0, 0};
        }
    }
    ::close(fd);
    if (!reaped)
        ::waitpid(child, &status, 0);
    // A time-out has already set the ending, so the kill it caused is not reported as a crash.
    if (ending.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        ending = describeStatus(status);
    if (!ending.empty()) {
        // The check that was running when the child died or hung gets the
        // blame; between checks, the next one due.
        std::pair<int, int> key{options.rounds, CheckCount - 1};
        if (running.first != 0) {
            key = running;
        } else {
            // Walks backwards and keeps overwriting key, which leaves the earliest check without a
            // result. If a single round dies while unloading, checks 0 to 8 have reported and key
            // ends as (1, 9), UnloadUnregisters. If all have reported, the last check of the last
            // round keeps the blame.
            for (int round = options.rounds; round >= 1; --round)
                for (int check = CheckCount - 1; check >= 0; --check)
                    if (!rows[{round, check}].reported)
                        key = {round, check};
        }
        Row& row = rows[key];
        row.kind = Outcome::Fail;
        row.detail = ending;
        row.reported = true;
    }

    // For a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // path is kept.
    const std::string file = options.modulePath.substr(options.modulePath.find_last_of('/') + 1);
    out << "Validating " << file << " (" << options.rounds
        << (options.rounds == 1 ? " round" : " rounds") << ", time-out "
        << formatNumber(options.timeoutSeconds) << " s per check)\n";
    const bool showRound = options.rounds > 1;
    int passed = 0, failed = 0, skipped = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        for (int check = 0; check < CheckCount; ++check) {
            Row& row = rows[{round, check}];
            // Replaces the plain "not run" so that the rows after the ending say why they are
            // empty.
            if (!row.reported && !ending.empty())
                row.detail = "not run (the checking process ended)";
            const char* result = row.kind == Outcome::Pass   ? "pass"
                                 : row.kind == Outcome::Fail ? "FAIL"
                                                             : "skip";
            if (row.kind == Outcome::Pass)
                ++passed;
            else if (row.kind == Outcome::Fail)
                ++failed;
            else
                ++skipped;
            std::string text = "  ";
            if (showRound) {
                text += std::to_string(round);
                // Two blanks and the round number fill a column of 8, so the names line up for
                // rounds of different lengths.
                text.resize(8, ' ');
            }
            text += checkNames[check];
            // Pads to a fixed column, 52 or 58 with the round shown, or adds one blank if the text
            // is already that long. The longest name has 47 letters and blanks, so it reaches 49
            // or 55 and still fits.
            text.resize(text.size() < (showRound ? 58u : 52u) ? (showRound ? 58u : 52u)
                                                              : text.size() + 1,
                        ' ');
            text += result;
            if (!row.detail.empty())
                text += "  " + row.detail;
            out << text << '\n';
        }
    }
    // A check that could not run counts against the module when the run
    // ended early; one skipped because an earlier check failed is explained
    // by that failure.
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
    return failed == 0 && ending.empty() ? 0 : 1;
}

} // namespace HostSim
