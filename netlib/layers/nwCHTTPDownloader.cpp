/*
 * Downloads whole resources into memory, keeping one record per running download under a positive
 * key that doubles as the listener cookie on its connection. Download and Start create a record
 * and open a connection. The HTTP layer's callbacks look the record up by cookie, size a buffer
 * from the response header, fill it and hand it to the sink on completion. Finish is the single
 * way out: it removes the record, detaches and closes its connection, and then reports. Redirects
 * and unreachable retries finish the record silently and start a fresh one that carries the counts
 * forward.
 */
#include "netlib/layers/nwCHTTPDownloader.h"

#include "netlib/core/vqCKeepAlive.h"
#include "netlib/core/cpCAutoLock.h"
#include "netlib/core/vqCGarbageCollector.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/http/CodePageConversion.h"
#include "netlib/http/RedirectTarget.h"
#include "netlib/layers/ConnectionOpener.h"
#include "netlib/layers/vqIHttpClientExLayer.h"
#include "netlib/runtime/cpCQoS.h"
#include "netlib/runtime/vqIQoSContext.h"

#include <cstring>
#include <vector>

namespace {

// Gives the QoS manager's lock object as a mutex, or nullptr when there is no manager.
cpCMutex* NetworkLock()
{
    // The manager keeps its own reference on the lock.
    cpCQoS* manager = cpCQoS::Get();
    return manager ? manager->LockObject().As<cpCMutex>() : nullptr;
}


vqIHttpClientExLayer* HttpLayer(const vqSmartPtr& connection)
{
    auto* context = connection.As<vqIQoSContext>();
    // The context's top layer is taken to be the HTTP client layer; the result is nullptr when the
    // pointer holds no QoS context.
    return context ? static_cast<vqIHttpClientExLayer*>(context->GetTopLayer()) : nullptr;
}

} // namespace

// A sink may release the downloader from inside a report: every entry point
// that can report holds a vqCKeepAlive.

nwCHTTPDownloader::~nwCHTTPDownloader()
{
    // Each remaining record is finished from the back with no report, which closes its connection.
    cpCAutoLock lock(NetworkLock());
    m_sink = nullptr;
    while (!m_records.empty()) Finish(m_records.back().get(), Report::None);
}

vqRESULT nwCHTTPDownloader::SetSink(nwIHTTPDownloadSink* sink)
{
    cpCAutoLock lock(NetworkLock());
    m_sink = sink;
    return VQ_OK_NETWORK;
}

vqRESULT nwCHTTPDownloader::Download(int32_t id, const char* url, int32_t value)
{
    cpCAutoLock lock(NetworkLock());
    // Start can report a failure to the sink, and the sink may release this downloader from inside
    // that report.
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    // A null URL becomes an empty one, so it takes the same failure path as any other URL that
    // cannot be connected or sent.
    Start(id, url ? url : "", value, 0, 0);
    return VQ_OK_NETWORK;
}

vqRESULT nwCHTTPDownloader::Cancel(int32_t id)
{
    cpCAutoLock lock(NetworkLock());
    // Matches are gathered first because Finish erases from m_records, which would break this
    // loop. Every record with the id is cancelled, newest first.
    std::vector<Record*> cancelled;
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if ((*it)->id == id) cancelled.push_back(it->get());
    for (Record* record : cancelled) Finish(record, Report::None);
    return VQ_OK_NETWORK;
}

vqRESULT nwCHTTPDownloader::CancelAll()
{
    cpCAutoLock lock(NetworkLock());
    while (!m_records.empty()) Finish(m_records.back().get(), Report::None);
    return VQ_OK_NETWORK;
}

void nwCHTTPDownloader::Start(int32_t id, const std::string& url, int32_t value, int32_t attempts, int32_t redirects)
{
    auto record = std::make_unique<Record>();
    record->key = m_nextKey++;
    // Restarts the counter at 1 so that keys stay positive.
    if (m_nextKey <= 0) m_nextKey = 1;
    record->id = id;
    record->value = value;
    record->attempts = attempts;
    record->redirects = redirects;
    record->url = url;
    // The key and the raw pointer are taken before the unique_ptr is moved into the list.
    const int32_t key = record->key;
    Record* started = record.get();
    m_records.push_back(std::move(record));
    ConnectionOptions options;
    options.idleSeconds = kIdleLimitSeconds;
    options.listener = this;
    // Callbacks carry this cookie back, and Find uses it to locate the record.
    options.cookie = key;
    const bool connected = OpenHttpConnection(options, url.c_str(), started->connection);
    // The connect may have failed at once and ended the record already.
    Record* still = Find(key);
    if (!still) return;
    // This reference keeps the context alive through the send even if the
    // record is finished from inside it.
    const vqSmartPtr connection = still->connection;
    vqIHttpClientExLayer* layer = connected ? HttpLayer(connection) : nullptr;
    // A download that cannot even start (a URL of another scheme, a host
    // that does not resolve) would otherwise never be reported.
    if (!layer || VQ_FAILED(layer->SendGetRequest())) {
        if (Record* again = Find(key)) Finish(again, Report::Failed);
    }
}

// Does a linear search over the running records. It returns nullptr once a record has been
// finished.
nwCHTTPDownloader::Record* nwCHTTPDownloader::Find(int32_t key)
{
    for (const std::unique_ptr<Record>& record : m_records)
        if (record->key == key) return record.get();
    return nullptr;
}

