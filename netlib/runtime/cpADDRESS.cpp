/*
 * Formats only the host address, never the port, with inet_ntop for the family that v6 selects; an
 * empty string when the conversion fails.
 */
#include "netlib/runtime/cpADDRESS.h"

#include <arpa/inet.h>

std::string cpAddressText(const cpADDRESS& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const bool written = address.v6 ? inet_ntop(AF_INET6, address.ip6, text, sizeof text) != nullptr
                                    : inet_ntop(AF_INET, &address.ip, text, sizeof text) != nullptr;
    return written ? std::string(text) : std::string();
}
