#include "view/GuardedServer.h"

#include "util/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace HostSim {

using Clock = std::chrono::steady_clock;

namespace {

// The whole wait until `deadline` for `events` on `fd`, across interruptions.
// Returns the events seen, 0 on time-out, or POLLERR when poll itself fails.
short waitFor(int fd, short events, Clock::time_point deadline) noexcept
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, static_cast<int>(std::clamp<long long>(left, 0, 60000)));
        if (ready > 0)
            return one.revents;
        if (ready < 0 && errno != EINTR)
            return POLLERR;
        if (ready == 0 && Clock::now() >= deadline)
            return 0;
    }
}

// Not writeAll: a client that reads nothing must not hold the thread, so a
// full socket ends the answer instead of being waited on, and a client gone
// raises no SIGPIPE.
void sendAll(int fd, const std::string& text) noexcept
{
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t sent =
            ::send(fd, text.data() + at, text.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        at += static_cast<std::size_t>(sent);
    }
}

// An answer the server gives on its own, before any handler saw the request.
std::string plainAnswer(int status, const char* reason, const char* text)
{
    const std::string body = std::string(text) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void addressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

} // namespace

struct GuardedServer::Connection {
    explicit Connection(int socket) : fd(socket) {}
    const int fd;
    Clock::time_point deadline;            // for the request being read
    std::list<Connection*>::iterator slot; // in m_waiting, while waiting
    bool waiting = false;
    std::atomic<bool> evicted{false};
    bool closeAfter = false; // a handler asked
};

thread_local GuardedServer::Connection* GuardedServer::s_current = nullptr;

bool PeerWatch::gone() const noexcept
{
    if (m_fd < 0)
        return true;
    pollfd one{m_fd, POLLRDHUP, 0};
    const int ready = ::poll(&one, 1, 0);
    return ready > 0 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// What the library reads a request from and writes its answer to: first what
// the server read ahead, then the socket; no read waits past the request's
// deadline.
class GuardedServer::ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(const Connection& connection, std::string& buffer,
                     std::chrono::microseconds writeTime)
        : m_connection(connection), m_buffer(buffer), m_writeTime(writeTime)
    {}

    bool is_readable() const override
    {
        return m_at < m_buffer.size() ||
               (waitFor(m_connection.fd, POLLIN, m_connection.deadline) & POLLIN) != 0;
    }

    bool is_writable() const override
    {
        return (waitFor(m_connection.fd, POLLOUT, Clock::now() + m_writeTime) & POLLOUT) != 0;
    }

    // Reads and writes here wait with poll up to the request's deadline, not
    // as long as readSome and writeAll would, and take EAGAIN (the socket is
    // read without blocking) for "wait again".
    ssize_t read(char* into, size_t size) override
    {
        if (m_at == m_buffer.size()) {
            m_buffer.clear();
            m_at = 0;
            char chunk[4096];
            for (;;) {
                if ((waitFor(m_connection.fd, POLLIN, m_connection.deadline) &
                     (POLLIN | POLLHUP)) == 0)
                    return -1;
                const ssize_t got = ::recv(m_connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (got <= 0)
                    return got;
                m_buffer.assign(chunk, static_cast<std::size_t>(got));
                break;
            }
        }
        const std::size_t taken = std::min(size, m_buffer.size() - m_at);
        std::memcpy(into, m_buffer.data() + m_at, taken);
        m_at += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* from, size_t size) override
    {
        for (;;) {
            if (!is_writable())
                return -1;
            const ssize_t sent = ::send(m_connection.fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_connection.fd, true, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_connection.fd, false, ip, port);
    }

    socket_t socket() const override { return m_connection.fd; }

    // What was read ahead and not taken: the start of the next request.
    void keepRest()
    {
        m_buffer.erase(0, m_at);
        m_at = 0;
    }

private:
    const Connection& m_connection;
    std::string& m_buffer;
    std::size_t m_at = 0;
    std::chrono::microseconds m_writeTime;
};

// A thread for each connection. The library hands every accepted socket to
// enqueue() and calls shutdown() once it stops listening.
class GuardedServer::Threads final : public httplib::TaskQueue {
public:
    explicit Threads(GuardedServer& server) : m_server(server) {}

    void enqueue(std::function<void()> task) override
    {
        reap();
        auto shared = std::make_shared<std::function<void()>>(std::move(task));
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            try {
                m_threads.push_back({std::thread(), done});
                m_threads.back().thread = std::thread([shared, done] {
                    (*shared)();
                    *done = true;
                });
                return;
            } catch (const std::exception&) {
                if (!m_threads.empty() && m_threads.back().done == done)
                    m_threads.pop_back();
            }
        }
        // No thread to be had: this connection is served here, and the next
        // ones wait for it.
        (*shared)();
    }

    void shutdown() override
    {
        m_server.cutAll();
        std::vector<Running> all;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            all.swap(m_threads);
        }
        for (Running& each : all)
            each.thread.join();
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap()
    {
        std::vector<Running> finished;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            auto end = std::partition(m_threads.begin(), m_threads.end(),
                                      [](const Running& each) { return !*each.done; });
            std::move(end, m_threads.end(), std::back_inserter(finished));
            m_threads.erase(end, m_threads.end());
        }
        for (Running& each : finished)
            each.thread.join();
    }

    GuardedServer& m_server;
    std::mutex m_lock;
    std::vector<Running> m_threads;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : m_limits(limits)
{
    new_task_queue = [this] { return new Threads(*this); };
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::closeAfterAnswer() noexcept
{
    if (s_current != nullptr)
        s_current->closeAfter = true;
}

PeerWatch GuardedServer::currentPeer() noexcept
{
    return PeerWatch(s_current != nullptr ? s_current->fd : -1);
}

void GuardedServer::widenBacklog() const noexcept
{
    // A second listen() on a listening socket changes only its queue.
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN);
}

void GuardedServer::startWaiting(Connection& connection)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_waiting.size() >= m_limits.waiting) {
        Connection* oldest = m_waiting.front();
        m_waiting.pop_front();
        oldest->waiting = false;
        // Its thread wakes, takes what has arrived and goes on only if that
        // is a whole request's head: one accepted long ago but only now
        // running is not pushed out by the connections accepted after it.
        oldest->evicted = true;
        ::shutdown(oldest->fd, SHUT_RD);
    }
    connection.deadline = Clock::now() + m_limits.requestTime;
    connection.slot = m_waiting.insert(m_waiting.end(), &connection);
    connection.waiting = true;
}

