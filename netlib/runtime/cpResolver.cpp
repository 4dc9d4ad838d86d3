/*
 * Resolves host names through a resolver function held in an atomic pointer, which is the system
 * resolver unless a test swaps in another. cpResolveHostAll rejects empty names and empty answers,
 * then reorders the answer so the two address families alternate and every port is 0.
 * cpResolveHost takes the first address of that order.
 */
#include "netlib/runtime/cpResolver.h"

#include "platform/Sockets.h"

#include <atomic>
#include <cstring>

namespace {

bool SystemResolve(const char* name, std::vector<cpADDRESS>* addresses)
{
    std::vector<SOCKADDR_IP> answer;
    if (!SockResolveHost(name, &answer)) return false;
    addresses->clear();
    for (const SOCKADDR_IP& found : answer) {
        cpADDRESS address{found.ip, 0};
        address.v6 = found.v6;
        memcpy(address.ip6, found.ip6, sizeof address.ip6);
        addresses->push_back(address);
    }
    return true;
}

std::atomic<cpResolverFn> g_resolver{&SystemResolve};

std::vector<cpADDRESS> Interleave(const std::vector<cpADDRESS>& answer)
{
    std::vector<cpADDRESS> first, second;
    for (const cpADDRESS& address : answer) {
        cpADDRESS portless = address;
        portless.port = 0;
        (address.v6 == answer.front().v6 ? first : second).push_back(portless);
    }
    std::vector<cpADDRESS> ordered;
    for (size_t i = 0; i < first.size() || i < second.size(); ++i) {
        if (i < first.size()) ordered.push_back(first[i]);
        if (i < second.size()) ordered.push_back(second[i]);
    }
    return ordered;
}

} // namespace

void cpSetResolverForTesting(cpResolverFn resolver)
{
    // Passing null stores the system resolver again, so the pointer is never null.
    g_resolver.store(resolver ? resolver : &SystemResolve);
}

vqRESULT cpResolveHostAll(const char* name, std::vector<cpADDRESS>* addresses)
{
    if (!name || !*name || !addresses) return VQ_E_PLATFORM;
    std::vector<cpADDRESS> answer;
    // A resolver that reports success with no addresses still fails, so front() below always has
    // an element.
    if (!g_resolver.load()(name, &answer) || answer.empty()) return VQ_E_PLATFORM;
    *addresses = Interleave(answer);
    return VQ_OK_PLATFORM;
}

vqRESULT cpResolveHost(const char* name, cpADDRESS* address)
{
    std::vector<cpADDRESS> answer;
    vqRESULT result = cpResolveHostAll(name, &answer);
    if (VQ_FAILED(result)) return result;
    if (address) *address = answer.front();
    return VQ_OK_PLATFORM;
}
