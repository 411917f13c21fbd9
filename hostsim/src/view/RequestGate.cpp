/*
 * Decides whether an HTTP request may reach the browser view's handlers, and makes the token on
 * which that decision rests. The constructor fixes the token, the accepted "name:port" strings and
 * the cookie's name; check() only reads them afterwards. The token goes out in url(), comes back
 * as a query parameter on the first page load, and from then on travels through cookie() and
 * cookieToken().
 */
#include "view/RequestGate.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace HostSim {

std::string makeToken()
{
    unsigned char bytes[16];
    // One call may fill fewer bytes than asked, so this marks where the next one continues.
    std::size_t got = 0;
    // getrandom reads no descriptor, so readSome cannot stand in for this loop.
    while (got < sizeof bytes) {
        const ssize_t read = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too; otherwise the loop could spin forever.
        if (read <= 0)
            throw std::runtime_error(std::string("no random bytes for the access token: ") +
                                     std::strerror(errno));
        got += static_cast<std::size_t>(read);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // High half first: 0xa7 becomes "a7". Hexadecimal digits need no escaping in a URL or a
        // cookie.
        token += digits[byte >> 4];
        token += digits[byte & 0xf];
    }
    return token;
}

bool sameSecret(const std::string& a, const std::string& b) noexcept
{
    if (a.size() != b.size())
        return false;
    // Differences pile up without an early return: one unequal pair, such as 'a' ^ 'b' = 3, keeps
    // this nonzero to the end.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

RequestGate::RequestGate(std::string token, int port, std::vector<std::string> addresses)
    : m_token(std::move(token)), m_port(port),
      // Cookies do not tell ports apart: two servers on one machine each
      // keep a cookie of their own.
      m_cookieName("host-sim-view-" + std::to_string(port))
{
    addresses.insert(addresses.begin(), {"127.0.0.1", "localhost"});
    for (const std::string& address : addresses)
        m_hosts.push_back(address + ":" + std::to_string(port));
}

std::string RequestGate::cookie() const
{
    return m_cookieName + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string RequestGate::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token;
}

bool RequestGate::hostAllowed(const std::string& host) const
{
    for (const std::string& allowed : m_hosts)
        if (host == allowed)
            return true;
    return false;
}

bool RequestGate::originAllowed(const std::string& origin) const
{
    for (const std::string& allowed : m_hosts)
        if (origin == "http://" + allowed)
            return true;
    return false;
}

std::optional<std::string> RequestGate::cookieToken(const std::string& header) const
{
    // "a=1; b=2": the pair named ours.
    std::size_t at = 0;
    while (at < header.size()) {
        // In "x=1; y=2" the first pair ends at 3 and the next starts at 4, with a space that is
        // cut before the names are compared.
        std::size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(at, end - at);
        const auto first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        const auto equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, m_cookieName) == 0 &&
            equals == m_cookieName.size())
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return std::nullopt;
}

GateVerdict RequestGate::check(const GateRequest& request) const
{
    if (request.method != "GET" && request.method != "POST")
        return {405, "only GET and POST are served", false};
    if (!request.host)
        return {400, "no Host header", false};
    if (!hostAllowed(*request.host))
        return {403, "the Host header must name this server (127.0.0.1 or localhost with its port)",
                false};
    bool fromUrl = false;
    bool known = false;
    // A cookie left by an earlier run on this port fails here and leaves `known` false, so the
    // token in the URL can still open the page and replace it.
    if (request.cookie)
        if (const auto token = cookieToken(*request.cookie))
            known = sameSecret(*token, m_token);
    // The token in the URL only opens the page; everything after uses the
    // cookie, so the token appears in no other URL.
    if (!known && request.token && request.method == "GET" && request.path == "/") {
        known = sameSecret(*request.token, m_token);
        fromUrl = known;
    }
    if (!known)
        return {403, "this needs the access token host-sim printed when it started", false};
    // Only POST is held to this, since browsers send no Origin with an ordinary same-origin GET.
    if (request.method == "POST" && (!request.origin || !originAllowed(*request.origin)))
        return {403, "a request that changes the session must come from the page itself (Origin)",
                false};
    return {0, {}, fromUrl};
}

} // namespace HostSim
