/*
 * Runs one record's HTTP GET transfers. Start asks m_record for a URL and connects under the
 * shared network lock. The connection's callbacks then carry the session through header, body and
 * completion. Each body is buffered whole in m_body, up to a bound set by the transfer kind, and
 * handed to m_record->Receive. Until the record's stage ends, the session starts again with the
 * next URL; at the stage end it reports OnSessionDone. Every failure goes through Fail, which
 * drops the connection and reports OnSessionError with a code.
 */
#include "engine/CDownloadSession.h"

#include "engine/IProgressFile.h"
#include "netlib/core/cpCAutoLock.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/cpClock.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/layers/ConnectionOpener.h"
#include "netlib/layers/HttpConnection.h"
#include "netlib/layers/vqIHttpClientExLayer.h"
#include "netlib/runtime/vqIQoSContext.h"

#include <cstring>
#include <new>

namespace {
constexpr int kHttpOk = 200;
} // namespace

CDownloadSession::CDownloadSession(IDownloadSessionEventListener* listener, cpCMutex* networkLock)
    : m_listener(listener)
{
    // The shared mutex is held in m_networkLock and is taken only around Connect.
    m_networkLock.Assign(networkLock);
}

CDownloadSession::~CDownloadSession()
{
    // Releasing the connection here keeps its callbacks from reaching a destroyed session.
    Disconnect();
}

void CDownloadSession::Start()
{
    // With no record, or later with an empty URL, Start returns without marking the session busy
    // and without calling the listener.
    if (!m_record) return;
    std::string url;
    m_record->GetTransferUrl(url);
    if (url.empty()) return;
    m_url = url;
    m_busy = true;
    // The record classifies the URL. The kind picks the body bound and decides whether begin and
    // progress events are sent.
    m_kind = m_record->Classify(m_url.c_str());
    bool connecting;
    {
        cpCAutoLock lock(m_networkLock.As<cpCMutex>());
        connecting = Connect();
    }
    // Fail runs after the lock is released, so OnSessionError is called without the network lock
    // held.
    if (!connecting) Fail(SESSION_ERROR_UNREACHABLE, "the address cannot be used");
}

bool CDownloadSession::Connect()
{
    // Any earlier connection is dropped and the counters are reset, so a session reused for the
    // next URL starts from zero.
    Disconnect();
    m_body.reset();
    m_received = 0;
    m_contentLength = 0;
    ConnectionOptions options;
    options.connectTimeoutSeconds = kConnectTimeoutSeconds;
    options.idleSeconds = kIdleSeconds;
    options.listener = this;
    // The start time lets OnConnectTimeout tell an early refusal from a full time-out.
    cpGetTimeOfDay(&m_connectStart);
    if (!OpenHttpConnection(options, m_url.c_str(), m_connection)) return false;
    // The request is sent as soon as the connection opens; the answer arrives through the
    // callbacks below.
    HttpLayerOf(m_connection)->SendGetRequest();
    return true;
}

void CDownloadSession::Disconnect()
{
    ReleaseHttpConnection(m_connection);
}

void CDownloadSession::Fail(int code, const std::string& cause)
{
    m_failure = cause;
    // m_busy is cleared before the listener is told, so the listener already sees an idle session.
    m_busy = false;
    Disconnect();
    if (m_listener) m_listener->OnSessionError(this, code);
}

void CDownloadSession::OnConnected(int32_t)
{
    m_contentLength = 0;
    if (m_listener) m_listener->OnSessionConnected(this);
}

