/*
 * Each submitted part-file descriptor goes to the helper thread, where Flush syncs and closes it;
 * the loop collects id and errno pairs through Take.
 */
#include "enginebin/CFileFlusher.h"

#include <unistd.h>

#include <cerrno>

CFileFlusher::CFileFlusher() : m_helper(&Flush) {}

CFileFlusher::~CFileFlusher()
{
    std::deque<Request> unhandled;
    m_helper.Stop(&unhandled, nullptr);
    for (const Request& request : unhandled) close(request.fd);
}

void CFileFlusher::Submit(uint64_t id, int fd)
{
    m_helper.Submit(Request{id, fd});
}

std::vector<CFileFlusher::Result> CFileFlusher::Take()
{
    return m_helper.Take();
}

CFileFlusher::Result CFileFlusher::Flush(Request request)
{
    Result result{request.id, 0};
    // An interrupted sync is retried; any other errno is kept, and the descriptor is closed either
    // way.
    while (fdatasync(request.fd) != 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
    }
    close(request.fd);
    return result;
}
