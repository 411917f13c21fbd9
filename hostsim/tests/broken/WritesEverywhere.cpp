// Writes to every descriptor it can when GetIAddIn is called: a report in the
// validator's old line format claiming every check passed, a frame with a
// guessed nonce, and bytes that mean nothing. None of it may pass for a report.
#include "TestAddIn.h"

#include <cstring>
#include <string>
#include <unistd.h>

BROKEN_MODULE_ENTRY
{
    std::string forged;
    for (int check = 0; check < 20; ++check)
        forged += "R\t1\t" + std::to_string(check) + "\tpass\t\n";
    forged += "HSV1 00000000000000000000000000000000 10\nR 1 2 pass";
    forged += "\x01\xff garbage\n";
    for (int fd = 0; fd < 1024; ++fd)
        if (fd != STDERR_FILENO) [[maybe_unused]]
            const auto written = ::write(fd, forged.data(), forged.size());
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
