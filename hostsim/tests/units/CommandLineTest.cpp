// The command line against a subcommand table of the test's own: the row that
// was given runs (or the one that plays without a subcommand), with host-sim's
// own options as parsed, wherever they stood; -i is refused where a row says
// so; a typo is answered from the table's names; and what a subcommand throws
// becomes the exit status the table of statuses gives it.
#include "commandline/CommandLine.h"
#include "commandline/HelpCommand.h"
#include "util/HostSimFailure.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {
namespace {

// What the subcommand that ran saw, and what it does when it runs.
struct Seen {
    std::string ran; // the row's name; empty when none ran
    MainOptions options;
    std::vector<std::string> arguments;
};
// Shared by the fakes and the tests because the table holds makers, not objects: a test has no
// Fake of its own to ask afterwards.
Seen seen;
// Each test sets this before it calls commandLine; a Fake that ran with it empty would throw
// std::bad_function_call instead of returning a status.
std::function<int()> behaviour;

// The name is a template argument so that each row gets a type of its own to make. Such an
// argument must point to an object with static storage, not to a string literal, hence the named
// arrays below.
template <const char* Name>
class Fake final : public Subcommand {
public:
    // A name without dashes makes the option positional for CLI11, and the vector lets it take
    // several words, in order.
    void addOptions(CLI::App& command) override { command.add_option("ARG", m_arguments); }
    int run(const MainOptions& options) override
    {
        // Recorded before behaviour runs, so that the row's name is kept even when behaviour
        // throws.
        seen = {Name, options, m_arguments};
        return behaviour();
    }

private:
    std::vector<std::string> m_arguments;
};

constexpr char play[] = "play";
constexpr char check[] = "check";
constexpr char write[] = "write";

// The row that plays without a subcommand is not the first.
const SubcommandRow rows[] = {
    {.name = check,
     .summary = "goes without the prompt",
     .make = makeSubcommand<Fake<check>>,
     .refusesPrompt = true},
    {.name = play,
     .summary = "plays without a subcommand",
     .make = makeSubcommand<Fake<play>>,
     .refusesPrompt = true,
     .playsWithoutSubcommand = true},
    {.name = write,
     .summary = "takes only its own options",
     .make = makeSubcommand<Fake<write>>,
     .takesMainOptions = false,
     .loadsModules = false},
    {.name = "help",
     .summary = "shows help",
     .make = makeSubcommand<HelpCommand>,
     .loadsModules = false},
};

// The status starts at -1, which no case expects, so an outcome never filled in cannot pass for a
// real one.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one whole command line in this process and captures what it prints. The words come by value
// because argv needs writable characters that live as long as the call.
Outcome commandLine(std::vector<std::string> words)
{
    // Goes in before any pointer is taken: inserting moves the strings, which would leave earlier
    // data() pointers dangling.
    words.insert(words.begin(), "host-sim");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // As for a real main, argv ends in a null pointer that argc does not count.
    argv.push_back(nullptr);
    // Clears what the last call left, so that an empty name means that no fake ran this time.
    seen = {};
    std::ostringstream out, err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    Outcome outcome;
    outcome.status = runCommandLine(static_cast<int>(words.size()), argv.data(), rows,
                                    {"libNoSuchHostLibrary.so", "module.so", "companion.so"});
    // The old buffers go back before out and err are destroyed; otherwise std::cout and std::cerr
    // would keep writing to buffers that are gone.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

TEST(CommandLine, RunsTheRowGivenWithTheOptionsWhereverTheyStand)
{
    // 7 is neither success nor the 2 of a refused command line, so seeing it proves that run's own
    // result came through.
    behaviour = [] { return 7; };
    // Place matters for two rows. A bare -i plays, yet -i with play named is refused. write takes
    // no main options after its name, but -i before it is accepted.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string ran; // empty: none
        std::string err; // what standard error holds
    } cases[] = {
        {{}, 7, play, ""},
        {{"check", "a", "b"}, 7, check, ""},
        {{"-i"}, 7, play, ""},
        {{"--timeout", "3", "check", "a"}, 7, check, ""},
        {{"check", "a", "--timeout", "3"}, 7, check, ""},
        {{"-i", "check", "a"},
         2,
         "",
         "host-sim: -i reads commands at the prompt; it does not go with check\n"},
        {{"check", "a", "-i"}, 2, "", "it does not go with check\n"},
        {{"play", "a", "-i"}, 2, "", "it does not go with play\n"},
        {{"write", "a"}, 7, write, ""},
        {{"-i", "write", "a"}, 7, write, ""},
        {{"write", "a", "--timeout", "3"}, 2, "", "host-sim: unexpected arguments\n"},
        {{"chek"}, 2, "", "host-sim: unknown subcommand 'chek' (did you mean check?)\n"},
        {{"check", "--timout", "3"},
         2,
         "",
         "host-sim: unknown option '--timout' (did you mean --timeout?)\n"},
        {{"--timeout", "0.001"}, 2, "", "the least time-out"},
        {{"--trace", "xml"}, 2, "", "--trace"},
    };
    for (const Case& each : cases) {
        std::string line;
        for (const std::string& word : each.words)
            line += word + ' ';
        SCOPED_TRACE(line);
        const Outcome outcome = commandLine(each.words);
        EXPECT_EQ(outcome.status, each.status) << outcome.err;
        EXPECT_EQ(seen.ran, each.ran);
        EXPECT_NE(outcome.err.find(each.err), std::string::npos) << outcome.err;
        // Finding an empty string always succeeds, so a case that expects silence needs this exact
        // comparison as well.
        if (each.err.empty()) {
            EXPECT_EQ(outcome.err, "");
        }
    }
    commandLine({"check", "a", "b"});
    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen.options.timeoutSeconds, 10.0);
    // The option's value must not end up among the positional words: 3 becomes the time-out and
    // only "a" stays an argument.
    commandLine({"check", "a", "--timeout", "3"});
    EXPECT_EQ(seen.options.timeoutSeconds, 3.0);
    EXPECT_EQ(seen.arguments, std::vector<std::string>{"a"});
    commandLine({"-i"});
    EXPECT_TRUE(seen.options.interactive);
}

