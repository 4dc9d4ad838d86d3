/*
 * Keeps one entry per "host:port" key in a map guarded by a single mutex. GetAddress creates and
 * resolves an entry on first use, then answers the first good address. Otherwise it re-resolves at
 * most once per kResolveAgainSeconds and answers the front of the list. Resolve rebuilds the list
 * as good addresses, then new ones from the answer, then recent failures. MarkFailed and MarkGood
 * go through Move, which sends an address to the end of its list with the new mark.
 */
#include "netlib/runtime/cpCAddressCache.h"

#include "netlib/core/cpClock.h"
#include "netlib/runtime/cpResolver.h"

#include <algorithm>
#include <cstdio>

namespace {

// Compares host addresses only, so an entry with another port still counts as held.
bool Holds(const std::vector<cpHostAddress>& group, const cpADDRESS& address)
{
    return std::any_of(group.begin(), group.end(),
                       [&address](const cpHostAddress& a) { return cpSameHost(a.address, address); });
}

cpADDRESS WithPort(const cpADDRESS& address, int32_t port)
{
    cpADDRESS out = address;
    out.port = static_cast<uint16_t>(port);
    return out;
}

} // namespace

cpCAddressCache& cpCAddressCache::Instance()
{
    static cpCAddressCache cache;
    return cache;
}

// Host "example.com" with port 443 gives "example.com:443"; 16 bytes fit the colon, any int32 and
// the terminator.
std::string cpCAddressCache::Key(const char* host, int32_t port)
{
    char portText[16];
    std::snprintf(portText, sizeof portText, ":%d", port);
    return std::string(host) + portText;
}

void cpCAddressCache::Resolve(cpHostEntry& entry)
{
    uint32_t now;
    cpGetTime(&now);
    std::vector<cpHostAddress> good, recentlyFailed, fresh;
    for (const cpHostAddress& address : entry.addresses) {
        if (address.good) good.push_back(address);
        else if (address.failedAt != 0 && now - address.failedAt <= kKeepFailedSeconds) recentlyFailed.push_back(address);
    }
    std::vector<cpADDRESS> answer;
    if (VQ_SUCCEEDED(cpResolveHostAll(entry.host.c_str(), &answer))) {
        for (const cpADDRESS& address : answer)
            if (!Holds(good, address) && !Holds(recentlyFailed, address) && !Holds(fresh, address))
                fresh.push_back({address, 0, 0});
    }
    // Also after a failed resolution, so that a name that does not resolve
    // is not looked up again on every call.
    entry.lastResolved = now;
    entry.addresses = std::move(good);
    entry.addresses.insert(entry.addresses.end(), fresh.begin(), fresh.end());
    entry.addresses.insert(entry.addresses.end(), recentlyFailed.begin(), recentlyFailed.end());
}

bool cpCAddressCache::GetAddress(const char* host, int32_t port, cpADDRESS* address)
{
    // Cleared first, so every false answer leaves the unspecified address with port 0.
    if (address) *address = cpADDRESS{0, 0};
    if (!host || !*host) return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::string key = Key(host, port);
    auto it = m_entries.find(key);
    // The first lookup of a key resolves while holding the lock, so other callers wait for it.
    if (it == m_entries.end()) {
        cpHostEntry created;
        created.host = host;
        created.port = port;
        it = m_entries.emplace(key, std::move(created)).first;
        Resolve(it->second);
    }
    cpHostEntry& entry = it->second;
    for (const cpHostAddress& known : entry.addresses) {
        // Scans the whole list, because Move can put a good address behind others.
        if (!known.good) continue;
        if (address) *address = WithPort(known.address, port);
        return true;
    }
    uint32_t now;
    cpGetTime(&now);
    // With lastResolved at 100, a call at 103 answers the front without resolving, and a call at
    // 105 resolves again.
    if (now - entry.lastResolved >= kResolveAgainSeconds) Resolve(entry);
    if (entry.addresses.empty()) return false;
    // When no fresh address remains, the front can be one that failed recently.
    if (address) *address = WithPort(entry.addresses.front().address, port);
    return true;
}

void cpCAddressCache::Move(const char* host, int32_t port, const cpADDRESS& address, bool good)
{
    if (!host) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(Key(host, port));
    if (it == m_entries.end()) return;
    auto& addresses = it->second.addresses;
    auto found = std::find_if(addresses.begin(), addresses.end(),
                              [&address](const cpHostAddress& a) { return cpSameHost(a.address, address); });
    if (found == addresses.end()) return;
    // Copied before erase, since erase invalidates found.
    cpHostAddress moved = *found;
    addresses.erase(found);
    moved.good = good ? 1 : 0;
    if (good) {
        moved.failedAt = 0;
    } else {
        // The 30-second window for keeping a failed address counts from this moment.
        cpGetTime(&moved.failedAt);
    }
    addresses.push_back(moved);
}

void cpCAddressCache::MarkFailed(const char* host, int32_t port, const cpADDRESS& address)
{
    Move(host, port, address, false);
}

void cpCAddressCache::MarkGood(const char* host, int32_t port, const cpADDRESS& address)
{
    Move(host, port, address, true);
}

std::vector<cpHostAddress> cpCAddressCache::Addresses(const char* host, int32_t port)
{
    if (!host) return {};
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(Key(host, port));
    // Answers a copy, so the caller can read it after the lock is released.
    return it == m_entries.end() ? std::vector<cpHostAddress>{} : it->second.addresses;
}