void nwCHTTPDownloader::Finish(Record* record, Report report)
{
    // These are copied before the erase destroys the record. The connection copy keeps the context
    // alive through Close.
    const int32_t id = record->id;
    const int32_t value = record->value;
    vqSmartPtr connection = record->connection;
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if (it->get() != record) continue;
        m_records.erase(it);
        break;
    }
    if (auto* context = connection.As<vqIQoSContext>()) {
        // The listener is detached before Close, so events raised by the close do not reach a
        // record that is already gone.
        if (vqIHttpClientExLayer* layer = HttpLayer(connection)) layer->SetEventListener(nullptr, 0);
        context->Close();
        // Its layers may be on the call stack right now.
        vqCGarbageCollector::Instance()->Add(connection);
    }
    // The report comes last, after the record is gone, so the sink may start or cancel downloads
    // from inside it.
    if (!m_sink) return;
    if (report == Report::Failed) m_sink->OnDownloadFailed(id, value);
    else if (report == Report::Unreachable) m_sink->OnDownloadUnreachable(id, value);
}

void nwCHTTPDownloader::OnResponseHeader(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    Record* record = Find(cookie);
    if (!record) return;
    vqIHttpClientExLayer* layer = HttpLayer(record->connection);
    int32_t status = 0;
    layer->GetStatusCode(&status);
    if (status == 200 || status == 206) {
        int64_t length = 0;
        layer->GetContentLength(&length);
        // The whole body is held in memory: a length beyond the limit is
        // refused before anything is allocated.
        if (length <= 0 || length > kMaxBodySize) {
            Finish(record, Report::Failed);
            return;
        }
        if (!record->buffer) {
            // The buffer is zero-filled and allocated once per record. Its size fits an int32
            // because it is at most kMaxBodySize.
            record->buffer.reset(new unsigned char[static_cast<size_t>(length)]());
            record->size = static_cast<int32_t>(length);
        }
        return;
    }
    // Only 302 and 303 are followed; any other status, such as 301, reaches the Failed report at
    // the end.
    if (status == 302 || status == 303) {
        const std::string target = [&] {
            vqCString location;
            vqCString converted;
            if (VQ_FAILED(layer->GetResponseHeader("Location:", &location))) return std::string();
            Utf8ToAnsi(location.GetString(), converted);
            // The UTF-8 Location is converted and resolved against the record's current URL.
            return RedirectTarget(record->url, converted.GetString());
        }();
        const int32_t id = record->id;
        const int32_t value = record->value;
        const int32_t redirects = record->redirects + 1;
        // A record that has already redirected 10 times gets 11 here and fails. The attempt count
        // restarts at 0 for the new URL.
        if (target.empty() || redirects > kMaxRedirects) {
            Finish(record, Report::Failed);
            return;
        }
        Finish(record, Report::None);
        Start(id, target, value, 0, redirects);
        return;
    }
    Finish(record, Report::Failed);
}

int32_t nwCHTTPDownloader::OnReceiveData(int32_t cookie, const unsigned char* data, int32_t length)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    Record* record = Find(cookie);
    // An unknown cookie still consumes all the bytes, so the layer does not offer them again.
    if (!record) return length;
    if (!record->buffer) {
        Finish(record, Report::Failed);
        return length;
    }
    int32_t room = record->size - record->filled;
    // Bytes past the buffer are dropped, but the full length is returned. For example, with size
    // 100, filled 90 and length 30, it stores 10 and returns 30.
    const int32_t stored = length < room ? length : room;
    if (stored > 0) {
        memcpy(record->buffer.get() + record->filled, data, static_cast<size_t>(stored));
        record->filled += stored;
    }
    return length;
}

void nwCHTTPDownloader::OnReceiveComplete(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    Record* record = Find(cookie);
    if (!record) return;
    if (!record->buffer) {
        Finish(record, Report::Failed);
        return;
    }
    const int32_t id = record->id;
    const int32_t value = record->value;
    const int32_t size = record->size;
    // The body is moved out before Finish destroys the record. It is freed when this method
    // returns, so a sink that wants the bytes must copy them.
    std::unique_ptr<unsigned char[]> body = std::move(record->buffer);
    Finish(record, Report::None);
    if (m_sink) m_sink->OnDownloaded(id, value, body.get(), size);
}

void nwCHTTPDownloader::OnClosed(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    // After a successful completion the record is already gone, so a later close reports nothing.
    if (Record* record = Find(cookie)) Finish(record, Report::Failed);
}

void nwCHTTPDownloader::OnConnectTimeout(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    if (Record* record = Find(cookie)) Finish(record, Report::Failed);
}

void nwCHTTPDownloader::OnRecvTimeout(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    if (Record* record = Find(cookie)) Finish(record, Report::Failed);
}

void nwCHTTPDownloader::OnHostUnreach(int32_t cookie)
{
    vqCKeepAlive<nwCHTTPDownloader> keep(this);
    Record* record = Find(cookie);
    if (!record) return;
    const int32_t id = record->id;
    const int32_t value = record->value;
    // Attempts go 1, 2, 3: the first two unreachable results restart the connect, and the third
    // reports Unreachable, for three connects in all.
    const int32_t attempts = record->attempts + 1;
    const int32_t redirects = record->redirects;
    // The URL is copied because Finish destroys the record.
    const std::string url = record->url;
    if (attempts < kMaxUnreachable) {
        Finish(record, Report::None);
        Start(id, url, value, attempts, redirects);
    } else {
        Finish(record, Report::Unreachable);
    }
}
