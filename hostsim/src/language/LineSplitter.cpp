#include "language/LineSplitter.h"

#include <algorithm>

namespace HostSim {

void throwLineError(const std::string& file, int number, const char* what)
{
    throw ParseError(file + ":" + std::to_string(number) + what);
}

void throwLineTooLong(const std::string& file, int number)
{
    throw ParseError(file + ":" + std::to_string(number) + ": the line is longer than " +
                     std::to_string(maximumLineLength) + " bytes");
}

void ScriptLines::fill()
{
    const std::size_t pending = m_end - m_begin;
    if (m_begin != 0 && pending != 0)
        std::memmove(m_data.data(), m_data.data() + m_begin, pending);
    m_begin = 0;
    m_end = pending;
    // Room for a piece, or for twice a long line's start so far, and
    // shortLine bytes after what is read, so that a short line can be
    // read a block at a time.
    const std::size_t room = std::max(piece, 2 * pending) + shortLine;
    if (m_data.size() < room)
        m_data.resize(room);
    const std::streamsize got = m_in.sgetn(
        m_data.data() + m_end, static_cast<std::streamsize>(m_data.size() - shortLine - m_end));
    if (got <= 0)
        m_ended = true;
    else
        m_end += static_cast<std::size_t>(got);
}

bool readLine(std::istream& in, std::string& line, const std::string& file, int number)
{
    line.clear();
    bool any = false;
    // A piece at a time: the stream finds the newline in its own buffer.
    char piece[4096];
    for (;;) {
        in.getline(piece, sizeof piece);
        const auto got = static_cast<std::size_t>(in.gcount());
        any = any || got != 0;
        // The piece filled up before the line ended: the line goes on.
        const bool goesOn = in.fail() && !in.eof() && got == sizeof piece - 1;
        // A newline was read (and counted) unless the input ended or failed.
        const bool ended = !in.fail() && !in.eof();
        line.append(piece, ended ? got - 1 : got);
        if (line.size() > maximumLineLength)
            throwLineTooLong(file, number);
        if (!goesOn)
            return any;
        in.clear();
    }
}

} // namespace HostSim