void GuardedServer::stopWaiting(Connection& connection)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (connection.waiting) {
        m_waiting.erase(connection.slot);
        connection.waiting = false;
    }
}

void GuardedServer::cutAll()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    for (Connection* each : m_all)
        ::shutdown(each->fd, SHUT_RDWR);
}

GuardedServer::Head GuardedServer::readHead(Connection& connection, std::string& buffer)
{
    startWaiting(connection);
    Head head = Head::Closed;
    std::size_t searched = 0;
    for (;;) {
        if (buffer.find("\r\n\r\n", searched >= 3 ? searched - 3 : 0) != std::string::npos) {
            head = Head::Complete;
            break;
        }
        searched = buffer.size();
        if (buffer.size() > m_limits.headerBytes) {
            head = Head::TooLarge;
            break;
        }
        if (waitFor(connection.fd, POLLIN, connection.deadline) == 0) {
            head = Head::TimedOut;
            break;
        }
        char chunk[4096];
        // Without blocking, as in ConnectionStream::read: waitFor keeps the deadline.
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            head = connection.evicted ? Head::Evicted : Head::Closed;
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    stopWaiting(connection);
    return head;
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    // Closed last, after the linger below.
    const UniqueFd owned(sock);
    Connection connection(sock);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_all.insert(&connection);
    }
    std::string buffer;
    bool served = false;
    for (std::size_t count = 0; count < m_limits.requestsPerConnection; ++count) {
        if (svr_sock_ == INVALID_SOCKET)
            break;
        const Head head = readHead(connection, buffer);
        // One that had sent nothing of a request is closed without a word,
        // as a client expects of an idle connection.
        if (head == Head::TimedOut && !buffer.empty())
            sendAll(sock, plainAnswer(408, "Request Timeout",
                                      "the request did not arrive whole in time"));
        else if (head == Head::Evicted && !buffer.empty())
            sendAll(sock, plainAnswer(503, "Service Unavailable",
                                      "too many connections are waiting to send a request"));
        else if (head == Head::TooLarge)
            sendAll(sock, plainAnswer(431, "Request Header Fields Too Large",
                                      "the request's headers are too long"));
        if (head != Head::Complete)
            break;
        ConnectionStream stream(connection, buffer,
                                std::chrono::seconds(write_timeout_sec_) +
                                    std::chrono::microseconds(write_timeout_usec_));
        bool closed = false;
        s_current = &connection;
        served =
            process_request(stream, count + 1 == m_limits.requestsPerConnection, closed, nullptr);
        s_current = nullptr;
        stream.keepRest();
        if (!served || closed || connection.closeAfter)
            break;
    }
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_all.erase(&connection);
    }
    // The client is told that nothing more comes, and what it still sends is
    // read and dropped for a moment before the close: closed with unread
    // data, a socket resets the connection, and a reset can lose the answer
    // before the client has read it.
    ::shutdown(sock, SHUT_WR);
    const auto lingerUntil = Clock::now() + std::chrono::seconds(2);
    char drain[4096];
    while ((waitFor(sock, POLLIN, lingerUntil) & (POLLIN | POLLHUP | POLLERR)) != 0 &&
           ::recv(sock, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    return served;
}

} // namespace HostSim
