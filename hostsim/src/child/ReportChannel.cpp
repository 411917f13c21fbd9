#include "child/ReportChannel.h"

#include "util/HostSimFailure.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace HostSim {

namespace {

constexpr const char* frameMagic = "HSV1 ";

} // namespace

std::string makeReportNonce(unsigned& random)
{
    unsigned char bytes[16 + sizeof random];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw HostSimFailure("getrandom (the report channel's nonce)", errno);
        if (n == 0)
            throw HostSimFailure("getrandom (the report channel's nonce)", EIO);
        got += static_cast<std::size_t>(n);
    }
    std::string nonce;
    for (std::size_t i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        nonce += hex;
    }
    std::memcpy(&random, bytes + 16, sizeof random);
    return nonce;
}

const char* ownCallName(std::uint32_t call) noexcept
{
    switch (call) {
    case OwnFailure::ChannelWrite:
        return "write (the report channel)";
    case OwnFailure::ChannelWait:
        return "poll (waiting for room on the report channel)";
    case OwnFailure::DevNull:
        return "open (/dev/null, for the child's standard streams)";
    case OwnFailure::ChannelMove:
        return "fcntl F_DUPFD_CLOEXEC (the report channel's descriptor)";
    case OwnFailure::ChannelSignal:
        return "fcntl F_SETSIG (a stop at every write to the report channel)";
    case OwnFailure::Exec:
        return "execv (the session's program)";
    default:
        return nullptr;
    }
}

void waitToBeEnded(std::atomic<std::uint32_t>* waiting) noexcept
{
    if (waiting != nullptr)
        waiting->store(1, std::memory_order_release);
    // pause() returns after a signal handler has run, hence the loop.
    for (;;)
        ::pause();
}

ReportWriter::ReportWriter(int fd, std::string nonce, std::atomic<std::uint32_t>* waiting,
                           OwnFailure* failure)
    : m_fd(fd), m_nonce(std::move(nonce)), m_waiting(waiting), m_failure(failure)
{
    struct stat channel {};
    if (::fstat(fd, &channel) == 0) {
        m_device = channel.st_dev;
        m_inode = channel.st_ino;
    }
}

bool ReportWriter::stillTheChannel() const noexcept
{
    struct stat now {};
    return ::fstat(m_fd, &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode;
}

void ReportWriter::send(const std::string& payload) noexcept
{
    if (!stillTheChannel())
        waitToBeEnded(m_waiting);
    // One buffer for every frame: after the first, sending allocates nothing.
    std::string& frame = m_frame;
    try {
        char length[24];
        const auto written = std::to_chars(length, length + sizeof length, payload.size());
        frame.assign(frameMagic);
        frame.append(m_nonce);
        frame.push_back(' ');
        frame.append(length, written.ptr);
        frame.push_back('\n');
        frame.append(payload);
    } catch (...) {
        // Out of memory: a frame cut short tells the parent as much as none.
        waitToBeEnded(m_waiting);
    }
    // Not writeAll: a failure here is told apart (waiting for room or the
    // write itself; a descriptor closed under it or the channel failing), and
    // the channel is closed on the way out, which only the writer knows to do.
    const char* data = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Made non-blocking (by the module: the parent never does):
            // wait for room rather than lose the frame.
            pollfd room{m_fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
            if (m_failure != nullptr)
                m_failure->record(OwnFailure::ChannelWait, errno);
            ::close(m_fd);
            waitToBeEnded(m_waiting);
        }
        if (written <= 0) {
            // A descriptor closed under it, or a reader gone, is no failure
            // of the writer's; anything else on the channel itself is.
            const int error = written < 0 ? errno : EIO;
            if (m_failure != nullptr && error != EBADF && error != EPIPE && stillTheChannel())
                m_failure->record(OwnFailure::ChannelWrite, error);
            // Closed, so that the parent sees the channel end (a failing write
            // leaves it open, and the parent would wait for ever).
            ::close(m_fd);
            waitToBeEnded(m_waiting);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

ReportReader::ReportReader(const std::string& nonce, std::size_t maximumPayload)
    : m_header(frameMagic + nonce + " "), m_maximumPayload(maximumPayload)
{}

bool ReportReader::feed(const char* data, std::size_t size, std::vector<std::string>& payloads)
{
    if (!m_garbage.empty())
        return false;
    m_buffer.append(data, size);
    // The frames taken are dropped from the buffer once, at the end, not
    // one by one: a read brings many.
    std::size_t from = 0;
    // Taken frames are dropped before bad() runs, so its sample starts at the offending bytes.
    const auto rest = [&](bool fine) {
        m_buffer.erase(0, from);
        return fine ? true : bad();
    };
    for (;;) {
        const std::size_t left = m_buffer.size() - from;
        // Compares only what has arrived: "HSV" waits for more, "HSX" is refused at once.
        const std::size_t compared = std::min(left, m_header.size());
        if (m_buffer.compare(from, compared, m_header, 0, compared) != 0)
            return rest(false);
        if (left <= m_header.size())
            return rest(true);
        std::size_t at = from + m_header.size();
        std::size_t length = 0;
        while (at < m_buffer.size() && m_buffer[at] >= '0' && m_buffer[at] <= '9') {
            length = length * 10 + static_cast<std::size_t>(m_buffer[at] - '0');
            // Tested after each digit, before a long number can wrap: with a limit of 65536,
            // "999999" fails at its fifth digit.
            if (length > m_maximumPayload)
                return rest(false);
            ++at;
        }
        // More digits may follow in the next read, so a length counts only once its newline is
        // there.
        if (at == m_buffer.size())
            return rest(true);
        if (at == from + m_header.size() || m_buffer[at] != '\n')
            return rest(false);
        // `from` has not moved, so the next feed parses this header again with more bytes behind
        // it.
        if (m_buffer.size() - at - 1 < length)
            return rest(true);
        payloads.emplace_back(m_buffer, at + 1, length);
        from = at + 1 + length;
        if (from == m_buffer.size()) {
            m_buffer.clear();
            return true;
        }
    }
}

bool ReportReader::reject(const std::string& payload)
{
    m_buffer = payload;
    return bad();
}

bool ReportReader::bad()
{
    constexpr std::size_t shown = 40;
    std::string sample;
    for (std::size_t i = 0; i < m_buffer.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(m_buffer[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            sample += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            sample += escaped;
        }
    }
    // The quotes keep m_garbage from being empty even without a sample, and feed() relies on that
    // to stay refused.
    m_garbage = "\"" + sample + (m_buffer.size() > shown ? "...\"" : "\"");
    m_buffer.clear();
    return false;
}

} // namespace HostSim
