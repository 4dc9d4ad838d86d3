#pragma once
// The public face of the proxy layer (class id 0x2018). The layer sits at the
// bottom of a connection context that connects to a proxy instead of the
// origin. Its owner configures it once, before the context connects, and may
// ask afterwards which proxy it names and why the proxy refused.
//
// Contract:
// - Forward(proxy): the requests above go to the proxy as they are (plain
//   HTTP in absolute form); the layer only passes bytes through.
// - Tunnel(proxy, authority, proxyAuthorization): once the TCP connection is
//   up the layer asks the proxy for "CONNECT authority" (with the given
//   Proxy-Authorization value unless empty) and holds the layers above back
//   until a 2xx answer: then they hear OnConnected and bytes pass through
//   both ways. Anything else, or a close before the answer, fails the
//   connection: the context closes and GetFailureText says what the proxy
//   answered. What the layers above send before then waits, in order.
// - Neither call may come after the context has connected.
// Credentials never appear in what GetProxyName or GetFailureText give.

#include "netlib/core/vqCString.h"
#include "netlib/core/vqIUnknown.h"

class vqIProxyTunnelLayer : public vqIUnknown {
public:
    virtual vqRESULT Forward(const char* proxyName) = 0;
    virtual vqRESULT Tunnel(const char* proxyName, const char* authority, const char* proxyAuthorization) = 0;
    // "host:port" of the proxy as given to Forward or Tunnel.
    virtual vqRESULT GetProxyName(vqCString* name) = 0;
    // "proxy P answered CONNECT with HTTP 407 Proxy Authentication Required"
    // or "proxy P closed the connection before answering CONNECT"; fails
    // while the proxy has not refused.
    virtual vqRESULT GetFailureText(vqCString* text) = 0;
};
