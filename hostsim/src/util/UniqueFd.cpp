/*
 * Keeps both retry loops as free functions on a plain descriptor; the members of the same names
 * only pass m_fd to them.
 */
#include "util/UniqueFd.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace HostSim {

void UniqueFd::reset(int fd) noexcept
{
    // Given the descriptor already held, this leaves it open; closing it would leave m_fd naming a
    // closed descriptor.
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close() noexcept
{
    if (m_fd < 0)
        return 0;
    // release() sets m_fd to -1 before the system call runs, so the destructor finds nothing left
    // to close, even after a failure.
    const int result = ::close(release());
    // EINTR still freed the descriptor; closing again could close another's.
    return result == 0 || errno == EINTR ? 0 : errno;
}

int UniqueFd::writeAll(std::string_view data) const noexcept
{
    return HostSim::writeAll(m_fd, data);
}

ssize_t UniqueFd::readSome(void* buffer, std::size_t size) const noexcept
{
    return HostSim::readSome(m_fd, buffer, size);
}

int writeAll(int fd, std::string_view data) noexcept
{
    const char* at = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{fd, POLLOUT, 0};
            // An interrupted wait goes back to write, which reports EAGAIN again if there is still
            // no room.
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
            return errno;
        }
        if (written <= 0)
            return written < 0 ? errno : EIO;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

ssize_t readSome(int fd, void* buffer, std::size_t size) noexcept
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace HostSim
