/*
 * Serves the browser view over HTTP and keeps one session process running behind it. serveView()
 * binds the port, puts every request through the gate, and then waits for a signal or the page's
 * quit while another thread serves. A step goes from step() to the session's input; its frame
 * comes back through received(), which updates the shared state under m_lock and publishes an
 * event. That wakes both the waiting step and the open event streams. A generation number ties
 * frames and waits to the session they belong to.
 */
#include "view/ViewServer.h"

#include "util/ExitStatus.h"
#include "util/ShellWords.h"
#include "view/Assets.h"
#include "view/GuardedServer.h"
#include "view/RequestGate.h"
#include "view/ViewSession.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace HostSim {

namespace {

// A page cannot show more steps of its journal than this; the recording
// keeps them all.
constexpr std::size_t keptSteps = 500;
// Events a page that fell behind can still catch up with.
constexpr std::size_t keptEvents = 1000;
// Open event streams at once: a page has one; a closed page's stream counts
// no longer than its connection stays open.
constexpr std::size_t maximumEventStreams = 4;
constexpr std::size_t maximumBody = 16 * 1024;

bool loopback(const std::string& address)
{
    return address == "127.0.0.1" || address == "localhost";
}

// What a session shows before its first frame.
nlohmann::json emptyState()
{
    return {{"inputs", nlohmann::json::array()}, {"handles", nlohmann::json::array()}};
}

// A page's event stream, while its connection is open.
struct EventStream {
    PeerWatch peer;
    std::uint64_t next = 0; // the next event to send
    bool gone = false;      // the page went away: end the answer
};

// Holds the session and what pages see of it. The request methods run on the server's threads and
// received() on the session's reader thread, so the shared members are reached under the locks
// declared at the end of the class.
class View {
public:
    explicit View(const ViewOptions& options) : m_options(options) {}

    // Covers leaving serveView() by an exception. After the ordinary shutdown m_session is already
    // empty and this does nothing.
    ~View() { stopSession(); }

    // Expects the former session to be stopped already, as fresh() does. It clears what belongs to
    // one session but keeps m_events, m_nextEvent and m_worst: event numbers run on across
    // sessions, so open streams stay valid.
    void startSession()
    {
        std::unique_ptr<ViewSessionRunner> old;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            ++m_generation;
            m_steps.clear();
            m_script.clear();
            m_recording.clear();
            m_state = emptyState();
            m_ended = nullptr;
            m_linesSent = 0;
            m_lastSource.clear();
            // Published after the generation is raised, so the event carries the new number, and
            // before the process starts, so it precedes every frame of the new session.
            publish({{"kind", "fresh"}});
        }
        const int generation = m_generation;
        // The callback holds its generation by value; received() compares it with the current one
        // and drops frames of a session that has been replaced.
        auto process = std::make_unique<ViewSessionRunner>(
            ViewSessionSetup{m_options.program, m_options.sessionArguments,
                             m_options.stepTimeoutSeconds, m_options.record},
            [this, generation](nlohmann::json frame) { received(generation, std::move(frame)); });
        const std::lock_guard<std::mutex> lock(m_sessionLock);
        m_session = std::move(process);
    }

    void stopSession()
    {
        // Taken out under the lock but ended and waited for without it, so a slow teardown does
        // not hold m_sessionLock. A second call finds nothing to stop.
        std::unique_ptr<ViewSessionRunner> session;
        {
            const std::lock_guard<std::mutex> lock(m_sessionLock);
            session = std::move(m_session);
        }
        if (session) {
            session->end();
            session->wait();
        }
    }

