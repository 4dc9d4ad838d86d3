/*
 * Finds a file's size before download by sending a GET to each of its alternative URLs in turn and
 * reading only the response header. Begin resets the state and calls Probe, which spends up to
 * kAttemptsPerUrl attempts on each alternative, moves on when they are used up and fails after the
 * last one. Each connection callback records a reason and a cause, drops the connection and calls
 * Probe again. A 200 with a usable length that fits the folder's free space stores the size and
 * calls OnSizeKnown; every other end goes through Fail to OnSizeFailed. The listener must be set
 * before Begin, since neither outcome checks it.
 */
#include "service/CPlatformFileSizeCheckSession.h"

#include "netlib/core/vqCGarbageCollector.h"
#include "netlib/layers/ConnectionOpener.h"
#include "netlib/layers/HttpConnection.h"
#include "netlib/layers/nwCHttpClientExLayer.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/layers/vqIHttpClientExLayer.h"
#include "netlib/runtime/cpCQoSContextAction.h"
#include "netlib/runtime/vqIQoSContext.h"
#include "platform/FileSystem.h"
#include "engine/ActivityLog.h"
#include "netlib/http/HttpTransferRules.h"

#include <atomic>

namespace {

int64_t VolumeFreeSpace(const std::string& folder)
{
    return FreeDiskSpace(folder);
}

// Kept atomic so a test can swap the source while a check reads it.
std::atomic<FreeSpaceFn> g_freeSpace{&VolumeFreeSpace};
} // namespace

void CPlatformFileSizeCheckSession::SetFreeSpaceSourceForTesting(FreeSpaceFn source)
{
    // A null source restores the volume query.
    g_freeSpace.store(source ? source : &VolumeFreeSpace);
}

CPlatformFileSizeCheckSession::CPlatformFileSizeCheckSession() = default;

CPlatformFileSizeCheckSession::~CPlatformFileSizeCheckSession()
{
    DropConnection();
}

void CPlatformFileSizeCheckSession::SetListener(IPlatformFileSizeCheckSessionEventListener* listener, void* context)
{
    m_listener = listener;
    m_context = context;
}

void CPlatformFileSizeCheckSession::Begin(CJobFile* file)
{
    m_file = file;
    m_alternatives = SplitAlternatives(file->url);
    m_alternativeIndex = 0;
    // A URL with no alternatives leaves the current URL empty.
    m_currentUrl = m_alternatives.empty() ? std::string() : m_alternatives[0];
    m_redirectUrl.clear();
    m_attempts = 0;
    m_redirects = 0;
    Probe();
}

void CPlatformFileSizeCheckSession::Probe()
{
    // Each pass is one attempt; a connect that fails at once brings no event,
    // so the next attempt follows here.
    for (;;) {
        // Once the current URL's attempts are used up, the next alternative starts fresh; after
        // the last one, the check fails.
        if (m_attempts >= kAttemptsPerUrl) {
            if (m_alternativeIndex + 1 >= m_alternatives.size()) {
                Fail(DL_NOTICE_DOWNLOAD_FAILED);
                return;
            }
            ++m_alternativeIndex;
            m_currentUrl = m_alternatives[m_alternativeIndex];
            m_redirectUrl.clear();
            m_attempts = 0;
            m_redirects = 0;
        }
        // An open connection means a callback will follow, so the loop stops; a failed connect
        // loops to try again.
        if (m_connection.Get() || Connect()) return;
    }
}

bool CPlatformFileSizeCheckSession::Connect()
{
    // Counted before connecting, so a connect that fails at once still uses up an attempt.
    ++m_attempts;
    ConnectionOptions options;
    options.connectTimeoutSeconds = kTimeoutSeconds;
    options.idleSeconds = kTimeoutSeconds;
    options.receiveRound = kHeaderOnlyReceiveRound;
    options.listener = this;
    // A redirect target is asked instead of the alternative until the alternative changes.
    const std::string& target = m_redirectUrl.empty() ? m_currentUrl : m_redirectUrl;
    if (!OpenHttpConnection(options, target.c_str(), m_connection)) {
        m_reason = "NoConnection";
        const std::string why = nwCHttpClientExLayer::WhyUnusable(target.c_str());
        m_cause = why.empty() ? "the connection could not be started" : why;
        DropConnection();
        return false;
    }
    Layer()->SendGetRequest();
    return true;
}

void CPlatformFileSizeCheckSession::DropConnection()
{
    ReleaseHttpConnection(m_connection);
}

vqIHttpClientExLayer* CPlatformFileSizeCheckSession::Layer() const
{
    return HttpLayerOf(m_connection);
}

