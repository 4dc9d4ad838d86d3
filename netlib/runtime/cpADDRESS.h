#pragma once
// An endpoint as the runtime passes it around: IPv4 (ip) or IPv6 (ip6, when
// v6). Both addresses are in network byte order, the port in host byte order.
// An address without a port (a resolver's answer) has port 0.

#include <cstdint>
#include <cstring>
#include <string>

struct cpADDRESS {
    uint32_t ip;   // IPv4, exactly as the resolver answers it; 0 for IPv6
    uint16_t port; // host byte order
    bool v6 = false;
    uint8_t ip6[16] = {};
};

// The same host address (the port is not compared).
inline bool cpSameHost(const cpADDRESS& a, const cpADDRESS& b)
{
    return a.v6 == b.v6 && (a.v6 ? std::memcmp(a.ip6, b.ip6, sizeof a.ip6) == 0 : a.ip == b.ip);
}

// The unspecified address (0.0.0.0 or ::), which a connection never uses.
inline bool cpIsUnspecified(const cpADDRESS& address)
{
    static constexpr uint8_t kZero[16] = {};
    return address.v6 ? std::memcmp(address.ip6, kZero, sizeof kZero) == 0 : address.ip == 0;
}

// The host address as text: dotted IPv4 or RFC 5952 IPv6, no brackets.
std::string cpAddressText(const cpADDRESS& address);
