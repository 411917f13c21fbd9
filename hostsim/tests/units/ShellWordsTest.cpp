// The commands host-sim prints for pasting: each word comes back from the
// shell as exactly the word host-sim meant, and a plain word stays plain.
#include "util/ShellWords.h"

#include "ShellRead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HostSim {
namespace {

TEST(ShellWords, PlainWordsStayAsTheyAreAndOthersAreQuoted)
{
    struct Case {
        std::string word;
        std::string written;
    };
    const Case cases[] = {
        {"cmake", "cmake"},
        {"/opt/pkg-1.2/lib64/cmake", "/opt/pkg-1.2/lib64/cmake"},
        {"-DCMAKE_PREFIX_PATH=/a/b", "-DCMAKE_PREFIX_PATH=/a/b"},
        {"--companion=name=x.so", "--companion=name=x.so"},
        {"user@host:1,2+3%", "user@host:1,2+3%"},
        {"", "''"},
        {"my project", "'my project'"},
        {"a;touch x", "'a;touch x'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"\"quoted\"", "'\"quoted\"'"},
        {"$HOME", "'$HOME'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"`id`", "'`id`'"},
        {"a\\b", "'a\\b'"},
        {"*.so", "'*.so'"},
        {"http://127.0.0.1:8/?token=ab", "'http://127.0.0.1:8/?token=ab'"},
        {"~user", "'~user'"},
        {"a|b&c>d<e", "'a|b&c>d<e'"},
        {"#not-a-comment", "'#not-a-comment'"},
        {"!1", "'!1'"},
        {"{a,b}", "'{a,b}'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"line\nbreak", "$'line\\x0abreak'"},
        {"esc\x1b[2J'\\", "$'esc\\x1b[2J\\'\\\\'"},
        {"tab\there", "$'tab\\x09here'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(shellWord(c.word), c.written);
    }
}

// Every word of a printed command comes back from the shell as it was: the
// shell reads the line and prints each word it got. A word with a control
// character needs $'...', which bash reads; the others also hold for sh.
TEST(ShellWords, TheShellReadsEachWordBackExactly)
{
    const std::vector<std::string> portable{"cmake",
                                            "-S",
                                            "/tmp/my project",
                                            "",
                                            "a;touch x",
                                            "it's",
                                            "''",
                                            "\"q\" 'r'",
                                            "$HOME $(id) `id`",
                                            "a\\b\\\\",
                                            "*",
                                            "?",
                                            "~",
                                            "#x",
                                            "a  b",
                                            "caf\xc3\xa9",
                                            "x=1 y=2"};
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        SCOPED_TRACE(shell);
        EXPECT_EQ(wordsReadBy(shell, shellCommand(portable)), portable);
    }
    const std::vector<std::string> controls{"line\nbreak", "esc\x1b[2J", "cr\r", "\x7f", "a'\\\t"};
    EXPECT_EQ(wordsReadBy("/bin/bash", shellCommand(controls)), controls);
}

TEST(ShellWords, ACommandIsItsWordsOneBlankApart)
{
    EXPECT_EQ(shellCommand({}), "");
    EXPECT_EQ(shellCommand({"ctest", "--test-dir", "/a b/build"}), "ctest --test-dir '/a b/build'");
    EXPECT_EQ(shellCommand({"x", ""}), "x ''");
}

} // namespace
} // namespace HostSim