void CDownloadSession::OnResponseHeader(int32_t)
{
    vqIHttpClientExLayer* layer = HttpLayerOf(m_connection);
    int32_t status = 0;
    int64_t length = 0;
    layer->GetStatusCode(&status);
    layer->GetContentLength(&length);
    const int64_t bound = m_kind == IProgressFile::kTransferDescription ? kMaxDescriptionBytes
                          : m_kind == IProgressFile::kTransferDigestList ? kMaxDigestListBytes
                                                                          : kMaxBodyBytes;
    // The checks run in order: status, then a missing or zero length, then the bound. A body is
    // therefore allocated only when its exact size is known and allowed.
    if (status != kHttpOk) return Fail(SESSION_ERROR_BAD_ANSWER, StatusText(layer));
    if (length <= 0) return Fail(SESSION_ERROR_BAD_ANSWER, "an answer without a positive Content-Length");
    if (length > bound)
        return Fail(SESSION_ERROR_BAD_ANSWER,
                    "an answer of " + std::to_string(length) + " bytes, above " + std::to_string(bound));
    // nothrow turns a failed allocation into a session error instead of an exception.
    m_body.reset(new (std::nothrow) unsigned char[static_cast<size_t>(length)]);
    if (!m_body) return Fail(SESSION_ERROR_BAD_ANSWER, "no memory for " + std::to_string(length) + " bytes");
    m_contentLength = length;
    m_received = 0;
    // Begin is reported only for file data; descriptions and digest lists stay silent.
    if (m_kind == IProgressFile::kTransferFileData && m_listener) m_listener->OnSessionBegin(this, m_url.c_str(), length);
}

int32_t CDownloadSession::OnReceiveData(int32_t, const unsigned char* data, int32_t length)
{
    // Data arriving with no buffer, e.g. after a rejected header, is ignored, and 0 is returned.
    if (!m_body || length <= 0) return 0;
    // The layer offers nothing past Content-Length; the bound is kept anyway.
    const int64_t room = m_contentLength - m_received;
    const int64_t stored = length < room ? length : room;
    memcpy(m_body.get() + m_received, data, static_cast<size_t>(stored));
    m_received += stored;
    if (m_kind == IProgressFile::kTransferFileData && m_listener) m_listener->OnSessionProgress(this, m_url.c_str(), m_received);
    return length;
}

void CDownloadSession::OnReceiveComplete(int32_t)
{
    SessionResult result;
    result.url = m_url;
    result.kind = m_kind;
    if (m_record) {
        // The 64-bit count is passed as its low 32 bits and its high part: 5 GiB (0x140000000)
        // goes as low 0x40000000 and high 1. Receive may change result.kind.
        result.code = m_record->Receive(m_url.c_str(), m_body.get(), static_cast<uint32_t>(m_received),
                                        static_cast<int32_t>(m_received >> 32), &result.kind);
    }
    Disconnect();
    // The record kept what it needs; a finished session holds no body.
    m_body.reset();
    // Before the stage end, the same session is restarted on the record's next URL, so
    // OnSessionDone comes only once per stage.
    if (m_record && !m_record->IsStageEnd()) return Start();
    if (m_listener) m_listener->OnSessionDone(this, result);
}


void CDownloadSession::OnClosed(int32_t)
{
    // A completed transfer has let go of its connection before any close:
    // this one ended before its answer or before its whole body.
    const std::string tls = TlsFailureText(m_connection);
    // The first match is used: the TLS failure text, then a byte count once a header gave the
    // length, then a close before the header.
    Fail(SESSION_ERROR_CLOSED, !tls.empty()              ? tls
                               : m_contentLength > 0 ? "the connection closed after " + std::to_string(m_received) +
                                                           " of " + std::to_string(m_contentLength) + " bytes"
                                                     : "the connection closed before the answer's header");
}

void CDownloadSession::OnConnectTimeout(int32_t)
{
    // The connect timer ends an attempt only after the whole time-out; an
    // end well before it is the network's answer that nobody is there (a
    // refused connect), which the update treats as an unreachable server.
    const bool answered = cpGetElapsedMs(m_connectStart) < kConnectTimeoutSeconds * 1000 / 2;
    // Half the time-out is the dividing line: a time-out of N s sets it at N*500 ms. An end before
    // that counts as unreachable; a later one counts as a connect time-out.
    Fail(answered ? SESSION_ERROR_UNREACHABLE : SESSION_ERROR_CONNECT_TIMEOUT,
         ConnectFailureText(m_connection, kConnectTimeoutSeconds));
}

void CDownloadSession::OnRecvTimeout(int32_t)
{
    // An idle connection ends the transfer with a receive time-out. The message reports the idle
    // limit in seconds.
    Fail(SESSION_ERROR_RECEIVE_TIMEOUT, "no data for " + std::to_string(kIdleSeconds) + " s");
}

void CDownloadSession::OnHostUnreach(int32_t)
{
    // No route is treated like a refused connect: SESSION_ERROR_UNREACHABLE.
    Fail(SESSION_ERROR_UNREACHABLE, "no route to the host");
}
