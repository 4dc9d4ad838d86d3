/*
 * A loopback HTTP server for tests: the constructor opens an IPv4 or IPv6 listener and starts one
 * thread running Serve. Serve handles connections one at a time. For each, it reads the request
 * head, stores it under the mutex that Requests also takes, writes the next scripted answer, then
 * closes the socket or keeps it open. The destructor stops and joins that thread before closing
 * the listener and every kept socket.
 */
#pragma once
// A scripted HTTP peer on 127.0.0.1 (or ::1) for faults a real server will not
// produce on demand: the n-th connection gets the n-th answer, written as
// given, and is then closed (or kept open, for a stall). Requests are kept.

#include "LoopbackSockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedHttpServer {
public:
    struct Answer {
        std::string bytes;
        bool closeAfter = true;
    };

    enum class Family { V4, V6 };

    explicit ScriptedHttpServer(std::vector<Answer> answers, Family family = Family::V4)
        : m_answers(std::move(answers)), m_v6(family == Family::V6)
    {
        if (m_v6) {
            m_listener = BindOnLoopback6(m_port);
            listen(m_listener, 16);
        } else {
            m_listener = ListenOnLoopback(16, m_port);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedHttpServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
        // Safe to touch here without the lock because m_open is only used by the serve thread,
        // which has been joined.
        for (int fd : m_open) close(fd);
    }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const
    {
        return std::string(m_v6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        size_t next = 0;
        while (!m_stop) {
            const int fd = AcceptWithin(m_listener, 50);
            if (fd < 0) continue;
            std::string request;
            char buffer[4096];
            // A 5 s silence or a closed peer ends the read early. Whatever arrived is still
            // recorded and answered.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd r{fd, POLLIN, 0};
                if (poll(&r, 1, 5000) != 1) break;
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_requests.push_back(request);
            }
            // Once the script runs out, each later connection gets a 500. With two answers, the
            // third connection gets it.
            const Answer answer = next < m_answers.size() ? m_answers[next] : Answer{"HTTP/1.1 500 Nothing scripted\r\n\r\n"};
            ++next;
            // MSG_NOSIGNAL turns a write to an already closed peer into an error instead of
            // SIGPIPE. The send result is not checked.
            send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
            if (answer.closeAfter) close(fd);
            else m_open.push_back(fd);
        }
    }

    std::vector<Answer> m_answers;
    bool m_v6 = false;
    int m_listener = -1;
    uint16_t m_port = 0;
    // Atomic because the destructor writes it while Serve reads it.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<int> m_open;
    std::thread m_thread;
};
