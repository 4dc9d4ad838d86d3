#pragma once
// A small HTTP proxy on 127.0.0.1 for the proxy tests: it forwards plain
// requests in absolute form ("GET http://host:port/path") to their origin
// (127.0.0.1 or [::1]) in origin form, opens CONNECT tunnels, and keeps the
// head of every request it was sent, so a test can tell which paths went
// through it. With a refusal set it answers every request with that status
// line instead. One thread per connection; the destructor ends them all.

#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedProxy {
public:
    // refusal: "" to forward, else a status line such as "407 Proxy
    // Authentication Required" given to every request.
    explicit ScriptedProxy(std::string refusal = "") : m_refusal(std::move(refusal))
    {
        m_listener = ListenOnLoopback(64, m_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~ScriptedProxy()
    {
        m_stop = true;
        m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers) worker.join();
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The head of every request, in arrival order.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    // The request lines ("GET http://...", "CONNECT host:port") holding needle.
    size_t CountLines(const std::string& needle)
    {
        size_t count = 0;
        for (const std::string& request : Requests())
            if (request.substr(0, request.find("\r\n")).find(needle) != std::string::npos) ++count;
        return count;
    }

private:
    void Accept()
    {
        while (!m_stop) {
            const int fd = AcceptWithin(m_listener, 50);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Reads up to the end of the head; what follows it stays in *rest.
    bool ReadHead(int fd, std::string* head, std::string* rest)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.find("\r\n\r\n") == std::string::npos) {
            pollfd r{fd, POLLIN, 0};
            if (m_stop || poll(&r, 1, 100) < 0) return false;
            if (!(r.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = bytes.find("\r\n\r\n") + 4;
        *head = bytes.substr(0, end);
        *rest = bytes.substr(end);
        return true;
    }
    static int ConnectTo(const std::string& authority)
    {
        const size_t colon = authority.rfind(':');
        std::string host = authority.substr(0, colon);
        const int port = atoi(authority.c_str() + colon + 1);
        if (host.size() > 2 && host.front() == '[') {
            const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &to.sin6_addr);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
            close(fd);
            return -1;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &to.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
        close(fd);
        return -1;
    }
    // Copies both ways until either side closes or the proxy stops.
    void Pipe(int a, int b)
    {
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (m_stop || poll(fds, 2, 100) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }
    void Serve(int client)
    {
        std::string head, rest;
        if (!ReadHead(client, &head, &rest)) {
            close(client);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(head);
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        const size_t space = line.find(' ');
        const std::string method = line.substr(0, space);
        const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
        if (!m_refusal.empty()) {
            const std::string answer = "HTTP/1.1 " + m_refusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
            return;
        }
        int origin = -1;
        if (method == "CONNECT") {
            origin = ConnectTo(target);
            const std::string answer =
                origin >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        } else if (target.rfind("http://", 0) == 0) {
            const size_t slash = target.find('/', 7);
            const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
            const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
            origin = ConnectTo(authority);
            if (origin >= 0) {
                const std::string forwarded = method + " " + path + line.substr(line.rfind(' ')) +
                                              head.substr(line.size()) + rest;
                send(origin, forwarded.data(), forwarded.size(), MSG_NOSIGNAL);
            } else {
                const std::string answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
                send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        if (origin >= 0) {
            Pipe(client, origin);
            close(origin);
        }
        close(client);
    }

    std::string m_refusal;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};
