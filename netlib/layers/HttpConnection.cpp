/*
 * Helpers that act on a session's connection, a smart pointer to a vqIQoSContext whose layers are
 * reached through it. The top layer is taken as the HTTP client layer, and the proxy tunnel and
 * TLS layers are looked up by class id. From those layers the helpers release the connection, read
 * redirect targets and body framing from answer headers, and phrase connect, TLS, proxy and status
 * failures as message causes.
 */
#include "netlib/layers/HttpConnection.h"

#include "netlib/core/vqCGarbageCollector.h"
#include "netlib/http/CodePageConversion.h"
#include "netlib/http/RedirectTarget.h"
#include "netlib/Lib_SSL/vqISecureSocketClientLayer.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/layers/vqIHttpClientExLayer.h"
#include "netlib/layers/vqIProxyTunnelLayer.h"
#include "netlib/runtime/nwIQoSNetStack.h"
#include "netlib/runtime/vqIQoSContext.h"

#include <strings.h>

void ReleaseHttpConnection(vqSmartPtr& connection, bool markAddressFailed)
{
    if (!connection.Get()) return;
    // The copy holds the reference through Close and the hand-over, while the caller's pointer is
    // already empty when they run.
    vqSmartPtr released = connection;
    connection.Assign(nullptr);
    auto* context = released.As<vqIQoSContext>();
    if (markAddressFailed) context->MarkAddressFailed();
    if (vqIHttpClientExLayer* layer = HttpLayerOf(released)) layer->SetEventListener(nullptr, 0);
    context->Close();
    vqCGarbageCollector::Instance()->Add(released);
}

vqIHttpClientExLayer* HttpLayerOf(const vqSmartPtr& connection)
{
    auto* context = connection.As<vqIQoSContext>();
    // Nothing checks that the top layer is an HTTP client layer; the result is null only when the
    // pointer holds no context.
    return context ? static_cast<vqIHttpClientExLayer*>(context->GetTopLayer()) : nullptr;
}

std::string RedirectTargetOf(vqIHttpClientExLayer* layer, const std::string& currentUrl)
{
    vqCString location;
    vqCString converted;
    if (!layer || VQ_FAILED(layer->GetResponseHeader("Location:", &location))) return std::string();
    Utf8ToAnsi(location.GetString(), converted);
    return RedirectTarget(currentUrl, converted.GetString());
}

BodyCoding BodyCodingOf(vqIHttpClientExLayer* layer)
{
    vqCString coding;
    if (!layer || VQ_FAILED(layer->GetResponseHeader("Transfer-Encoding:", &coding))) return BodyCoding::kIdentity;
    std::string value = coding.GetString();
    // The value is trimmed of blanks and compared whole, ignoring case: " Chunked " reads as
    // kChunked, "gzip, chunked" as kOther, and a missing header as kIdentity.
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    return strcasecmp(value.c_str(), "chunked") == 0 ? BodyCoding::kChunked : BodyCoding::kOther;
}

namespace {

vqIProxyTunnelLayer* ProxyLayerOf(vqIQoSContext* context)
{
    vqIUnknown* found = nullptr;
    if (!context || VQ_FAILED(context->FindLayer(CLSID_nwCProxyTunnelLayer, &found)) || !found) return nullptr;
    return static_cast<vqIProxyTunnelLayer*>(found);
}

} // namespace

std::string ProxyNameOf(const vqSmartPtr& connection)
{
    vqIProxyTunnelLayer* proxy = ProxyLayerOf(connection.As<vqIQoSContext>());
    vqCString name;
    if (!proxy || VQ_FAILED(proxy->GetProxyName(&name))) return std::string();
    return name.GetString();
}

std::string ConnectFailureText(const vqSmartPtr& connection, int32_t timeoutSeconds)
{
    // Without a context or a reported cause, the failure stays not-failed and the timeout text
    // results; for example, 30 through proxy "p:3128" gives "proxy p:3128: no connection within 30
    // s".
    int32_t failure = QOS_CONNECT_NOT_FAILED;
    if (auto* context = connection.As<vqIQoSContext>()) context->GetConnectFailure(&failure);
    const std::string proxy = ProxyNameOf(connection);
    const std::string prefix = proxy.empty() ? std::string() : "proxy " + proxy + ": ";
    if (failure == QOS_CONNECT_REFUSED) return prefix + "connection refused";
    if (failure == QOS_CONNECT_UNREACHABLE) return prefix + "no route to the host";
    return prefix + "no connection within " + std::to_string(timeoutSeconds) + " s";
}

std::string TlsFailureText(const vqSmartPtr& connection)
{
    auto* context = connection.As<vqIQoSContext>();
    // A proxy that refused the tunnel is why TLS never started.
    if (vqIProxyTunnelLayer* proxy = ProxyLayerOf(context)) {
        vqCString refusal;
        if (VQ_SUCCEEDED(proxy->GetFailureText(&refusal))) return refusal.GetString();
    }
    vqIUnknown* found = nullptr;
    if (!context || VQ_FAILED(context->FindLayer(CLSID_nwCSecureSocketClientLayer, &found)) || !found)
        return std::string();
    vqCString text;
    if (VQ_FAILED(static_cast<vqISecureSocketClientLayer*>(found)->GetFailureText(&text))) return std::string();
    return text.GetString();
}

std::string StatusText(vqIHttpClientExLayer* layer)
{
    vqCString header;
    if (!layer || VQ_FAILED(layer->GetResponseHeaderText(&header))) return "no HTTP answer";
    const std::string text = header.GetString();
    const size_t blank = text.find(' ');
    const size_t end = text.find_first_of("\r\n");
    // "HTTP/1.1 404 Not Found\r\n" has its first blank at 8 and its line end at 22, giving "404
    // Not Found"; a first line without a blank gives an empty status and so "HTTP ".
    std::string status = blank < end ? text.substr(blank + 1, end - blank - 1) : std::string();
    for (char& ch : status)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    // A status line is short; a longer one is cut rather than carried on.
    if (status.size() > 80) status.resize(80);
    // A plain request through a proxy may have been answered by the proxy
    // itself (407, 403, 502): the cause names it.
    std::string proxy;
    // The proxy name is looked up only when the layer is also an nwIQoSNetStack with a context;
    // otherwise no proxy suffix is added.
    if (auto* stack = dynamic_cast<nwIQoSNetStack*>(layer); stack && stack->Context()) {
        vqIProxyTunnelLayer* found = ProxyLayerOf(stack->Context());
        vqCString name;
        if (found && VQ_SUCCEEDED(found->GetProxyName(&name))) proxy = name.GetString();
    }
    return "HTTP " + status + (proxy.empty() ? std::string() : " (through proxy " + proxy + ")");
}
