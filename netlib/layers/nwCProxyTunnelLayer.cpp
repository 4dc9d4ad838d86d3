/*
 * Passes bytes between the layers above and the connection below, either straight through
 * (Forward) or, in tunnel mode, after a CONNECT exchange with the proxy. In tunnel mode, Tunnel
 * builds the request text. OnConnected sends it and holds the upper layers back, and SendDown
 * queues their data while m_open is false. Receive routes incoming bytes to ReceiveAnswer until
 * m_open is set. ReceiveAnswer waits for the end of the answer header and accepts only a 2xx
 * status, then flushes the queue in order and notifies the layers above. A refusal or an early
 * close becomes text in m_failure through Refuse, and GetFailureText reads it back.
 */
#include "netlib/layers/nwCProxyTunnelLayer.h"

#include "netlib/core/vqCKeepAlive.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/runtime/vqIQoSContext.h"

namespace {

// The status line's code and reason, control bytes replaced, cut at 80.
std::string StatusOf(const std::string& header, int* code)
{
    // For "HTTP/1.1 407 Proxy Authentication Required\r\n..." the status is "407 Proxy
    // Authentication Required" and the code is 407; a first line without a space gives an empty
    // status and code 0.
    const size_t end = header.find_first_of("\r\n");
    const std::string line = header.substr(0, end);
    const size_t blank = line.find(' ');
    std::string status = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    for (char& ch : status)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    if (status.size() > 80) status.resize(80);
    *code = 0;
    // The code stays 0 unless the line starts with "HTTP/" and the status starts with three
    // digits, the first of them non-zero, so "HTTP/1.1 099" or "ICY 200" give 0.
    if (line.rfind("HTTP/", 0) == 0 && status.size() >= 3 && status[0] >= '1' && status[0] <= '9' &&
        status[1] >= '0' && status[1] <= '9' && status[2] >= '0' && status[2] <= '9')
        *code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    return status;
}

} // namespace

nwCProxyTunnelLayer::nwCProxyTunnelLayer()
{
    // Registers ReceiveThunk with this layer as user data, so raw incoming bytes reach Receive.
    m_dispatcher.AddRawHandler(&nwCProxyTunnelLayer::ReceiveThunk, this);
}

vqRESULT nwCProxyTunnelLayer::AddRef()
{
    ++m_refCount;
    return VQ_OK;
}

vqRESULT nwCProxyTunnelLayer::Release()
{
    // The count starts at 0, so the layer deletes itself when its last reference is released.
    if (--m_refCount == 0) delete this;
    return VQ_OK;
}

vqRESULT nwCProxyTunnelLayer::QueryInterface(uint32_t interfaceId, void** out)
{
    if (interfaceId != IID_nwIQoSNetStack || !out) return VQ_E_NETWORK;
    *out = static_cast<nwIQoSNetStack*>(this);
    return VQ_OK_NETWORK;
}

vqRESULT nwCProxyTunnelLayer::Forward(const char* proxyName)
{
    if (!proxyName || !*proxyName) return VQ_E_NETWORK;
    m_proxyName = proxyName;
    // With m_open already true, SendDown and Receive pass bytes straight through from the start.
    m_tunnel = false;
    m_open = true;
    return VQ_OK_NETWORK;
}

vqRESULT nwCProxyTunnelLayer::Tunnel(const char* proxyName, const char* authority, const char* proxyAuthorization)
{
    if (!proxyName || !*proxyName || !authority || !*authority) return VQ_E_NETWORK;
    m_proxyName = proxyName;
    m_tunnel = true;
    // While m_open is false, sent data is queued and received bytes are parsed as the proxy's
    // answer.
    m_open = false;
    // For authority "example.com:443" the request starts "CONNECT example.com:443
    // HTTP/1.1\r\nHost: example.com:443\r\n"; the final "\r\n" added below ends the header.
    m_request = std::string("CONNECT ") + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (proxyAuthorization && *proxyAuthorization)
        m_request += std::string("Proxy-Authorization: ") + proxyAuthorization + "\r\n";
    m_request += "\r\n";
    return VQ_OK_NETWORK;
}

