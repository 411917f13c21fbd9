#include "util/StandardInput.h"

#include "util/HostSimFailure.h"
#include "util/UniqueFd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace HostSim {

std::size_t WaitingInput::readSome(int fd, char* data, std::size_t size, const char* name)
{
    for (;;) {
        const ssize_t got = HostSim::readSome(fd, data, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw InputError(std::string("cannot read ") + name + ": " +
                             failedCallText("read", errno));
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
            throw HostSimFailure(std::string("poll (waiting for ") + name + ")", errno);
    }
}

WaitingInput::int_type WaitingInput::underflow()
{
    const std::size_t got = readSome(m_fd, m_data, sizeof m_data, m_name.c_str());
    if (got == 0)
        return traits_type::eof();
    setg(m_data, m_data, m_data + got);
    return traits_type::to_int_type(m_data[0]);
}

void readStandardInputWaiting()
{
    static WaitingInput input(STDIN_FILENO);
    std::cin.rdbuf(&input);
    // A read that fails reaches the reader as the error it is (the stream
    // would only mark itself bad, and the reader take that for the end).
    std::cin.exceptions(std::ios::badbit);
}

namespace {

std::string& getcError()
{
    static std::string error;
    return error;
}

} // namespace

const std::string& waitingGetcError() { return getcError(); }

int waitingGetc(std::FILE* stream)
{
    try {
        unsigned char byte = 0;
        return WaitingInput::readSome(::fileno(stream), reinterpret_cast<char*>(&byte), 1,
                                      "standard input") == 1
                   ? byte
                   : EOF;
    } catch (const std::exception& error) {
        // Line editing is C: nothing may be thrown through it.
        try {
            getcError() = error.what();
        } catch (...) {
        }
        return EOF;
    }
}

} // namespace HostSim
