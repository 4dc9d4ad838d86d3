#pragma once
// Which proxy a request goes through, by the environment as curl reads it:
// http_proxy for http:// URLs, https_proxy for https:// URLs, each also in
// upper case (the lower-case name wins when both are set), and no_proxy (or
// NO_PROXY, lower case winning) naming the hosts reached directly.
//
// no_proxy is a list separated by commas or blanks; an entry matches
//   "*"                  every host;
//   "example.com"        that host and every host under it;
//   ".example.com"       the same (a leading dot is ignored);
//   "host:port"          that host (and those under it) at that port only;
//   "::1" or "[::1]"     that IPv6 address (ports as above with brackets).
// Host names compare without regard to ASCII case.
//
// A proxy URL is "[http://][user:password@]host[:port][/]" (port 1080 when
// none is given, as curl takes it); the user information goes into
// Proxy-Authorization and never into a log line or message. Any other scheme
// is not a proxy this program speaks to: the variable is then ignored.

#include <cstdint>
#include <optional>
#include <string>

struct ProxyEnvironment {
    std::string httpProxy;  // http_proxy, else HTTP_PROXY
    std::string httpsProxy; // https_proxy, else HTTPS_PROXY
    std::string noProxy;    // no_proxy, else NO_PROXY

    // This process's environment, read at the call.
    static ProxyEnvironment FromProcess();
};

struct ProxyChoice {
    std::string host; // without brackets
    uint16_t port = 0;
    std::string credentials; // "user:password" as written, percent escapes kept; may be empty

    // "host:port" ("[::1]:3128" for an IPv6 address), without credentials:
    // the proxy as messages name it.
    std::string Name() const;
};

// Parses a proxy URL as above; nothing for an empty or unusable one.
std::optional<ProxyChoice> ParseProxyUrl(const std::string& text);

// Whether no_proxy names host (without brackets) at port.
bool NoProxyMatches(const std::string& noProxy, const std::string& host, uint16_t port);

// The proxy for a request to host:port (secure: https), or nothing for a
// direct connection.
std::optional<ProxyChoice> ProxyFor(const ProxyEnvironment& environment, bool secure, const std::string& host,
                                    uint16_t port);