    int worstStatus() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_worst;
    }

    // ---- requests ----
    void step(const httplib::Request& request, httplib::Response& response)
    {
        const std::string& line = request.body;
        if (line.size() > maximumViewLine)
            return refuse(response, 413,
                          "a line has at most " + std::to_string(maximumViewLine) + " bytes");
        for (const char c : line)
            if (c == '\n' || c == '\r' || c == '\0')
                return refuse(response, 400, "one line, without line breaks or NUL bytes");
        // One step at a time: the page waits for each before it sends the
        // next, and so does this.
        const std::lock_guard<std::mutex> stepping(m_stepLock);
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_ended.is_null())
            return refuse(response, 409, "the session has ended: start a fresh one");
        const int generation = m_generation;
        // The first line of a session is "view:1", the next "view:2". The step frame that answers
        // is recognized by this source, and frames with another source leave the wait below going.
        const std::string source = "view:" + std::to_string(++m_linesSent);
        // Released while sending: the reader thread needs m_lock to take in frames, and a send
        // that blocks must not stop it.
        lock.unlock();
        bool sent = false;
        {
            const std::lock_guard<std::mutex> session(m_sessionLock);
            sent = m_session && m_session->send(line);
        }
        lock.lock();
        // Ten seconds more than a step may take, so a step timeout of 10 s gives a wait of 20 s.
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::duration<double>(m_options.stepTimeoutSeconds + 10.0);
        const bool answered = m_changed.wait_until(lock, limit, [&] {
            return generation != m_generation || m_lastSource == source || !m_ended.is_null();
        });
        nlohmann::json answer;
        // The step's own frame goes first: if the session answered and then ended, the page still
        // gets the answer. received() sets m_lastSource and appends to m_steps under one lock, so
        // the last entry is the frame that carried this source.
        if (generation == m_generation && m_lastSource == source)
            answer = m_steps.back();
        else if (generation == m_generation && !m_ended.is_null())
            answer = m_ended;
        else
            answer = {{"kind", "lost"},
                      {"message", !sent      ? "the session did not take the line"
                                  : answered ? "a fresh session replaced this one"
                                             : "no answer from the session in time"}};
        // The state reaches the page through the event stream, where publish() sends the frame
        // with it.
        answer.erase("state");
        lock.unlock();
        // Text from a session may not be valid UTF-8; with `replace`, dump() substitutes the bad
        // bytes instead of throwing.
        response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             "application/json");
    }

    void state(httplib::Response& response)
    {
        // One lock covers the whole answer, so "next" matches the state beside it: a page that
        // passes it as from= to the event stream neither misses nor repeats an event.
        const std::lock_guard<std::mutex> lock(m_lock);
        nlohmann::json steps = nlohmann::json::array();
        for (const nlohmann::json& each : m_steps)
            steps.push_back(each);
        const nlohmann::json answer{{"session", m_generation}, {"steps", steps},
                                    {"state", m_state},        {"ended", m_ended},
                                    {"script", m_script},      {"next", m_nextEvent}};
        response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             "application/json");
    }

    void recording(httplib::Response& response)
    {
        // Gives what the frames have brought so far, so it can be fetched while the session still
        // runs.
        const std::lock_guard<std::mutex> lock(m_lock);
        response.set_header("Content-Disposition",
                            "attachment; filename=\"host-sim-view-session.hsim\"");
        response.set_content(m_recording, "text/plain; charset=utf-8");
    }

    void events(const httplib::Request& request, httplib::Response& response)
    {
        std::uint64_t from = 0;
        try {
            from = request.has_param("from") ? std::stoull(request.get_param_value("from")) : 0;
        } catch (const std::exception&) {
            return refuse(response, 400, "from= is an event number");
        }
        auto stream = std::make_shared<EventStream>();
        stream->peer = GuardedServer::currentPeer();
        stream->next = from;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            // A page that was closed or reloaded may not have written since:
            // asked now, its connection tells.
            const auto gone = std::remove_if(
                m_streams.begin(), m_streams.end(),
                [](const std::shared_ptr<EventStream>& each) { return each->peer.gone(); });
            for (auto each = gone; each != m_streams.end(); ++each)
                (*each)->gone = true;
            if (gone != m_streams.end()) {
                m_streams.erase(gone, m_streams.end());
                m_changed.notify_all();
            }
            // The check and the insertion share one lock, so two requests cannot both take the
            // last place.
            if (m_streams.size() >= maximumEventStreams)
                return refuse(response, 429, "too many pages are open on this session");
            m_streams.push_back(stream);
        }
        response.set_header("Cache-Control", "no-store");
        // The library calls the provider again and again until it returns false. Each call sends
        // at most one chunk, and the captured shared_ptr keeps the stream's position alive between
        // calls.
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                std::string chunk;
                {
                    std::unique_lock<std::mutex> lock(m_lock);
                    // Waits ten seconds at most, so that a quiet stream still writes now and then
                    // and a closed connection shows up as a failed write.
                    m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
                        return m_stopping || stream->gone || stream->next < m_nextEvent;
                    });
                    if (m_stopping || stream->gone)
                        return false;
                    // The number of the oldest event kept. With m_nextEvent at 1200 and 1000
                    // events kept it is 200: a stream at 150 has fallen behind, while one at 1195
                    // reads the entries 995 to 999.
                    const std::uint64_t first = m_nextEvent - m_events.size();
                    if (stream->next < first) {
                        // Fell behind what is kept: the page reloads it all.
                        chunk = "event: behind\ndata: {}\n\n";
                        // Skips to the end, so the loop below adds nothing and the page gets only
                        // the notice.
                        stream->next = m_nextEvent;
                    }
                    for (; stream->next < m_nextEvent; ++stream->next)
                        chunk += m_events[stream->next - first];
                }
                // A line that starts with a colon is a comment in an event stream; the browser
                // ignores it.
                if (chunk.empty())
                    chunk = ": still here\n\n";
                // Written after m_lock is released, so a page that reads slowly does not hold up
                // the session or the other pages. A failed write returns false and ends the
                // stream.
                return sink.write(chunk.data(), chunk.size());
            },
            [this, stream](bool) {
                // Runs when the answer is over, however it ended, and frees the stream's place
                // under maximumEventStreams.
                const std::lock_guard<std::mutex> lock(m_lock);
                m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream),
                                m_streams.end());
            });
    }

    void fresh(httplib::Response& response)
    {
        // Waits for a step under way, so that no step sees its session replaced. The old session
        // is stopped before the generation changes; once it has changed, received() would drop the
        // old session's last frame and its status.
        const std::lock_guard<std::mutex> stepping(m_stepLock);
        stopSession();
        startSession();
        response.set_content("{}", "application/json");
    }

    void stopping()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock that the streams check it with, so that none can miss the wakeup
        // between its check and its wait.
        m_stopping = true;
        m_changed.notify_all();
    }

    static void refuse(httplib::Response& response, int status, const std::string& reason)
    {
        response.status = status;
        response.set_content(reason + "\n", "text/plain; charset=utf-8");
    }

