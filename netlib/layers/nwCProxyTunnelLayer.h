#pragma once
// The proxy layer (class id 0x2018): the bottom layer of a connection that
// goes through an HTTP proxy, either passing plain HTTP through to it or
// opening a CONNECT tunnel for the TLS (or other) layers above; see
// vqIProxyTunnelLayer.h for the contract towards its owner.
//
// Contract towards the context (see nwIQoSNetStack.h): in tunnel mode
// OnConnected sends the CONNECT request and answers false, so the layers
// above do not hear of the connection before the proxy agreed; the proxy's
// 2xx then reaches them through the context (NotifyUpperConnected). The
// proxy's answer header is consumed here; every byte after it goes up.

#include "netlib/layers/vqIProxyTunnelLayer.h"
#include "netlib/runtime/nwCApplicationStack.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class nwCProxyTunnelLayer : public nwCApplicationStack, public vqIProxyTunnelLayer {
public:
    // A proxy's answer to CONNECT longer than this is no answer.
    static constexpr size_t kMaxAnswerHeader = 16 * 1024;

    nwCProxyTunnelLayer();
    ~nwCProxyTunnelLayer() override = default;
    nwCProxyTunnelLayer(const nwCProxyTunnelLayer&) = delete;
    nwCProxyTunnelLayer& operator=(const nwCProxyTunnelLayer&) = delete;

    vqRESULT AddRef() override;
    vqRESULT Release() override;
    // Answers IID_nwIQoSNetStack with the stack face; VQ_E_NETWORK otherwise.
    vqRESULT QueryInterface(uint32_t interfaceId, void** out) override;

    // vqIProxyTunnelLayer
    vqRESULT Forward(const char* proxyName) override;
    vqRESULT Tunnel(const char* proxyName, const char* authority, const char* proxyAuthorization) override;
    vqRESULT GetProxyName(vqCString* name) override;
    vqRESULT GetFailureText(vqCString* text) override;

    vqRESULT SendDown(const vqBUFFER& buffer) override;
    bool OnConnected() override;
    void OnClosed() override;

private:
    static int32_t ReceiveThunk(const unsigned char* bytes, uint32_t length, void* userData);
    int32_t Receive(const unsigned char* bytes, uint32_t length);
    int32_t ReceiveAnswer(const unsigned char* bytes, uint32_t length);
    // Records why the proxy refused; the answer -1 to the context closes.
    void Refuse(const std::string& why);

    int32_t m_refCount = 0;
    std::string m_proxyName;
    bool m_tunnel = false;
    bool m_connected = false; // the TCP connection to the proxy came up
    std::string m_request; // the CONNECT request
    bool m_open = false;   // bytes pass through
    std::string m_answer;  // the proxy's answer so far
    std::string m_failure;
    std::deque<std::vector<unsigned char>> m_waiting;
};
