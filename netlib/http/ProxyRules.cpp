/*
 * Decides whether a connection goes through a proxy, and through which one, from the http_proxy,
 * https_proxy and no_proxy variables. FromProcess reads them into a ProxyEnvironment, taking the
 * lowercase name unless it is unset or empty. ProxyFor picks the variable by secure, answers no
 * proxy when it is empty or when no_proxy matches the host and port, and otherwise parses it with
 * ParseProxyUrl. SplitHostPort serves both the proxy URL and each no_proxy entry, so both accept
 * bracketed IPv6 and refuse a bad port the same way.
 */
#include "netlib/http/ProxyRules.h"

#include <strings.h>

#include <cstdlib>

namespace {

// Used when the proxy URL gives no port.
constexpr uint16_t kDefaultProxyPort = 1080;

std::string Variable(const char* lower, const char* upper)
{
    const char* value = getenv(lower);
    if (!value || !*value) value = getenv(upper);
    return value ? value : "";
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// host equals name or ends in "." + name.
bool UnderOrEqual(const std::string& host, const std::string& name)
{
    if (name.empty()) return false;
    if (EqualNoCase(host, name)) return true;
    // The length test demands a label before the dot: name "example.com" matches "a.example.com"
    // but not "badexample.com".
    return host.size() > name.size() + 1 && host[host.size() - name.size() - 1] == '.' &&
           EqualNoCase(host.substr(host.size() - name.size()), name);
}

// Digits only, 1..65535.
bool ParsePort(const std::string& text, uint16_t* port)
{
    // More than five characters cannot be 1..65535, and the cap keeps value from overflowing;
    // leading zeros within five characters pass, e.g. "08080".
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// Splits "host[:port]" or "[v6][:port]" or a bare IPv6 address; false when
// a port is there but not a port.
bool SplitHostPort(const std::string& text, std::string* host, std::optional<uint16_t>* port)
{
    port->reset();
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        *host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else if (text.find(':') != text.rfind(':')) {
        *host = text; // a bare IPv6 address has no port
    } else {
        const size_t colon = text.find(':');
        *host = text.substr(0, colon);
        // rest keeps the colon, so "host:" leaves ":" and fails, since an empty port is refused.
        if (colon != std::string::npos) rest = text.substr(colon);
    }
    if (rest.empty()) return true;
    uint16_t value = 0;
    // After ']' only ":port" may follow; "[::1]x" is refused.
    if (rest[0] != ':' || !ParsePort(rest.substr(1), &value)) return false;
    *port = value;
    return true;
}

} // namespace

ProxyEnvironment ProxyEnvironment::FromProcess()
{
    ProxyEnvironment environment;
    environment.httpProxy = Variable("http_proxy", "HTTP_PROXY");
    environment.httpsProxy = Variable("https_proxy", "HTTPS_PROXY");
    environment.noProxy = Variable("no_proxy", "NO_PROXY");
    return environment;
}

std::string ProxyChoice::Name() const
{
    // An IPv6 host is bracketed again: host "::1" with port 3128 gives "[::1]:3128".
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

std::optional<ProxyChoice> ParseProxyUrl(const std::string& text)
{
    std::string rest = text;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        // Only an http scheme is accepted; any other scheme yields no proxy, and text without
        // "://" is read as host[:port].
        if (!EqualNoCase(rest.substr(0, scheme), "http")) return std::nullopt;
        rest = rest.substr(scheme + 3);
    }
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    ProxyChoice choice;
    // The last '@' splits, so credentials may hold '@': "u@x:p@h:8080" gives credentials "u@x:p"
    // and host "h".
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        choice.credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    std::optional<uint16_t> port;
    if (!SplitHostPort(rest, &choice.host, &port) || choice.host.empty()) return std::nullopt;
    for (unsigned char ch : choice.host)
        if (ch <= 0x20 || ch == 0x7F) return std::nullopt;
    choice.port = port.value_or(kDefaultProxyPort);
    return choice;
}

bool NoProxyMatches(const std::string& noProxy, const std::string& host, uint16_t port)
{
    size_t start = 0;
    while (start < noProxy.size()) {
        // Entries are separated by commas, spaces or tabs, and empty ones are skipped.
        size_t end = noProxy.find_first_of(", \t", start);
        if (end == std::string::npos) end = noProxy.size();
        const std::string entry = noProxy.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        std::string name;
        std::optional<uint16_t> entryPort;
        if (!SplitHostPort(entry, &name, &entryPort)) continue;
        // A leading dot is dropped, so ".example.com" and "example.com" match the same hosts.
        if (!name.empty() && name[0] == '.') name.erase(0, 1);
        // An entry with a port matches only that port; an entry without one matches every port.
        if (entryPort && *entryPort != port) continue;
        if (UnderOrEqual(host, name)) return true;
    }
    return false;
}

std::optional<ProxyChoice> ProxyFor(const ProxyEnvironment& environment, bool secure, const std::string& host,
                                    uint16_t port)
{
    const std::string& url = secure ? environment.httpsProxy : environment.httpProxy;
    // no_proxy is checked before the URL is parsed; an unparsable URL also yields std::nullopt,
    // the same answer as no proxy.
    if (url.empty() || NoProxyMatches(environment.noProxy, host, port)) return std::nullopt;
    return ParseProxyUrl(url);
}