private:
    // On the session's reader thread.
    void received(int generation, nlohmann::json frame)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (generation != m_generation)
            return;
        const std::string kind = frame.value("kind", "");
        // The recorded text is added to the download and then removed from the frame, so neither
        // the journal nor the events carry it.
        if (frame.contains("recorded") && frame["recorded"].is_string())
            m_recording += frame["recorded"].get<std::string>();
        frame.erase("recorded");
        if (frame.contains("state"))
            m_state = frame["state"];
        if (kind == "step") {
            m_script += frame.value("text", "") + "\n";
            m_lastSource = frame.value("source", "");
            // The page draws the latest state only.
            nlohmann::json kept = frame;
            kept.erase("state");
            m_steps.push_back(std::move(kept));
            // The 501st step pushes out the first. m_script and m_recording are not cut.
            if (m_steps.size() > keptSteps)
                m_steps.pop_front();
        } else if (kind == "ended") {
            // From here on step() refuses further lines, until startSession() sets this back to
            // null.
            m_ended = frame;
            // Keeps the worse of the two, so a later session that ends well does not hide an
            // earlier failure. A frame without a status counts as 2.
            m_worst = code(worse(static_cast<ExitStatus>(m_worst),
                                 static_cast<ExitStatus>(frame.value("status", 2))));
        }
        // Comes last, so whoever it wakes finds the fields above already updated.
        publish(std::move(frame));
    }

    // Under m_lock.
    void publish(nlohmann::json frame)
    {
        // Lets a page tell which session an event belongs to, since events of several sessions
        // share one queue.
        frame["session"] = m_generation;
        m_events.push_back(
            "data: " + frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n\n");
        // Counts every event ever published, while m_events holds only the latest; events() works
        // out the oldest kept number from the two, so they must change together.
        ++m_nextEvent;
        if (m_events.size() > keptEvents)
            m_events.pop_front();
        m_changed.notify_all();
    }

    // Only a reference: the options must outlive the View, as they do in serveView().
    const ViewOptions& m_options;

    // Taken before either of the others. m_sessionLock and m_lock are not held together in this
    // class; keep it so, and no order between them is needed.
    std::mutex m_stepLock;    // one step, or fresh session, at a time
    std::mutex m_sessionLock; // guards m_session
    std::unique_ptr<ViewSessionRunner> m_session;

    mutable std::mutex m_lock; // guards what follows
    // Shared by waiting steps and event streams, which wait for different things, hence
    // notify_all: notify_one could wake a waiter that has no use for the change.
    std::condition_variable m_changed;
    int m_generation = 0;
    std::deque<nlohmann::json> m_steps;
    std::string m_script;
    std::string m_recording;
    nlohmann::json m_state = emptyState();
    // Null while the session runs, then its "ended" frame.
    nlohmann::json m_ended;
    int m_linesSent = 0;
    std::string m_lastSource;
    int m_worst = 0;
    bool m_stopping = false;
    std::deque<std::string> m_events;
    std::uint64_t m_nextEvent = 0;
    std::vector<std::shared_ptr<EventStream>> m_streams; // the open ones
};

