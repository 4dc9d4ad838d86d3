#pragma once
// The engine's one event loop: an epoll set for the engine's own
// descriptors (listening socket, signal fd, clients, helper threads' wake-up
// fds) and for libcurl's sockets, driven through libcurl's multi socket
// interface (curl_multi_socket_action). Only the glue between the two lives
// here; what the engine does with its descriptors and transfers does not.
//
// Contract:
// - One thread: every call comes from the engine's loop.
// - Wait blocks until a descriptor is ready, the timeout passes or
//   libcurl's own timer is due, whichever comes first. libcurl's sockets
//   are handed to libcurl as they come; each of the engine's own ready
//   descriptors goes to onReady in the order epoll reports them. onReady
//   may Watch, Unwatch, Add and Remove, and close descriptors it unwatched.
// - Transfers are added with Add and leave with Remove (also after they
//   are done); the loop never frees an easy handle. Added transfers share
//   TLS sessions and resolved names; an easy handle freed without Remove
//   must be freed before the loop.
// - TakeDone hands the transfers libcurl has finished since the last call,
//   after Wait has run libcurl's due timeouts; onDone may Remove and Add.

#include <curl/curl.h>

#include <cstdint>
#include <functional>

class CEngineLoop {
public:
    // maxConnections: connections libcurl opens at once and keeps when idle.
    explicit CEngineLoop(long maxConnections);
    ~CEngineLoop();
    CEngineLoop(const CEngineLoop&) = delete;
    CEngineLoop& operator=(const CEngineLoop&) = delete;

    // Watches fd for input and, with out, for writability; changes what is
    // watched for when it is watched already. False when epoll refuses.
    bool Watch(int fd, bool in, bool out = false);
    void Unwatch(int fd);

    void Add(CURL* easy);
    void Remove(CURL* easy);

    // Waits at most timeoutMs, less when libcurl's timer is due sooner.
    void Wait(int timeoutMs, const std::function<void(int fd, uint32_t events)>& onReady);
    // Runs libcurl's timeouts if due, then hands each finished transfer.
    void TakeDone(const std::function<void(CURL* easy, CURLcode result)>& onDone);

private:
    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketData);
    static int OnTimer(CURLM* multi, long timeoutMs, void* user);

    int m_epoll = -1;
    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    // When libcurl wants to be called for its timeouts (steady seconds); -1: never.
    double m_curlDue = -1;
};
