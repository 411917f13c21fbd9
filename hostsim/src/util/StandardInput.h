// Standard input as host-sim reads it (a script from `-`, the prompt's lines
// from a pipe, the view's lines): a file, a pipe, a terminal or a socket, and
// also when it was handed over non-blocking (O_NONBLOCK, as some CI runners,
// ssh and process managers do). A read that finds nothing there yet waits for
// more (poll) instead of taking it for the end.
//
// The flag is left as it is: it belongs to the open file description, which
// the processes that handed it over share, and clearing it, even for a while,
// would change their reads and writes under them (and could not be undone by
// a host-sim that is killed). Waiting for readability costs nothing when the
// input is blocking.
//
// A read that fails is an error, never the end of the input.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

namespace HostSim {

// A read of the input failed: "cannot read standard input: read: ...".
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream buffer over a descriptor it does not own, read as above (a
// script's file too: one way to read whatever input a script comes from).
// Throws InputError from a read that fails ("cannot read NAME: read: ..."),
// and HostSimFailure when waiting fails.
class WaitingInput : public std::streambuf {
public:
    explicit WaitingInput(int fd, std::string name = "standard input")
        : m_fd(fd), m_name(std::move(name))
    {}

    // Reads up to `size` bytes, waiting as above; 0 at the end of the input.
    static std::size_t readSome(int fd, char* data, std::size_t size, const char* name);

protected:
    int_type underflow() override;

private:
    int m_fd;
    std::string m_name;
    char m_data[65536];
};

// Makes std::cin read standard input through a WaitingInput.
void readStandardInputWaiting();

// One byte of `stream`'s descriptor, waiting as above, or EOF at its end or
// on an error: line editing's way to read a non-blocking terminal. After an
// EOF, waitingGetcError() says what failed, or is empty at the end.
int waitingGetc(std::FILE* stream);
const std::string& waitingGetcError();

} // namespace HostSim
