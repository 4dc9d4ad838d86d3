#pragma once
// Host name resolution for the runtime: IPv4 and IPv6, in the order a
// connection should try them. The resolver is replaceable so that tests
// never touch the network.
//
// Contract:
// - Both functions block while the name is resolved and answer 0x40200000,
//   or 0x80200000 when the name (null or empty included) does not resolve to
//   any address.
// - The answer keeps the resolver's order within each family and alternates
//   the families, starting with the family of the resolver's first address
//   (RFC 8305, section 4), so that a host whose first family does not work
//   reaches the other at the second try. Ports are 0.

#include "netlib/core/vqResult.h"
#include "netlib/runtime/cpADDRESS.h"

#include <vector>

// Fills addresses (ports 0) and answers true, or answers false.
typedef bool (*cpResolverFn)(const char* name, std::vector<cpADDRESS>* addresses);
// Null restores the system resolver.
void cpSetResolverForTesting(cpResolverFn resolver);

// The first address of the answer.
vqRESULT cpResolveHost(const char* name, cpADDRESS* address);
// Every address of the answer, in the order above.
vqRESULT cpResolveHostAll(const char* name, std::vector<cpADDRESS>* addresses);
