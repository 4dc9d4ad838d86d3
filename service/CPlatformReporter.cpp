/*
 * Queues usage reports, each a 4-byte entry count followed by fixed-size entries, and delivers
 * them to an agent whose address comes from ZDR_AGENT_HOST or the build default, through a CONNECT
 * tunnel when the proxy rules pick one. Enqueue stores a report and opens a connection.
 * OnAgentConnected sends the queue, moving each report to m_sent. Every OnAgentReply retires the
 * oldest sent report, and the connection is closed once nothing is left. Drop, reached on close or
 * destruction, puts unanswered reports back at the front of the queue.
 */
#include "service/CPlatformReporter.h"

#include "netlib/core/vqCGarbageCollector.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/http/ProxyRules.h"
#include "netlib/http/UrlCredentials.h"
#include "netlib/layers/ConnectionOpener.h"
#include "netlib/layers/vqIAgentLayer.h"
#include "netlib/layers/vqIProxyTunnelLayer.h"
#include "netlib/runtime/cpADDRESS.h"
#include "netlib/runtime/cpCAddressCache.h"
#include "netlib/runtime/vqIQoSContext.h"
#include "engine/ActivityLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#ifndef ZDR_AGENT_HOST_DEFAULT
#error "ZDR_AGENT_HOST_DEFAULT comes from the build's ZDR_AGENT_HOST setting"
#endif

namespace {
constexpr int32_t kConnectTimeoutSeconds = 5;
constexpr int32_t kIdleSeconds = 5;
} // namespace

CPlatformReporter::CPlatformReporter() = default;

CPlatformReporter::~CPlatformReporter()
{
    // Drop runs first so that sent but unanswered reports rejoin m_queue and are logged below.
    Drop();
    // What could not go is at least kept where someone can find it.
    for (const std::vector<unsigned char>& report : m_queue) {
        int32_t count = 0;
        memcpy(&count, report.data(), 4);
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char* entry = report.data() + 4 + size_t(i) * kAgentEntrySize;
            int64_t bytes = 0;
            memcpy(&bytes, entry + kEntryBytesOffset, sizeof bytes);
            // The precisions bound the reads, since a full-length id or URL field has no
            // terminating zero.
            LogPrintf("[MeshpullLib] Report Lost : %.32s %.255s %lld", reinterpret_cast<const char*>(entry),
                      reinterpret_cast<const char*>(entry + kEntryUrlOffset), static_cast<long long>(bytes));
        }
    }
}

void CPlatformReporter::Flush()
{
    // Only starts a connection; the queued reports go out once OnAgentConnected fires.
    if (!m_queue.empty() && !m_connection.Get()) Connect();
}

void CPlatformReporter::AgentEndpoint(std::string* host, int32_t* port)
{
    const char* configured = getenv("ZDR_AGENT_HOST");
    // An empty variable counts as unset.
    std::string value = configured && configured[0] ? configured : ZDR_AGENT_HOST_DEFAULT;
    *port = kAgentPort;
    // An IPv6 address is written in brackets when a port follows ("[::1]:8899")
    // and may stand bare without one ("::1").
    const size_t bracket = value.find(']');
    const bool bracketed = value[0] == '[' && bracket != std::string::npos;
    // Unbracketed, a colon starts a port only when it is the sole one: "host:80" gives port 80,
    // while "::1" has two colons and is kept whole as the host.
    const size_t colon = bracketed ? value.find(':', bracket)
                                   : (value.find(':') == value.rfind(':') ? value.find(':') : std::string::npos);
    if (colon != std::string::npos) {
        const int parsed = atoi(value.c_str() + colon + 1);
        // An unusable port such as "host:0" keeps kAgentPort, but the ":0" is still cut from the
        // host.
        if (parsed > 0 && parsed <= 65535) *port = parsed;
        value.resize(colon);
    }
    // "[::1]:8899" becomes "[::1]" after the resize above, then "::1" here.
    if (bracketed) value = value.substr(1, bracket - 1);
    *host = value;
}

void CPlatformReporter::AppendEntry(std::vector<unsigned char>* entries, const char* serviceId, const std::string& url,
                                    int64_t bytes)
{
    // Zero-filled, so a short id or URL is zero-padded and a longer URL is cut at kEntryUrlLength.
    unsigned char entry[kAgentEntrySize] = {};
    memcpy(entry, serviceId, strnlen(serviceId, kEntryIdLength));
    memcpy(entry + kEntryUrlOffset, url.data(), std::min(url.size(), kEntryUrlLength));
    memcpy(entry + kEntryBytesOffset, &bytes, sizeof bytes);
    entry[kEntryFlagOffset] = 1;
    entries->insert(entries->end(), entry, entry + kAgentEntrySize);
}

bool CPlatformReporter::ReportsOff()
{
    const char* off = getenv("ZDR_NO_REPORT");
    // Any non-empty value other than "0" turns reports off.
    return off && off[0] && strcmp(off, "0") != 0;
}

void CPlatformReporter::Enqueue(int32_t count, const unsigned char* entries)
{
    // A count of zero is accepted and queues a report that holds only its count.
    if (count < 0 || (count > 0 && !entries)) return;
    if (ReportsOff()) {
        LogPrintf("[MeshpullLib] Report off (ZDR_NO_REPORT): %d entries not sent", count);
        return;
    }
    std::vector<unsigned char> report(4 + size_t(count) * kAgentEntrySize);
    memcpy(report.data(), &count, 4);
    if (count > 0) memcpy(report.data() + 4, entries, size_t(count) * kAgentEntrySize);
    m_queue.push_back(std::move(report));
    // The oldest report is dropped so that at most kMaxQueued wait.
    if (m_queue.size() > kMaxQueued) {
        m_queue.pop_front();
        LogWrite("[MeshpullLib] CPlatformReporter queue full, oldest report dropped");
    }
    // Connect returns false both when a connection already exists and when it could not be opened;
    // SendAll then sends only if a layer is present.
    if (!Connect()) SendAll();
}

