/*
 * Runs a prompt loop over one session. LineSource yields a line, from readline at a terminal or
 * from std::cin otherwise, and the loop trims it and sends it one of three ways: out of the loop
 * for `quit` or `exit`, to runKeyMode for `keys`, or through parseLine to runStep. Results are
 * folded into one status with worse(), so a later success does not hide an earlier failure. A
 * refused step leaves the loop running, while a line too long to read ends it.
 */
#include "run/Interactive.h"

#include "language/Help.h"
#include "language/Parser.h"
#include "run/KeyMode.h"
#include "run/StepRunner.h"
#include "session/CommandTable.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/StandardInput.h"
#include "util/Text.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

namespace HostSim {

namespace {

// The next line: through line editing at a terminal, plainly from a pipe.
class LineSource {
public:
    explicit LineSource(bool outputIsTrace) : m_terminal(::isatty(STDIN_FILENO) != 0)
    {
        // readline writes its prompt and echo to rl_outstream, which would otherwise be standard
        // output and land among the trace's records.
        if (m_terminal && outputIsTrace)
            rl_outstream = stderr;
        // Line editing would clear O_NONBLOCK on the terminal, which the
        // processes that share it would then find changed; it waits instead.
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        // fcntl gives -1 on failure, a value with every bit set, so the sign is tested before the
        // flag.
        if (m_terminal && flags >= 0 && (flags & O_NONBLOCK) != 0)
            rl_getc_function = &waitingGetc;
    }

    bool next(std::string& line)
    {
        if (!m_terminal)
            return readLine(std::cin, line, "input", ++m_number);
        std::unique_ptr<char, decltype(&std::free)> raw(::readline("host-sim> "), &std::free);
        // Tested before the plain end of input, since readline returns null for both and a failed
        // read would otherwise pass for a normal end.
        if (!raw && !waitingGetcError().empty())
            throw InputError(waitingGetcError());
        if (!raw)
            return false;
        line = raw.get();
        if (!trimmed(line).empty())
            ::add_history(raw.get());
        return true;
    }

    bool terminal() const { return m_terminal; }

private:
    bool m_terminal;
    int m_number = 0;
};

} // namespace

int runInteractive(Session& session, const InteractiveOptions& options)
{
    LineSource lines(options.outputIsTrace);
    if (lines.terminal())
        std::cerr << "host-sim interactive: type `help` for the commands, `quit` to leave.\n"
                     "Try: load module, addin, command interactive, input radius unit=mm "
                     "min=0.5 max=100, manipulators, drag manipulator#1 150, keys manipulator#1 "
                     "(the arrow keys drag it)\n";
    ExitStatus status = ExitStatus::Success;
    std::string raw;
    // Counts each line read, blank and `keys` lines included, so messages name the line's place in
    // the input.
    for (int number = 1;; ++number) {
        try {
            if (!lines.next(raw))
                break;
        } catch (const ParseError& error) {
            // A line too long to read: what follows cannot be trusted to
            // start a line.
            std::cerr << error.what() << '\n';
            status = worse(status, ExitStatus::BadInput);
            break;
        }
        const std::string line = trimmed(raw);
        if (line == "quit" || line == "exit")
            break;
        // `keys MANIPULATOR`: the handle on the arrow keys, at a terminal.
        if (line.rfind("keys", 0) == 0 && (line.size() == 4 || line[4] == ' ')) {
            // Empty for a bare `keys`, which the test above lets through so that it gets the usage
            // message below; `keysX` goes to the parser instead.
            const std::string name = trimmed(line.substr(4));
            try {
                if (!lines.terminal() || name.empty() || name.find(' ') != std::string::npos)
                    throw StepError(!lines.terminal() ? "keys needs a terminal"
                                                      : "keys takes one manipulator (keys "
                                                        "manipulator#1)");
                status =
                    worse(status, runKeyMode(session, name, options.channel, options.recorder));
            } catch (const StepError& error) {
                std::cerr << "input:" << number << ": error: " << error.what() << '\n';
                status = worse(status, ExitStatus::BadInput);
            }
            // Skips the flush below; runKeyMode flushes after each drag itself.
            continue;
        }
        try {
            // A line that holds no step gives an empty result and leaves the status as it was.
            if (auto step = parseLine(commandTable(), line, "input", number))
                status = worse(status,
                               runStep(session, *step, options.channel, options.recorder).status);
        } catch (const ParseError& error) {
            std::cerr << error.what() << '\n';
            status = worse(status, ExitStatus::BadInput);
        } catch (const std::bad_alloc&) {
            std::cerr << "input:" << number << ": out of memory\n";
            status = worse(status, ExitStatus::OutOfMemory);
        }
        std::cout.flush();
    }
    if (lines.terminal())
        std::cerr << '\n';
    return code(status);
}

} // namespace HostSim
