/*
 * Turns arrow keys into `drag` steps on one handle. RawTerminal holds the terminal in single
 * unechoed bytes while the loop runs, readKey gathers those bytes into a Key, and runKeyMode works
 * out a new distance from the session's current handle views and runs it as a parsed command. The
 * manipulator is looked up before the terminal changes, so an unknown name throws with the
 * settings untouched.
 */
#include "run/KeyMode.h"

#include "language/Parser.h"
#include "run/StepRunner.h"
#include "session/CommandTable.h"
#include "session/Session.h"
#include "util/ExitStatus.h"
#include "util/Numbers.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

namespace HostSim {

namespace {

// The terminal without line buffering or echo, put back on every path.
class RawTerminal {
public:
    RawTerminal()
    {
        // When the settings cannot be read nothing is changed, and the destructor then has nothing
        // to put back.
        m_saved = ::tcgetattr(STDIN_FILENO, &m_before) == 0;
        if (!m_saved)
            return;
        termios raw = m_before;
        // Without ISIG, Ctrl-C arrives as byte 3 instead of raising a signal that could end the
        // process before the destructor restores the terminal.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawTerminal()
    {
        if (m_saved)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_before);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios m_before{};
    bool m_saved = false;
};

enum class Key { Left, Right, ShiftLeft, ShiftRight, Leave, Other };

// One byte, or -1 when none comes within `milliseconds` (-1: wait).
int nextByte(int milliseconds)
{
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0)
        return -1;
    // Unsigned, so that bytes from 0x80 up stay positive and apart from the negative results; -2
    // is the end of input or a failed read.
    unsigned char byte = 0;
    return ::read(STDIN_FILENO, &byte, 1) == 1 ? byte : -2;
}

Key readKey()
{
    const int first = nextByte(-1);
    if (first < 0 || first == 3 || first == 4)
        return Key::Leave; // the end of input, Ctrl-C, Ctrl-D
    if (first != 0x1b)
        return Key::Other;
    // Escape alone, or the start of an arrow's sequence: ESC [ C, ESC [ 1 ; 2 C.
    const int second = nextByte(50);
    if (second < 0)
        return Key::Leave;
    if (second != '[' && second != 'O')
        return Key::Other;
    std::string rest;
    // Reads up to the sequence's final byte, 0x40 to 0x7e, so that no tail is taken for further
    // keys. ESC [ 1 ; 2 C leaves "1;2C" in rest, hence ShiftRight; ESC [ C leaves "C", hence
    // Right.
    for (int byte; (byte = nextByte(50)) >= 0;) {
        rest += static_cast<char>(byte);
        if (byte >= 0x40 && byte <= 0x7e)
            break;
    }
    const bool shift = rest.find(";2") != std::string::npos;
    if (!rest.empty() && rest.back() == 'C')
        return shift ? Key::ShiftRight : Key::Right;
    if (!rest.empty() && rest.back() == 'D')
        return shift ? Key::ShiftLeft : Key::Left;
    return Key::Other;
}

} // namespace

ExitStatus runKeyMode(Session& session, const std::string& manipulator, StepChannel* channel,
                      Recorder* recorder)
{
    const std::string name = session.manipulator(manipulator).name;
    RawTerminal terminal;
    // Said once the terminal is raw, so that a key typed after it is not echoed.
    std::cerr << "keys for " << name
              << ": left and right drag it a step, with Shift ten steps; Escape returns to the "
                 "prompt\n";
    ExitStatus status = ExitStatus::Success;
    for (int number = 1;; ++number) {
        const Key key = readKey();
        if (key == Key::Leave)
            break;
        if (key == Key::Other)
            continue;
        // Looked up again for each key, as an earlier drag may have removed it.
        const ManipulatorRecord* record = session.findManipulator(name);
        if (record == nullptr) {
            std::cerr << name << " is gone\n";
            break;
        }
        // Stays 1 unless the input has both bounds, in order: 0.5 to 100 gives 0.995. From a
        // distance of 10, Right then goes to 10.995 and Shift with Right to 19.95.
        double step = 1.0;
        for (const HandleView& handle : session.handleViews())
            if (handle.name == name && handle.hasMinimum && handle.hasMaximum &&
                handle.maximum > handle.minimum)
                step = (handle.maximum - handle.minimum) / 100.0;
        const double direction = key == Key::Left || key == Key::ShiftLeft ? -1.0 : 1.0;
        const double times = key == Key::ShiftLeft || key == Key::ShiftRight ? 10.0 : 1.0;
        double target = 0.0;
        for (const HandleView& handle : session.handleViews())
            if (handle.name == name)
                target = handle.distance + direction * times * step;
        // Rounded as a person would type it, so the recording reads well.
        target = std::round(target * 1e6) / 1e6;
        if (auto drag = parseLine(commandTable(), "drag " + name + " " + formatNumber(target),
                                  "keys", number))
            status = worse(status, runStep(session, *drag, channel, recorder).status);
        std::cout.flush();
    }
    return status;
}

} // namespace HostSim
