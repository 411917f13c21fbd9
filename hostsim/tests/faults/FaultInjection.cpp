// A fault-injection library for tests: preloaded (LD_PRELOAD), it makes one
// named call fail on its N-th use in a process, the way a broken system
// would, and leaves every other call alone. Configured by the environment:
//
//   HOSTSIM_FAULT_CALL    the call: getrandom, pread, read or write
//   HOSTSIM_FAULT         what the faulty use does: an errno name (EIO, EINTR,
//                         ENOSYS, EPIPE, EAGAIN, ENOSPC) to fail with it, or
//                         "short" to do part of the work (half, at least one
//                         byte) and return that count
//   HOSTSIM_FAULT_AT      which use is the first faulty one (default 1)
//   HOSTSIM_FAULT_TIMES   how many uses from there are faulty (default 1; 0:
//                         every one)
//   HOSTSIM_FAULT_MIN_FD  for the calls on a descriptor: only descriptors at
//                         or above it count (default 0)
//   HOSTSIM_FAULT_FILE    for the calls on a descriptor: only descriptors open
//                         on a file whose path ends with this count (default:
//                         any)
//
// Each fault is announced on standard error ("fault injection: write #2 on
// descriptor 5: short"), so that a test can see it happened.
// Uses are counted per process; a forked child counts on from its parent.
// Only for tests: a sanitizer that intercepts the same calls in the
// executable hides them from this library.
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    const char* call = nullptr;
    int error = 0; // 0: short
    long at = 1;
    long times = 1;
    long minimumFd = 0;
    const char* file = nullptr;
};

long number(const char* name, long otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

void announce(const char* text)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto realWrite = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    [[maybe_unused]] const ssize_t written = realWrite(STDERR_FILENO, text, std::strlen(text));
}

Fault readFault()
{
    Fault fault;
    fault.call = std::getenv("HOSTSIM_FAULT_CALL");
    const char* what = std::getenv("HOSTSIM_FAULT");
    if (fault.call == nullptr || what == nullptr)
        return Fault{};
    struct Named {
        const char* name;
        int error;
    };
    static constexpr Named errors[] = {{"short", 0},       {"EIO", EIO},     {"EINTR", EINTR},
                                       {"ENOSYS", ENOSYS}, {"EPIPE", EPIPE}, {"EAGAIN", EAGAIN},
                                       {"ENOSPC", ENOSPC}};
    bool known = false;
    for (const Named& named : errors)
        if (std::strcmp(named.name, what) == 0) {
            fault.error = named.error;
            known = true;
        }
    if (!known) {
        announce("fault injection: HOSTSIM_FAULT is not short or a known errno name\n");
        ::_exit(125);
    }
    fault.at = number("HOSTSIM_FAULT_AT", 1);
    fault.times = number("HOSTSIM_FAULT_TIMES", 1);
    fault.minimumFd = number("HOSTSIM_FAULT_MIN_FD", 0);
    fault.file = std::getenv("HOSTSIM_FAULT_FILE");
    if (fault.file != nullptr && *fault.file == '\0')
        fault.file = nullptr;
    return fault;
}

const Fault& fault()
{
    static const Fault configured = readFault();
    return configured;
}

std::atomic<long> uses{0};

// Whether `fd` is open on a file whose path ends with `suffix`.
bool openOn(int fd, const char* suffix)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const std::size_t wanted = std::strlen(suffix);
    const auto got = static_cast<std::size_t>(length);
    return got >= wanted && std::strcmp(path + got - wanted, suffix) == 0;
}

// Whether this use of `call` (on `fd`, or -1) is a faulty one; announces it.
bool faulty(const char* call, int fd, const char* detail)
{
    const Fault& f = fault();
    if (f.call == nullptr || std::strcmp(f.call, call) != 0 || (fd >= 0 && fd < f.minimumFd))
        return false;
    if (f.file != nullptr && (fd < 0 || !openOn(fd, f.file)))
        return false;
    const long use = uses.fetch_add(1) + 1;
    if (use < f.at || (f.times > 0 && use >= f.at + f.times))
        return false;
    char line[160];
    if (fd >= 0)
        std::snprintf(line, sizeof line, "fault injection: %s #%ld on descriptor %d: %s\n", call,
                      use, fd, f.error != 0 ? std::strerror(f.error) : detail);
    else
        std::snprintf(line, sizeof line, "fault injection: %s #%ld: %s\n", call, use,
                      f.error != 0 ? std::strerror(f.error) : detail);
    announce(line);
    return true;
}

size_t shortened(size_t count) { return count > 1 ? count / 2 : count; }

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t getrandom(void* buffer, size_t length,
                                                         unsigned flags)
{
    using Call = ssize_t (*)(void*, size_t, unsigned);
    static const Call real = next<Call>("getrandom");
    if (!faulty("getrandom", -1, "short"))
        return real(buffer, length, flags);
    if (fault().error != 0) {
        errno = fault().error;
        return -1;
    }
    return real(buffer, shortened(length), flags);
}

__attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t count,
                                                     off_t offset)
{
    using Call = ssize_t (*)(int, void*, size_t, off_t);
    static const Call real = next<Call>("pread");
    if (!faulty("pread", fd, "short"))
        return real(fd, buffer, count, offset);
    if (fault().error != 0) {
        errno = fault().error;
        return -1;
    }
    return real(fd, buffer, shortened(count), offset);
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buffer, size_t count,
                                                       off_t offset)
{
    return pread(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count)
{
    using Call = ssize_t (*)(int, void*, size_t);
    static const Call real = next<Call>("read");
    if (!faulty("read", fd, "short"))
        return real(fd, buffer, count);
    if (fault().error != 0) {
        errno = fault().error;
        return -1;
    }
    return real(fd, buffer, shortened(count));
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t count)
{
    using Call = ssize_t (*)(int, const void*, size_t);
    static const Call real = next<Call>("write");
    if (!faulty("write", fd, "short"))
        return real(fd, buffer, count);
    if (fault().error != 0) {
        errno = fault().error;
        return -1;
    }
    return real(fd, buffer, shortened(count));
}

} // extern "C"