// Keeps a missing header apart from an empty one: the gate answers 400 to a request without Host
// but 403 to one with a wrong name.
std::optional<std::string> header(const httplib::Request& request, const char* name)
{
    if (!request.has_header(name))
        return std::nullopt;
    return request.get_header_value(name);
}

// The Content-Length a request announces (0 without one), so that a body too
// big is refused before a byte of it is read; one that is no number counts as
// too big.
std::uint64_t announcedBody(const httplib::Request& request)
{
    if (!request.has_header("Content-Length"))
        return 0;
    // Eighteen digits at most stay below 10^18, which fits in 64 bits, so stoull cannot throw
    // here.
    const std::string text = request.get_header_value("Content-Length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18)
        return UINT64_MAX;
    return std::stoull(text);
}

} // namespace

int serveView(const ViewOptions& options, std::ostream& err)
{
    // Ctrl-C and the like are taken by this thread alone, below; every
    // thread made from here on inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    GuardedServer server;
    // A drag is a small request and a small answer: no waiting to batch them
    // (set before the socket is made).
    server.set_tcp_nodelay(true);
    // Binding comes before listening because the gate, the cookie's name and the printed URL all
    // need the real port, which with port 0 is known only now.
    const int port = options.port == 0 ? server.bind_to_any_port(options.address)
                     : server.bind_to_port(options.address, options.port) ? options.port
                                                                          : -1;
    if (port <= 0)
        throw std::runtime_error(
            "cannot listen on " + options.address +
            (options.port == 0 ? std::string() : ":" + std::to_string(options.port)));
    // Stays empty for a loopback address, since the gate adds those names itself.
    std::vector<std::string> addresses;
    if (!loopback(options.address)) {
        addresses.push_back(options.address);
        err << "host-sim: warning: serving on " << options.address
            << ", not only on this machine's loopback address: whoever reaches it with the "
               "token drives the session and its module\n";
    }
    RequestGate gate(makeToken(), port, addresses);
    View view(options);
    // Set by a handler on a server thread and read by the loop below.
    std::atomic<bool> quit{false};

    server.widenBacklog();
    server.set_payload_max_length(maximumBody);
    // A page that stops reading makes a write fail after five seconds instead of holding a server
    // thread.
    server.set_write_timeout(5, 0);
    // The policy lets the page load scripts and styles from this server only. Inline ones in
    // index.html would be blocked, and so would requests to another origin.
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
    // Runs before a route is chosen and before the body is read, so a refused request reaches no
    // handler.
    server.set_pre_routing_handler(
        [&](const httplib::Request& request, httplib::Response& response) {
            // The order follows the fields of GateRequest. Several have the same type, so swapped
            // headers would still compile.
            GateRequest asked{request.method,
                              request.path,
                              header(request, "Host"),
                              header(request, "Origin"),
                              header(request, "Cookie"),
                              request.has_param("token")
                                  ? std::optional<std::string>(request.get_param_value("token"))
                                  : std::nullopt};
            const GateVerdict verdict = gate.check(asked);
            if (verdict.status != 0) {
                // Nothing more is read from whoever sent it: not its body,
                // nor another request on the connection.
                GuardedServer::closeAfterAnswer();
                View::refuse(response, verdict.status, verdict.reason);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (announcedBody(request) > maximumBody) {
                GuardedServer::closeAfterAnswer();
                View::refuse(response, 413,
                             "a body has at most " + std::to_string(maximumBody) + " bytes");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Set on the response that the route's handler then fills, so the page and its cookie
            // arrive in one answer.
            if (verdict.setCookie)
                response.set_header("Set-Cookie", gate.cookie());
            return httplib::Server::HandlerResponse::Unhandled;
        });

    // Each name must be one that findAsset() knows. The inner lambda keeps only the pointer, which
    // is enough for string literals.
    const auto serveAsset = [](const char* name) {
        return [name](const httplib::Request&, httplib::Response& response) {
            const Asset* asset = findAsset(name);
            response.set_content(asset->content.data(), asset->content.size(),
                                 std::string(asset->contentType).c_str());
        };
    };
    server.Get("/", serveAsset("index.html"));
    server.Get("/view.js", serveAsset("view.js"));
    server.Get("/view.css", serveAsset("view.css"));
    server.Get("/api/state",
               [&](const httplib::Request&, httplib::Response& response) { view.state(response); });
    server.Get("/api/recording", [&](const httplib::Request&, httplib::Response& response) {
        view.recording(response);
    });
    server.Get("/api/events", [&](const httplib::Request& request, httplib::Response& response) {
        view.events(request, response);
    });
    server.Post("/api/step", [&](const httplib::Request& request, httplib::Response& response) {
        view.step(request, response);
    });
    server.Post("/api/fresh", [&](const httplib::Request&, httplib::Response& response) {
        view.fresh(response);
    });
    server.Post("/api/quit", [&](const httplib::Request&, httplib::Response& response) {
        // Only raises the flag, so this answer can still be sent; the loop below notices within a
        // tenth of a second and does the teardown.
        quit = true;
        response.set_content("{}", "application/json");
    });

    // Started before the server listens, so the first request already finds a session.
    view.startSession();
    // listen_after_bind() blocks until stop(), so it gets a thread of its own and this one stays
    // free to wait for signals.
    std::thread serving([&] { server.listen_after_bind(); });
    // Quoted for the shell: pasted after a command (xdg-open, say), the `?`
    // of the URL would be a pattern to the shell.
    err << "host-sim view: open " << shellWord(gate.url()) << "\n"
        << "host-sim view: the page's quit or Ctrl-C ends the session\n";
    err.flush();

    const timespec tick{0, 100 * 1000 * 1000};
    while (!quit) {
        // Returns a signal's number, or -1 when the tick runs out, after which `quit` is looked at
        // again.
        const int signal = ::sigtimedwait(&stops, nullptr, &tick);
        if (signal > 0)
            break;
    }
    // The session stops first, while the event streams are still open to carry its last frames.
    // stopping() then ends those streams so that their threads finish, and the status is read once
    // the serving thread is joined.
    view.stopSession();
    view.stopping();
    server.stop();
    serving.join();
    return view.worstStatus();
}

} // namespace HostSim
