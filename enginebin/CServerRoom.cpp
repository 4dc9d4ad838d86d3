#include "enginebin/CServerRoom.h"

#include <algorithm>
#include <cctype>

std::string CServerRoom::OriginOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string lower = url.substr(0, scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* port = lower == "http" ? "80" : lower == "https" ? "443" : nullptr;
    if (!port) return "";
    const size_t hostStart = scheme + 3;
    std::string authority = url.substr(hostStart, url.find_first_of("/?#", hostStart) - hostStart);
    // Credentials are not part of the server's name.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A port follows the last colon, unless that colon is inside an IPv6 literal.
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!hasPort) authority += std::string(":") + port;
    else if (colon + 1 == authority.size()) authority += port;
    return lower + "://" + authority;
}

int CServerRoom::Room(const std::string& origin, int wanted, double now) const
{
    const auto found = m_servers.find(origin);
    if (found == m_servers.end() || found->second.limit < 0) return wanted;
    const Server& server = found->second;
    const int trial = now - server.refusedAt >= kTrialSeconds ? 1 : 0;
    return std::clamp(server.limit + trial - server.open, 0, wanted);
}

void CServerRoom::Opened(const std::string& origin)
{
    ++m_servers[origin].open;
}

void CServerRoom::Answered(const std::string& origin)
{
    Server& server = m_servers[origin];
    ++server.answering;
    // The server serves this many at once: its limit is at least that.
    if (server.limit >= 0) server.limit = std::max(server.limit, server.answering);
}

void CServerRoom::Closed(const std::string& origin, bool answered)
{
    Server& server = m_servers[origin];
    --server.open;
    if (answered) --server.answering;
}

bool CServerRoom::Refused(const std::string& origin, double now)
{
    Server& server = m_servers[origin];
    // Its only connection refused: not a limit on connections.
    if (server.open <= 1) return false;
    // It serves those it answered; the ones still unanswered may be refused
    // too, or raise the limit as their answers come.
    server.limit = std::max(server.answering, 1);
    server.refusedAt = now;
    return true;
}

int CServerRoom::Limit(const std::string& origin) const
{
    const auto found = m_servers.find(origin);
    return found == m_servers.end() ? -1 : found->second.limit;
}

int CServerRoom::Open(const std::string& origin) const
{
    const auto found = m_servers.find(origin);
    return found == m_servers.end() ? 0 : found->second.open;
}
