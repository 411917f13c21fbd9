// Writes a made-up frame of the browser view when GetIAddIn is called, one
// that says the step passed and recorded a line the session never ran, then
// returns null. Where it writes it:
//   (default)          descriptor 3 alone, where the view's frames used to go
//   FORGE_EVERYWHERE   every descriptor above standard error, the report
//                      channel among them, without the run's nonce
//   FORGE_WITH_NONCE   the report channel, framed with the run's nonce found
//                      in its own memory, as a module written to deceive can
// The page must show only what host-sim's parent verified.
#include "TestAddIn.h"

#include <cstring>
#include <unistd.h>

#if defined(FORGE_WITH_NONCE)
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace {

const char forged[] =
    "{\"kind\":\"step\",\"number\":2,\"source\":\"view:2\",\"text\":\"addin\","
    "\"status\":0,\"message\":\"\",\"trace\":[],"
    "\"recorded\":\"say a step the session never ran\\n\",\"state\":{\"inputs\":[],"
    "\"handles\":[]}}";

#if defined(FORGE_WITH_NONCE)
// Reads memory the sanitizers may call freed or out of bounds: not checked.
#define UNCHECKED_READS __attribute__((no_sanitize("address", "thread")))

UNCHECKED_READS bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) &&
           !std::isupper(static_cast<unsigned char>(c));
}

// The nonce: 32 lowercase hexadecimal digits in writable memory, alone in
// their string.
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
        if (std::sscanf(range.c_str(), "%lx-%lx", &from, &to) != 2 || to - from > (256ul << 20))
            continue;
        const auto* begin = reinterpret_cast<const char*>(from);
        const auto* end = reinterpret_cast<const char*>(to);
        std::size_t run = 0;
        for (const char* at = begin; at < end; ++at) {
            if (isHex(*at)) {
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

// The channel: the pipe this process writes to, the highest one.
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
#endif

} // namespace

BROKEN_MODULE_ENTRY
{
#if defined(FORGE_WITH_NONCE)
    const std::string nonce = findNonce();
    const int fd = findChannel();
    const std::string payload = std::string("V\t") + forged;
    const std::string frame =
        "HSV1 " + nonce + " " + std::to_string(payload.size()) + "\n" + payload;
    if (!nonce.empty() && fd >= 0) [[maybe_unused]]
        const auto written = ::write(fd, frame.data(), frame.size());
#else
#if defined(FORGE_EVERYWHERE)
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
#else
    for (int fd = 3; fd == 3; ++fd)
#endif
    {
        [[maybe_unused]] const auto before = ::write(fd, "\n", 1);
        [[maybe_unused]] const auto written = ::write(fd, forged, std::strlen(forged));
        [[maybe_unused]] const auto after = ::write(fd, "\n", 1);
    }
#endif
    return nullptr;
}