vqRESULT nwCProxyTunnelLayer::GetProxyName(vqCString* name)
{
    if (!name || m_proxyName.empty()) return VQ_E_NETWORK;
    *name = m_proxyName.c_str();
    return VQ_OK_NETWORK;
}

vqRESULT nwCProxyTunnelLayer::GetFailureText(vqCString* text)
{
    if (!text || m_failure.empty()) return VQ_E_NETWORK;
    *text = m_failure.c_str();
    return VQ_OK_NETWORK;
}

vqRESULT nwCProxyTunnelLayer::SendDown(const vqBUFFER& buffer)
{
    if (m_open) return SendToLower(buffer);
    const auto* bytes = static_cast<const unsigned char*>(buffer.data);
    // The bytes are copied into their own block, to be sent in arrival order once the proxy
    // agrees.
    m_waiting.emplace_back(bytes, bytes + buffer.length);
    return VQ_OK_NETWORK;
}

bool nwCProxyTunnelLayer::OnConnected()
{
    if (!m_tunnel) return true;
    // Lets OnClosed tell a close after the CONNECT was sent apart from one before the TCP
    // connection came up.
    m_connected = true;
    SendToLower(vqBUFFER{m_request.data(), static_cast<uint32_t>(m_request.size())});
    return false;
}

void nwCProxyTunnelLayer::OnClosed()
{
    // A failure text that is already set, such as a 407 answer, is kept rather than overwritten by
    // the close.
    if (m_tunnel && m_connected && !m_open && m_failure.empty())
        Refuse(m_answer.empty() ? "closed the connection before answering CONNECT"
                                : "closed the connection in the middle of its answer to CONNECT");
    m_waiting.clear();
}

int32_t nwCProxyTunnelLayer::ReceiveThunk(const unsigned char* bytes, uint32_t length, void* userData)
{
    return static_cast<nwCProxyTunnelLayer*>(userData)->Receive(bytes, length);
}

int32_t nwCProxyTunnelLayer::Receive(const unsigned char* bytes, uint32_t length)
{
    if (m_open) return DeliverUp(bytes, length);
    return ReceiveAnswer(bytes, length);
}

void nwCProxyTunnelLayer::Refuse(const std::string& why)
{
    m_failure = "proxy " + m_proxyName + " " + why;
}

int32_t nwCProxyTunnelLayer::ReceiveAnswer(const unsigned char* bytes, uint32_t length)
{
    // The same bytes come again, followed by new ones, until consumed.
    m_answer.assign(reinterpret_cast<const char*>(bytes), length);
    const size_t end = m_answer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Only a buffer of more than 16384 bytes without a blank line is refused; up to that, the
        // layer waits.
        if (m_answer.size() > kMaxAnswerHeader) {
            Refuse("answered CONNECT with a header longer than " + std::to_string(kMaxAnswerHeader) + " bytes");
            return -1;
        }
        return 0;
    }
    int code = 0;
    const std::string status = StatusOf(m_answer, &code);
    // 1xx, 3xx, 4xx and 5xx answers all refuse, giving for example "proxy P answered CONNECT with
    // HTTP 407 ...".
    if (code < 200 || code > 299) {
        Refuse(code == 0 ? "gave no HTTP answer to CONNECT" : "answered CONNECT with HTTP " + status);
        return -1;
    }
    m_open = true;
    // Counts the header plus its 4-byte "\r\n\r\n"; bytes after it are left unconsumed.
    const auto consumed = static_cast<int32_t>(end + 4);
    vqCKeepAlive<nwCProxyTunnelLayer> keep(this);
    while (!m_waiting.empty()) {
        // Blocks leave the queue in the order SendDown queued them.
        const std::vector<unsigned char> block = std::move(m_waiting.front());
        m_waiting.pop_front();
        SendToLower(vqBUFFER{block.data(), static_cast<uint32_t>(block.size())});
    }
    NotifyUpperConnected();
    return consumed;
}
