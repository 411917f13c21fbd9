// The browser view's HTTP server: cpp-httplib's, with connections that cannot
// starve the page. The library gives each connection a pooled thread and a
// time-out per read, so a few clients that each send a header line every few
// seconds hold every thread for as long as they like; any local program can
// do that by accident (a port scanner, a stuck client). Here:
//   - a connection has a thread of its own, so a long answer (the event
//     stream, a step waiting for the session) holds up no other;
//   - the server reads a request's headers itself before the library parses
//     them, and a connection has `requestTime` to send a whole request (its
//     headers and its body), counted from when it was accepted or its last
//     answer was written: cut off after it, with 408 when it had begun one;
//   - at most `waiting` connections wait for a request at once; when another
//     arrives, the one that has waited longest is answered 503 and closed, so
//     the page's requests, which arrive whole, always find room;
//   - a handler that refuses a request (the pre-routing handler, which the
//     library calls as soon as the headers are parsed, before any body is
//     read) ends the connection after its answer.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <set>
#include <string>

namespace HostSim {

struct ConnectionLimits {
    std::chrono::milliseconds requestTime{5000};
    std::size_t waiting = 32;
    std::size_t requestsPerConnection = 100;
    std::size_t headerBytes = 64 * 1024; // a request's line and headers together
};

// Whether the client of a connection is still there, for a long answer that
// would otherwise learn it only when its next write fails. Valid while the
// request it was taken for is being answered.
class PeerWatch {
public:
    explicit PeerWatch(int fd = -1) : m_fd(fd) {}
    // True once the client has closed its end or the connection failed.
    bool gone() const noexcept;

private:
    int m_fd;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // For a handler, about the connection whose request this thread answers.
    // The connection ends once this answer is written.
    static void closeAfterAnswer() noexcept;
    static PeerWatch currentPeer() noexcept;

    // Lets the kernel queue connections that arrive at once (a scan) instead
    // of dropping them; call after binding.
    void widenBacklog() const noexcept;

private:
    struct Connection;
    class ConnectionStream;
    class Threads;
    enum class Head { Complete, Closed, TimedOut, Evicted, TooLarge };

    bool process_and_close_socket(socket_t sock) override;
    Head readHead(Connection& connection, std::string& buffer);
    void startWaiting(Connection& connection);
    void stopWaiting(Connection& connection);
    // Wakes every connection's thread; for the end of serving.
    void cutAll();

    // The connection whose request this thread answers, for its handlers.
    static thread_local Connection* s_current;

    ConnectionLimits m_limits;
    std::mutex m_lock;                // guards what follows
    std::list<Connection*> m_waiting; // the longest waiting first
    std::set<Connection*> m_all;
};

} // namespace HostSim