bool CPlatformReporter::Connect()
{
    if (m_connection.Get()) return false;
    std::string host;
    int32_t port = 0;
    AgentEndpoint(&host, &port);
    // The reports are no HTTP: through a proxy they go in a CONNECT tunnel,
    // to the proxy http_proxy names, unless no_proxy names the agent host.
    const std::optional<ProxyChoice> proxy =
        ProxyFor(ProxyEnvironment::FromProcess(), false, host, static_cast<uint16_t>(port));
    cpADDRESS address{0, 0};
    const std::string& peer = proxy ? proxy->host : host;
    // With a proxy, the proxy's host and port are resolved, not the agent's.
    if (!cpCAddressCache::Instance().GetAddress(peer.c_str(), proxy ? proxy->port : port, &address)) return false;
    ConnectionOptions options;
    options.connectTimeoutSeconds = kConnectTimeoutSeconds;
    options.idleSeconds = kIdleSeconds;
    options.layerClass = CLSID_nwCAgentLayer;
    vqSmartPtr connection;
    if (!OpenConnection(options, connection)) {
        DiscardConnection(connection);
        return false;
    }
    auto* context = connection.As<vqIQoSContext>();
    if (proxy) {
        vqIUnknown* found = nullptr;
        if (VQ_FAILED(context->AddLayer(CLSID_nwCProxyTunnelLayer, true)) ||
            VQ_FAILED(context->FindLayer(CLSID_nwCProxyTunnelLayer, &found)) || !found) {
            DiscardConnection(connection);
            return false;
        }
        // An IPv6 agent host is bracketed so its colons are not read as the port separator in the
        // CONNECT authority.
        const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
        const std::string authority = shown + ":" + std::to_string(port);
        const std::string authorization =
            proxy->credentials.empty() ? std::string() : BasicAuthorization(proxy->credentials);
        static_cast<vqIProxyTunnelLayer*>(found)->Tunnel(proxy->Name().c_str(), authority.c_str(),
                                                         authorization.c_str());
    }
    context->SetHostName(peer.c_str());
    context->SetAddress(address);
    m_connection = connection;
    // The listener is set before Connect so that no event from the connection is missed.
    Layer()->SetEventListener(this, 0);
    context->Connect(address);
    return true;
}

void CPlatformReporter::SendAll()
{
    // Without a connection the reports wait for the next one.
    vqIAgentLayer* layer = Layer();
    if (!layer) return;
    while (!m_queue.empty()) {
        std::vector<unsigned char> report = std::move(m_queue.front());
        m_queue.pop_front();
        int32_t count;
        memcpy(&count, report.data(), 4);
        layer->SendReport(vqAGENTREPORT{count, report.data() + 4});
        // Kept until the agent replies, so Drop can queue it again.
        m_sent.push_back(std::move(report));
    }
}

vqIQoSContext* CPlatformReporter::Context() const
{
    return m_connection.As<vqIQoSContext>();
}

vqIAgentLayer* CPlatformReporter::Layer() const
{
    vqIQoSContext* context = Context();
    return context ? static_cast<vqIAgentLayer*>(context->GetTopLayer()) : nullptr;
}

void CPlatformReporter::Drop()
{
    if (!m_connection.Get()) return;
    vqSmartPtr connection = m_connection;
    // Cleared before closing, so events raised by Close find no connection and nothing is sent on
    // it.
    m_connection.Assign(nullptr);
    // Unanswered reports go out again with the next connection.
    while (!m_sent.empty()) {
        // Taking from the back and pushing to the front keeps the sent order: [a,b,c] returns as
        // a, b, c ahead of the waiting reports.
        m_queue.push_front(std::move(m_sent.back()));
        m_sent.pop_back();
    }
    if (vqIQoSContext* context = connection.As<vqIQoSContext>()) {
        // Unregistering first stops callbacks into this object once it gives up the connection.
        if (auto* layer = static_cast<vqIAgentLayer*>(context->GetTopLayer())) layer->SetEventListener(nullptr, 0);
        context->Close();
    }
    vqCGarbageCollector::Instance()->Add(connection);
}

void CPlatformReporter::OnAgentConnected(int32_t)
{
    if (Context()) Context()->MarkAddressGood();
    SendAll();
}

void CPlatformReporter::OnAgentReply(int32_t, uint8_t)
{
    // Replies are matched to sent reports in order, one reply per report.
    if (!m_sent.empty()) m_sent.pop_front();
    // The close brings OnAgentClosed, which calls Drop.
    if (m_queue.empty() && m_sent.empty() && Context()) Context()->Close();
}

void CPlatformReporter::OnAgentClosed(int32_t)
{
    Drop();
}

void CPlatformReporter::OnAgentConnectTimeout(int32_t)
{
    // Closing leads to OnAgentClosed and Drop; the reports stay queued for the next Flush or
    // Enqueue.
    if (Context()) Context()->Close();
}

void CPlatformReporter::OnAgentRecvTimeout(int32_t)
{
    if (Context()) Context()->Close();
}
