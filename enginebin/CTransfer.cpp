#include "enginebin/CTransfer.h"

#include "enginebin/CCertificateNameCheck.h"
#include "enginebin/CurlApi.h"
#include "netlib/http/HttpTransferRules.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A range is split only far ahead of what its connection holds unwritten.
static_assert(static_cast<int64_t>(CTransfer::kWriteBlock) < CFileSchedule::kMinSplit);
// libcurl's receive buffer: small for short transfers, which come and go
// by the hundred, and four times larger for long ranges, where it saves
// receive calls and loop rounds.
constexpr long kReceiveBuffer = 64 * 1024;
constexpr long kLongReceiveBuffer = 256 * 1024;
constexpr long kMaxRedirects = 8;

std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}

} // namespace

CTransfer::CTransfer(ITransferListener* listener, const std::string& url, long stallSeconds)
    : easy(Curl().easy_init()), m_listener(listener)
{
    Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    // A connection that stays below the floor is as good as dead: a trickle
    // holds a job as long as silence does.
    Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kFloorBytesPerSecond);
    Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    Curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    Curl().easy_setopt(easy, CURLOPT_USERAGENT, "ZDRDownloadV32/" ZDR_ENGINE_VERSION);
    // libcurl does not read these itself; OpenSSL's tools do, and so do we.
    if (const char* file = getenv("SSL_CERT_FILE")) Curl().easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* dir = getenv("SSL_CERT_DIR")) Curl().easy_setopt(easy, CURLOPT_CAPATH, dir);
    CCertificateNameCheck::Apply(easy);
    Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CTransfer::OnHeader);
    Curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CTransfer::OnBody);
    Curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    Curl().easy_setopt(easy, CURLOPT_PRIVATE, this);
    // Probes and short transfers to an HTTPS server still being connected to
    // wait to learn whether it multiplexes (HTTP/2, told by the handshake):
    // hundreds of them then share one TLS handshake instead of opening dozens
    // at once (200 files of 1 MiB: 0.25 s against 0.34 s). Not over plain
    // HTTP, where libcurl would only learn it from an answer, so a second
    // transfer would wait for the first to be answered.
    if (strncasecmp(url.c_str(), "https://", 8) == 0) Curl().easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
}

CTransfer::~CTransfer()
{
    Curl().easy_cleanup(easy);
    Curl().slist_free_all(m_headers);
}

void CTransfer::AskRange(const std::string& range, const std::string& ifRange)
{
    Curl().easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    if (!ifRange.empty()) m_headers = Curl().slist_append(nullptr, ("If-Range: " + ifRange).c_str());
    if (m_headers) Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
}

void CTransfer::TakeLongRange()
{
    Curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kLongReceiveBuffer);
    // A long range is one of a file's parallel connections: it gets a TCP
    // connection of its own (HTTP/1.1), not a stream beside the others on one
    // (one window, one server worker; 256 MiB over HTTPS took 0.34 s as
    // HTTP/2 streams against 0.30 s on connections of their own).
    Curl().easy_setopt(easy, CURLOPT_PIPEWAIT, 0L);
    Curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

size_t CTransfer::OnHeader(char* data, size_t size, size_t count, void* user)
{
    const size_t length = size * count;
    static_cast<CTransfer*>(user)->ReadHeader(std::string(data, length));
    return length;
}

void CTransfer::ReadHeader(const std::string& line)
{
    if (line.rfind("HTTP/", 0) == 0) {
        const size_t space = line.find(' ');
        // A new answer (after a redirect): forget what the last one said.
        status = space == std::string::npos ? 0 : strtol(line.c_str() + space + 1, nullptr, 10);
        contentLength = -1;
        rangeStart = rangeLast = rangeTotal = -1;
        etag.clear();
        lastModified.clear();
        retryAfter = -1;
        badResponse = false;
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string value = Trim(line.substr(colon + 1));
    const std::string name = line.substr(0, colon);
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        // A length that is no number, too large, or said twice with two
        // values leaves the body's end unknown: the answer is not used (a
        // probe learns nothing from it, a transfer is retried).
        int64_t length = -1;
        if (!ParseContentLength(value, &length) || (contentLength >= 0 && length != contentLength)) badResponse = true;
        else contentLength = length;
    } else if (strcasecmp(name.c_str(), "ETag") == 0) {
        etag = value;
    } else if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
        lastModified = value;
    } else if (strcasecmp(name.c_str(), "Retry-After") == 0) {
        retryAfter = ParseRetryAfter(value);
    } else if (strcasecmp(name.c_str(), "Content-Range") == 0) {
        int64_t first = -1, last = -1, total = -1;
        // The "*/total" form names no bytes: it is no answer to a range.
        if (ParseContentRange(value.c_str(), &first, &last, &total) && first >= 0) {
            rangeStart = first;
            rangeLast = last;
            rangeTotal = total;
        }
    }
}

size_t CTransfer::OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<CTransfer*>(user);
    if (transfer->cancelled) return 0;
    return transfer->m_listener->OnBody(transfer, data, size * count);
}

size_t CTransfer::Store(int fd, CFileSchedule::Span& span, const char* data, size_t length)
{
    const int64_t room = span.end - pos;
    size_t take = length;
    if (static_cast<int64_t>(take) > room) take = static_cast<size_t>(std::max<int64_t>(room, 0));
    if (!m_block) m_block = std::make_unique_for_overwrite<unsigned char[]>(kWriteBlock);
    for (size_t copied = 0; copied < take;) {
        // The first block of a range ends at the next block boundary.
        const int64_t blockStart = pos - static_cast<int64_t>(m_fill);
        const size_t limit = kWriteBlock - static_cast<size_t>(blockStart % static_cast<int64_t>(kWriteBlock));
        const size_t n = std::min(take - copied, limit - m_fill);
        memcpy(m_block.get() + m_fill, data + copied, n);
        m_fill += n;
        pos += static_cast<int64_t>(n);
        copied += n;
        if (m_fill == limit && !WriteOut(fd, span)) return 0;
    }
    if (take < length && status == 200) {
        // A whole-file answer longer than the file (a body that ends only
        // at the close, or in its last chunk): not the file.
        overrun = true;
        return 0;
    }
    if (take < length || pos >= span.end) {
        // The range ends here (another connection took the rest).
        reachedEnd = true;
        if (!WriteOut(fd, span)) return 0;
        return take < length ? 0 : length;
    }
    return length;
}

bool CTransfer::WriteOut(int fd, CFileSchedule::Span& span)
{
    if (m_fill == 0) return writeErrno == 0;
    const int64_t at = pos - static_cast<int64_t>(m_fill);
    size_t written = 0;
    while (written < m_fill) {
        const ssize_t n = pwrite(fd, m_block.get() + written, m_fill - written, at + static_cast<int64_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeErrno = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // Only bytes on disk count as done: the control file never claims more.
    span.done += static_cast<int64_t>(written);
    pos = at + static_cast<int64_t>(written);
    m_fill = 0;
    return writeErrno == 0;
}
