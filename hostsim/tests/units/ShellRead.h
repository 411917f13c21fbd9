// What a shell makes of a line host-sim printed for pasting, for the tests
// of the printed commands.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace HostSim {

// What `shell` makes of `line`: each word it reads, one per NUL-ended record.
inline std::vector<std::string> wordsReadBy(const std::string& shell, const std::string& line)
{
    // The line goes in as a script on standard input, so that no other
    // quoting stands between it and the shell.
    const std::string script = "printf '%s\\0' " + line + "\n";
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[0]);
        ::close(input[1]);
        ::close(output[0]);
        ::close(output[1]);
        ::execl(shell.c_str(), shell.c_str(), "-s", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    EXPECT_EQ(::write(input[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(input[1]);
    std::string got;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(output[0], buffer.data(), buffer.size())) > 0;)
        got.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell << " on: " << line;
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t at = got.find('\0'); at != std::string::npos; at = got.find('\0', start)) {
        words.push_back(got.substr(start, at - start));
        start = at + 1;
    }
    return words;
}

} // namespace HostSim
