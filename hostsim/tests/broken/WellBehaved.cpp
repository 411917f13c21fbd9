// Not broken: the smallest well-behaved add-in module. It registers its
// add-in's interface name at load and removes it at unload; `validate` passes
// it, and host-sim drives it as an add-in without the soft-select classes.
//
// Built with LEAVES_EINTR, GetIAddIn leaves errno at EINTR, as a successful
// call may: nothing may take that for an interrupted call of its own. Built
// with LOGS_DESCRIPTORS, GetIAddIn appends the descriptors it finds open
// above standard error to the file $HOSTSIM_DESCRIPTOR_LOG, one line per call.
// Built with PRINTS_TO_STANDARD_OUTPUT, GetIAddIn prints a line to standard
// output, as a module that logs does; built with REPLACES_STANDARD_OUTPUT, it
// puts /dev/full in standard output's place. Built with CONTROL_CHARACTERS_IN_NAME,
// its interface name holds a line break and a terminal's escape sequence.
#if defined(CONTROL_CHARACTERS_IN_NAME)
#define TEST_ADDIN_NAME "Test\nAdd\x1b[31mIn"
#endif

#include "TestAddIn.h"

#if defined(LEAVES_EINTR)
#include <cerrno>
#elif defined(LOGS_DESCRIPTORS)
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#elif defined(PRINTS_TO_STANDARD_OUTPUT)
#include <cstdio>
#elif defined(REPLACES_STANDARD_OUTPUT)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const Ks::InterfaceRegister registration(TEST_ADDIN_NAME,
                                         &BrokenModules::TestAddIn::queryInterfaceOrGetInterfaces);

#if defined(LOGS_DESCRIPTORS)
void logDescriptors()
{
    std::string line;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != ::dirfd(folder))
                line += (line.empty() ? "" : " ") + std::to_string(fd);
        }
        ::closedir(folder);
    }
    if (const char* path = std::getenv("HOSTSIM_DESCRIPTOR_LOG"))
        if (std::FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fclose(log);
        }
}
#endif

} // namespace

BROKEN_MODULE_ENTRY
{
    static BrokenModules::TestAddIn addIn;
#if defined(LEAVES_EINTR)
    errno = EINTR;
#elif defined(LOGS_DESCRIPTORS)
    logDescriptors();
#elif defined(PRINTS_TO_STANDARD_OUTPUT)
    std::puts("the module says hello on standard output");
    std::fflush(stdout);
#elif defined(REPLACES_STANDARD_OUTPUT)
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        ::dup2(full, STDOUT_FILENO);
        ::close(full);
    }
#endif
    return &addIn;
}
