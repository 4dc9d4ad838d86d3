#pragma once
// A thread of its own for work the event loop must not wait for: requests go
// in on the loop, are handled in the order given, one at a time, and their
// results come back to the loop through a descriptor it watches.
//
// Contract:
// - Submit, Take, Fd and Stop are called from one thread (the event loop);
//   the helper's thread runs only work, and touches only the queues besides.
// - Every request handled gives exactly one result; Fd is readable while
//   results wait, and Take drains them.
// - Stop (also the destructor's) ends the thread after the request in hand
//   and gives the caller what it holds still: the requests never handled and
//   the results never taken, for the caller to release.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

template <typename Request, typename Result>
class CHelperThread {
public:
    explicit CHelperThread(std::function<Result(Request)> work) : m_work(std::move(work))
    {
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) return;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            close(m_wake);
            m_wake = -1;
        }
    }
    ~CHelperThread()
    {
        Stop(nullptr, nullptr);
        if (m_wake >= 0) close(m_wake);
    }
    CHelperThread(const CHelperThread&) = delete;
    CHelperThread& operator=(const CHelperThread&) = delete;

    // False when the thread or its descriptor could not be made.
    bool Ready() const { return m_wake >= 0 && m_thread.joinable(); }
    int Fd() const { return m_wake; }

    void Submit(Request request)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(std::move(request));
        }
        m_wanted.notify_one();
    }

    std::vector<Result> Take()
    {
        uint64_t count = 0;
        while (read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Result> taken;
        taken.swap(m_results);
        return taken;
    }

    void Stop(std::deque<Request>* unhandled, std::vector<Result>* untaken)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stopping = true;
        }
        m_wanted.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (unhandled) unhandled->swap(m_requests);
        if (untaken) untaken->swap(m_results);
    }

private:
    void Run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock<std::mutex> guard(m_mutex);
                m_wanted.wait(guard, [this] { return m_stopping || !m_requests.empty(); });
                if (m_stopping) return;
                request = std::move(m_requests.front());
                m_requests.pop_front();
            }
            Result result = m_work(std::move(request));
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_results.push_back(std::move(result));
            }
            const uint64_t one = 1;
            while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    const std::function<Result(Request)> m_work;
    int m_wake = -1;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::deque<Request> m_requests;
    std::vector<Result> m_results;
    bool m_stopping = false;
    std::thread m_thread;
};