TEST(CommandLine, NamesTheModulesAndCompanionsAsGiven)
{
    behaviour = [] { return 0; };
    // With neither option given, the paths handed to runCommandLine are the defaults, and the
    // default companion is filed under the name "companion".
    commandLine({"check"});
    EXPECT_EQ(seen.options.modulePath, "module.so");
    EXPECT_FALSE(seen.options.moduleGiven);
    EXPECT_TRUE(seen.options.namedCompanions.empty());
    EXPECT_EQ(seen.options.companionPaths,
              (std::map<std::string, std::string>{{"companion", "companion.so"}}));
    EXPECT_EQ(seen.options.hostLibrary, "libNoSuchHostLibrary.so");
    EXPECT_EQ(seen.options.program, "host-sim");

    // Options on both sides of the subcommand add up in order. "first=/a.so" splits at its '=';
    // "/b=c/d.so" has no name, so it replaces the default under "companion"; "/e.so" then replaces
    // "/a.so" under "first". The list of named companions still keeps all three.
    commandLine({"--module", "m.so", "--companion", "first=/a.so", "check", "--companion",
                 "/b=c/d.so", "--companion", "first=/e.so", "--record", "r.hsim", "-q"});
    EXPECT_EQ(seen.options.modulePath, "m.so");
    EXPECT_TRUE(seen.options.moduleGiven);
    EXPECT_EQ(seen.options.companions,
              (std::vector<std::string>{"first=/a.so", "/b=c/d.so", "first=/e.so"}));
    // A '=' after a '/' belongs to the path; a later path for a name wins.
    EXPECT_EQ(seen.options.namedCompanions,
              (std::vector<std::pair<std::string, std::string>>{
                  {"first", "/a.so"}, {"companion", "/b=c/d.so"}, {"first", "/e.so"}}));
    EXPECT_EQ(seen.options.companionPaths,
              (std::map<std::string, std::string>{{"companion", "/b=c/d.so"}, {"first", "/e.so"}}));
    EXPECT_EQ(seen.options.record, "r.hsim");
    EXPECT_TRUE(seen.options.quiet);
}

TEST(CommandLine, WhatASubcommandThrowsIsSaidAndBecomesItsStatus)
{
    // The lambdas spell out their int result: a body that only throws would be deduced as void,
    // which std::function<int()> does not accept. The first case also shows a control byte printed
    // as the visible text \x01.
    struct Case {
        std::function<int()> run;
        int status;
        std::string err;
    } cases[] = {
        {[]() -> int { throw std::invalid_argument("no such script\x01"); }, 2,
         "host-sim: no such script\\x01\n"},
        {[]() -> int { throw std::runtime_error("cannot start"); }, 2, "host-sim: cannot start\n"},
        {[]() -> int { throw HostSimFailure("pipe2 (the report channel)", EMFILE); }, 5,
         "host-sim: host-sim itself failed: " +
             failedCallText("pipe2 (the report channel)", EMFILE) + "\n"},
        {[]() -> int { throw std::bad_alloc(); }, 4, "host-sim: out of memory\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.err);
        behaviour = each.run;
        const Outcome outcome = commandLine({"check"});
        EXPECT_EQ(outcome.status, each.status);
        // Compared whole, unlike the substring search in the first test, so nothing else may be
        // printed beside the message.
        EXPECT_EQ(outcome.err, each.err);
    }
}

TEST(CommandLine, HelpListsTheTableAndShowsOneRow)
{
    behaviour = [] { return 0; };
    const Outcome all = commandLine({"help"});
    EXPECT_EQ(all.status, 0);
    // Help does run, but it is the real HelpCommand and not a Fake, so it leaves no name here.
    EXPECT_EQ(seen.ran, "");
    // The blanks around the name keep it from matching inside a summary: "  play " is not found in
    // "plays without a subcommand".
    for (const SubcommandRow& row : rows)
        EXPECT_NE(all.out.find("  " + std::string(row.name) + " "), std::string::npos)
            << row.name << " in\n"
            << all.out;
    EXPECT_EQ(all.out, commandLine({"--help"}).out);

    const Outcome one = commandLine({"help", "write"});
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("takes only its own options"), std::string::npos) << one.out;
    // The absence of another row's summary shows that help was narrowed to the row asked for.
    EXPECT_EQ(one.out.find("plays without a subcommand"), std::string::npos) << one.out;
    EXPECT_NE(commandLine({"write", "--help"}).out.find("takes only its own options"),
              std::string::npos);
}

} // namespace
} // namespace HostSim
