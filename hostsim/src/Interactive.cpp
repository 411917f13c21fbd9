/*
 * Reads commands from the terminal and runs them on the session one line at a time until quit,
 * exit or the end of input. An error is printed and the loop goes on; only a failed expectation
 * makes the final status 1, and later successes do not reset it.
 */
#include "Interactive.h"

#include "Script.h"
#include "Session.h"

#include <editline/readline.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace HostSim {

namespace {

std::string trimmed(const std::string& text)
{
    // Text of blanks alone has no first character to keep and gives an empty string.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

int runInteractive(Session& session)
{
    std::cout << "host-sim interactive: type `help` for the commands, `quit` to leave.\n"
                 "Try: load module, addin, command interactive, input radius unit=mm min=0.5 "
                 "max=100, manipulators, drag manipulator#1 150\n";
    std::cout.flush();
    int status = 0;
    for (int number = 1;; ++number) {
        // readline allocates the line with malloc, hence free as the deleter; null means end of
        // input.
        std::unique_ptr<char, decltype(&std::free)> raw(::readline("host-sim> "), &std::free);
        if (!raw)
            break;
        const std::string line = trimmed(raw.get());
        if (line.empty())
            continue;
        ::add_history(raw.get());
        if (line == "quit" || line == "exit")
            break;
        if (line == "help") {
            std::cout << helpText();
            std::cout.flush();
            continue;
        }
        try {
            // The number also counts blank lines and help, and a line that yields no step is
            // skipped.
            if (auto step = parseLine(line, "input", number))
                session.run(*step);
            std::cout.flush();
        } catch (const ExpectFailure& failure) {
            // Flushed first so that the step's output appears before its error.
            std::cout.flush();
            std::cerr << "expect failed: " << failure.what() << '\n';
            status = 1;
        } catch (const std::exception& error) {
            std::cout.flush();
            std::cerr << "error: " << error.what() << '\n';
        }
    }
    std::cout << '\n';
    return status;
}

} // namespace HostSim
