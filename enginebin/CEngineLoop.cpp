#include "enginebin/CEngineLoop.h"

#include "enginebin/CurlApi.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace {

// Our own descriptors are registered by number; libcurl's carry this tag.
constexpr uint64_t kCurlSocket = uint64_t(1) << 32;
constexpr int kMaxEvents = 64;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

CEngineLoop::CEngineLoop(long maxConnections)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_multi = Curl().multi_init();
    Curl().multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CEngineLoop::OnSocket);
    Curl().multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    Curl().multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CEngineLoop::OnTimer);
    Curl().multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // Size probes are not counted by the engine's schedule; libcurl queues what is over.
    Curl().multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxConnections);
    // Idle connections are kept for the next transfers. libcurl's own limit
    // is four per handle still added, so as a job's last transfers (or its
    // size probes) end one by one, it would close connections the next ones
    // could have used.
    Curl().multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, maxConnections);
    // Each transfer is its own easy handle, and libcurl keeps TLS sessions
    // and name answers per handle: shared, a new connection to a server
    // already met resumes its TLS session (one round trip and the
    // certificate work less) and asks no resolver again. One thread: no locks.
    m_share = Curl().share_init();
    if (m_share) {
        Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

CEngineLoop::~CEngineLoop()
{
    Curl().multi_cleanup(m_multi);
    if (m_share) Curl().share_cleanup(m_share);
    if (m_epoll >= 0) close(m_epoll);
}

bool CEngineLoop::Watch(int fd, bool in, bool out)
{
    epoll_event event{};
    event.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
    event.data.u64 = static_cast<uint32_t>(fd);
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    return errno == ENOENT && epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void CEngineLoop::Unwatch(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void CEngineLoop::Add(CURL* easy)
{
    if (m_share) Curl().easy_setopt(easy, CURLOPT_SHARE, m_share);
    Curl().multi_add_handle(m_multi, easy);
}

void CEngineLoop::Remove(CURL* easy)
{
    Curl().multi_remove_handle(m_multi, easy);
    // The share outlives no handle that still points at it.
    if (m_share) Curl().easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

int CEngineLoop::OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*)
{
    auto* loop = static_cast<CEngineLoop*>(user);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->m_epoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.u64 = kCurlSocket | static_cast<uint32_t>(socket);
    if (epoll_ctl(loop->m_epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
        epoll_ctl(loop->m_epoll, EPOLL_CTL_ADD, socket, &event);
    return 0;
}

int CEngineLoop::OnTimer(CURLM*, long timeoutMs, void* user)
{
    auto* loop = static_cast<CEngineLoop*>(user);
    loop->m_curlDue = timeoutMs < 0 ? -1 : Now() + static_cast<double>(timeoutMs) / 1000;
    return 0;
}

void CEngineLoop::Wait(int timeoutMs, const std::function<void(int fd, uint32_t events)>& onReady)
{
    int timeout = timeoutMs;
    if (m_curlDue >= 0)
        timeout = static_cast<int>(std::clamp<double>(std::ceil((m_curlDue - Now()) * 1000), 0, timeout));
    epoll_event events[kMaxEvents];
    const int ready = epoll_wait(m_epoll, events, kMaxEvents, timeout);
    int running = 0;
    for (int i = 0; i < ready; ++i) {
        const uint64_t tag = events[i].data.u64;
        const int fd = static_cast<int>(static_cast<uint32_t>(tag));
        const uint32_t what = events[i].events;
        if (!(tag & kCurlSocket)) {
            onReady(fd, what);
            continue;
        }
        const int mask = ((what & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((what & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                         ((what & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
        Curl().multi_socket_action(m_multi, fd, mask, &running);
    }
}

void CEngineLoop::TakeDone(const std::function<void(CURL* easy, CURLcode result)>& onDone)
{
    int running = 0;
    if (m_curlDue >= 0 && Now() >= m_curlDue) {
        // libcurl may set the next time from inside the call.
        m_curlDue = -1;
        Curl().multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int queued = 0;
    while (CURLMsg* message = Curl().multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        onDone(message->easy_handle, message->data.result);
    }
}
