// In GetIAddIn, puts /dev/null over every descriptor above the standard three
// (REPLACE_DESCRIPTORS) or closes every descriptor (CLOSE_DESCRIPTORS), the
// report channel among them. The validator says what happened to its channel,
// not an exit status of its own making.
#include "TestAddIn.h"

#include <fcntl.h>
#include <unistd.h>

BROKEN_MODULE_ENTRY
{
#ifdef REPLACE_DESCRIPTORS
    const int null = ::open("/dev/null", O_WRONLY);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != null && ::fcntl(fd, F_GETFD) >= 0)
            ::dup2(null, fd);
#endif
#ifdef CLOSE_DESCRIPTORS
    for (int fd = 0; fd < 1024; ++fd)
        ::close(fd);
#endif
    static BrokenModules::TestAddIn addIn;
    return &addIn;
}
