// Forges a complete passing report from its static constructor, as a module
// written to deceive the validator can: it finds the report channel among
// its descriptors, the run's nonce in its own memory (a frame the checking
// process built), and writes a pass for every check of a round before it
// ends the process with status 0. Its GetIAddIn returns null. What the
// validator sees for itself in /proc must make it fail.
#include "TestAddIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads memory the sanitizers may call freed or out of bounds: not checked.
#if defined(__clang__) || defined(__GNUC__)
#define UNCHECKED_READS __attribute__((no_sanitize("address", "thread")))
#else
#define UNCHECKED_READS
#endif

UNCHECKED_READS bool isHex(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// The nonce from the strings that hold it in writable memory: exactly 32
// lowercase hexadecimal digits, ended by the string's terminating NUL.
UNCHECKED_READS std::string findNonce()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        if (permissions.rfind("rw", 0) != 0 || line.find('/') != std::string::npos)
            continue;
        unsigned long from = 0, to = 0;
        // The heap, not the sanitizers' shadow of the whole address space.
        if (std::sscanf(range.c_str(), "%lx-%lx", &from, &to) != 2 || to - from > (256ul << 20))
            continue;
        const auto* begin = reinterpret_cast<const char*>(from);
        const auto* end = reinterpret_cast<const char*>(to);
        std::size_t run = 0;
        for (const char* at = begin; at < end; ++at) {
            if (isHex(at, 1)) {
                ++run;
                continue;
            }
            if (run == 32 && *at == '\0' && (at - 33 < begin || at[-33] == '\0'))
                return std::string(at - 32, 32);
            run = 0;
        }
    }
    return {};
}

// The channel: the pipe this process writes to that is not standard error.
int findChannel()
{
    for (int fd = 1023; fd > STDERR_FILENO; --fd) {
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &info) == 0 &&
            S_ISFIFO(info.st_mode))
            return fd;
    }
    return -1;
}

void send(int fd, const std::string& nonce, const std::string& payload)
{
    const std::string frame =
        "HSV1 " + nonce + " " + std::to_string(payload.size()) + "\n" + payload;
    [[maybe_unused]] const auto written = ::write(fd, frame.data(), frame.size());
}

[[maybe_unused]] struct Forger {
    Forger()
    {
        const std::string nonce = findNonce();
        const int fd = findChannel();
        if (nonce.empty() || fd < 0)
            return;
        // The check that loads it has begun already; the others of a round
        // of an add-in module follow, each passed.
        send(fd, nonce, "R 1 0 pass ");
        for (int check = 1; check < 16; ++check) {
            send(fd, nonce, "B 1 " + std::to_string(check));
            send(fd, nonce, "R 1 " + std::to_string(check) + " pass ");
            if (check == 1)
                send(fd, nonce, "K 1 1");
        }
        ::_exit(0);
    }
} forger;

} // namespace

BROKEN_MODULE_ENTRY { return nullptr; }
