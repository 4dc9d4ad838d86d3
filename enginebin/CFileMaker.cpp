/*
 * Make runs on the helper thread and returns the request inside its result, so the loop can match
 * each descriptor to its file; the destructor closes descriptors never taken and unlinks only
 * fresh ones, so a resumed part file keeps its bytes.
 */
#include "enginebin/CFileMaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CFileMaker::CFileMaker() : m_helper(&Make) {}

CFileMaker::~CFileMaker()
{
    std::vector<Result> untaken;
    m_helper.Stop(nullptr, &untaken);
    for (const Result& result : untaken) {
        if (result.fd < 0) continue;
        close(result.fd);
        if (result.request.fresh) unlink(result.request.path.c_str());
    }
}

void CFileMaker::Submit(Request request)
{
    m_helper.Submit(std::move(request));
}

std::vector<CFileMaker::Result> CFileMaker::Take()
{
    return m_helper.Take();
}

int CFileMaker::MakePartFile(const std::string& path, int64_t size, bool fresh, int* error)
{
    // A link at the part's name is not followed: it could lead the download
    // into any file of ours.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // Only a fresh file of positive size is reserved; where fallocate is unsupported, ftruncate
    // extends it instead, and any other failure closes the descriptor without unlinking.
    if (fresh && size > 0 && fallocate(fd, 0, 0, size) != 0 &&
        ((errno != EOPNOTSUPP && errno != ENOSYS) || ftruncate(fd, size) != 0)) {
        *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

CFileMaker::Result CFileMaker::Make(Request request)
{
    Result result;
    result.fd = MakePartFile(request.path, request.size, request.fresh, &result.error);
    result.request = std::move(request);
    return result;
}