void CPlatformFileSizeCheckSession::Fail(int code)
{
    // The URL asked last, and why it gave no size.
    const std::string text = (m_redirectUrl.empty() ? m_currentUrl : m_redirectUrl) + ": " + m_cause;
    LogPrintf("[MeshpullLib] FileSize Check Failed(%d) reason:%s url:%s", code, m_reason.c_str(), text.c_str());
    m_listener->OnSizeFailed(m_context, code, text.c_str());
}


void CPlatformFileSizeCheckSession::OnResponseHeader(int32_t)
{
    vqIHttpClientExLayer* layer = Layer();
    int32_t status = 0;
    int64_t length = 0;
    layer->GetStatusCode(&status);
    const bool lengthUsable = VQ_SUCCEEDED(layer->GetContentLength(&length));
    // Read while the layer still exists; DropConnection follows.
    const std::string next = RedirectTargetOf(layer, m_redirectUrl.empty() ? m_currentUrl : m_redirectUrl);
    const std::string statusText = StatusText(layer);
    // The header is all a probe needs; the body is never read.
    DropConnection();
    if (status == 200 && !lengthUsable) {
        // Two lengths, or one that is no number: this server cannot size it.
        m_reason = "BadLength";
        m_cause = statusText + " with an unusable Content-Length";
        // Using up the attempts sends Probe on to the next alternative.
        m_attempts = kAttemptsPerUrl;
        Probe();
        return;
    }
    if (status == 200) {
        int64_t free = g_freeSpace.load()(m_file->folder);
        // A negative free-space figure counts as 0, so any positive length then fails for lack of
        // room.
        if (free < 0) free = 0;
        // The length must be strictly below the free space: length 100 with 100 bytes free gives
        // reason NoRoom but code DL_NOTICE_DOWNLOAD_FAILED, since 100 is not more than 100.
        if (length > 0 && length < free) {
            m_file->size = length;
            m_listener->OnSizeKnown(m_context);
            return;
        }
        m_reason = length > 0 ? "NoRoom" : "NoLength";
        m_cause = length > 0 ? std::to_string(length) + " bytes, with " + std::to_string(free) + " bytes free in the folder"
                             : statusText + " without a Content-Length";
        Fail(length > 0 && length > free ? DL_NOTICE_DISK_FULL : DL_NOTICE_DOWNLOAD_FAILED);
        return;
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        // The redirect count rises only when a target exists, because the && stops evaluation
        // early.
        if (!next.empty() && ++m_redirects <= kMaxRedirects) {
            // Following a redirect is no failed attempt.
            m_redirectUrl = next;
            // Connect increments the attempts again, so a redirect costs no attempt overall.
            --m_attempts;
        } else {
            m_reason = next.empty() ? "NoLocation" : "TooManyRedirects";
            m_cause = next.empty() ? statusText + " without a usable Location"
                                   : "more than " + std::to_string(kMaxRedirects) + " redirects";
            m_attempts = kAttemptsPerUrl;
        }
    } else {
        m_reason = "ResCode:" + std::to_string(status);
        m_cause = statusText;
        // Not found, refused, failing: another try would answer the same;
        // the next alternative may have the file.
        m_attempts = kAttemptsPerUrl;
    }
    Probe();
}

int32_t CPlatformFileSizeCheckSession::OnReceiveData(int32_t, const unsigned char*, int32_t length)
{
    // Body bytes are not used; the whole length is reported as consumed.
    DropConnection();
    return length;
}

void CPlatformFileSizeCheckSession::OnReceiveComplete(int32_t) {}


void CPlatformFileSizeCheckSession::OnClosed(int32_t)
{
    // The layer has let go of this session already.
    vqSmartPtr connection = m_connection;
    m_connection.Assign(nullptr);
    vqCGarbageCollector::Instance()->Add(connection);
    m_reason = "Closed";
    const std::string tls = TlsFailureText(connection);
    m_cause = tls.empty() ? "the connection closed before the answer's header" : tls;
    Probe();
}

void CPlatformFileSizeCheckSession::OnConnectTimeout(int32_t)
{
    m_reason = "ConnectTimeout";
    // Read before the connection is dropped.
    m_cause = ConnectFailureText(m_connection, kTimeoutSeconds);
    DropConnection();
    Probe();
}

void CPlatformFileSizeCheckSession::OnRecvTimeout(int32_t)
{
    m_reason = "RecvTimeout";
    m_cause = "no answer for " + std::to_string(kTimeoutSeconds) + " s";
    DropConnection();
    Probe();
}

