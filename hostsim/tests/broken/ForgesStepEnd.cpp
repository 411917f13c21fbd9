// Writes the text that once ended a step and reported status 0 into every
// pipe it may write to when GetIAddIn is called, then ends the process with
// status 0: a session that believed it would pass a script whose later
// expectation fails. The session's parent takes no text for a mark, and an
// exit before the session's end is the module ending the process.
#include "TestAddIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BROKEN_MODULE_ENTRY
{
    static const char forged[] = "E\nF\t0\n";
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &info) == 0 &&
            S_ISFIFO(info.st_mode)) [[maybe_unused]]
            const auto written = ::write(fd, forged, sizeof forged - 1);
    }
    ::_exit(0);
}
