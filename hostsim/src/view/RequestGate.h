// Who may talk to the browser view's server, decided before any request
// reaches a handler: the rules of a well-kept local server.
//   - The Host header names the loopback address or localhost with the port
//     (or the address the user chose explicitly), so a page on another site
//     cannot reach the server through a DNS name it rebinds to 127.0.0.1.
//   - Every request carries the run's token: in the URL printed at start
//     (`?token=`), which sets a cookie, then in that cookie.
//   - A request that changes state is a POST whose Origin is the server's
//     own, so that another page in the same browser cannot send one.
// The gate knows nothing of HTTP libraries: it is given the request's parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace HostSim {

// 128 bits from the kernel's random source, as 32 hexadecimal digits.
// Throws std::runtime_error when the kernel gives none.
std::string makeToken();

// True when `a` and `b` are equal, in a time that does not depend on where
// they first differ.
bool sameSecret(const std::string& a, const std::string& b) noexcept;

struct GateRequest {
    std::string method;                // "GET", "POST", ...
    std::string path;                  // without the query
    std::optional<std::string> host;   // the Host header
    std::optional<std::string> origin; // the Origin header
    std::optional<std::string> cookie; // the Cookie header
    std::optional<std::string> token;  // the query's token=
};

struct GateVerdict {
    int status = 0;         // 0: let it through; else the 4xx to answer
    std::string reason;     // for the answer's body
    bool setCookie = false; // the token came in the URL: answer with the cookie
};

class RequestGate {
public:
    // `addresses` are the host names the Host header may name (with `port`);
    // the page and the loopback names are always among them.
    RequestGate(std::string token, int port, std::vector<std::string> addresses);

    GateVerdict check(const GateRequest& request) const;

    // The Set-Cookie value that carries the token.
    std::string cookie() const;
    // The URL to print: the loopback address, the port and the token.
    std::string url() const;
    const std::string& cookieName() const { return m_cookieName; }

private:
    bool hostAllowed(const std::string& host) const;
    bool originAllowed(const std::string& origin) const;
    std::optional<std::string> cookieToken(const std::string& header) const;

    std::string m_token;
    int m_port;
    std::vector<std::string> m_hosts; // "name:port"
    std::string m_cookieName;
};

} // namespace HostSim
