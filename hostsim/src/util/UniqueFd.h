// One owner for a descriptor, and the two loops every read and write of one
// needs: a signal that interrupts a call is no failure, and a short write is
// no end.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace HostSim {

// Owns one descriptor and closes it when it goes, so that no failure path can
// leak one or close one twice. -1 is "none".
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now; 0, or the errno of a close that failed (the descriptor is
    // gone either way, as Linux frees it before reporting).
    int close() noexcept;

    // writeAll and readSome below, on this descriptor.
    int writeAll(std::string_view data) const noexcept;
    ssize_t readSome(void* buffer, std::size_t size) const noexcept;

private:
    int m_fd = -1;
};

// Writes all of `data`, again after a signal interrupted the call and on after
// a short write; where the descriptor was made non-blocking, waits for room
// rather than lose the rest. 0 when all was written, else the errno of the
// call that failed (EIO for a write that wrote nothing).
int writeAll(int fd, std::string_view data) noexcept;

// One read of up to `size` bytes, again after a signal interrupted it: the
// bytes read, 0 at the end, or -1 with errno set.
ssize_t readSome(int fd, void* buffer, std::size_t size) noexcept;

} // namespace HostSim
