#include "enginebin/CPartFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CPartFiles::CPartFiles(const CJobTable& jobs) : m_jobs(jobs)
{
    m_maker = std::make_unique<CFileMaker>();
    if (!m_maker->Ready()) m_maker.reset();
    m_flusher = std::make_unique<CFileFlusher>();
    if (!m_flusher->Ready()) m_flusher.reset();
}

void CPartFiles::Watch(CEngineLoop& loop)
{
    if (m_maker && !loop.Watch(m_maker->Fd(), true)) m_maker.reset();
    if (m_flusher && !loop.Watch(m_flusher->Fd(), true)) m_flusher.reset();
}

bool CPartFiles::OnReady(int fd, const Failed& failed)
{
    if (m_maker && fd == m_maker->Fd()) {
        TakeMade(failed);
        return true;
    }
    if (m_flusher && fd == m_flusher->Fd()) {
        TakeFlushed();
        return true;
    }
    return false;
}

bool CPartFiles::Open(CEngineFile* file, bool fresh)
{
    int error = 0;
    file->fd = CFileMaker::MakePartFile(file->partPath, file->size, fresh, &error);
    if (file->fd < 0) {
        errno = error;
        return false;
    }
    if (fresh) file->schedule.LayOut(file->size);
    return true;
}

void CPartFiles::Request(CEngineFile* file)
{
    CFileMaker::Request request;
    request.id = m_nextMakeId++;
    request.path = file->partPath;
    request.size = file->size;
    request.fresh = !file->resumed;
    file->makeId = request.id;
    m_making[request.id] = file;
    m_maker->Submit(std::move(request));
}

void CPartFiles::ForgetMaking(CEngineFile* file)
{
    if (file->makeId != 0) m_making.erase(file->makeId);
    file->makeId = 0;
}

void CPartFiles::TakeMade(const Failed& failed)
{
    for (CFileMaker::Result& made : m_maker->Take()) {
        const auto found = m_making.find(made.request.id);
        CEngineFile* file = found == m_making.end() ? nullptr : found->second;
        if (found != m_making.end()) m_making.erase(found);
        if (file) file->makeId = 0;
        if (!file || file->state != CEngineFile::Running) {
            // Its job ended meanwhile: an empty new file is not left behind,
            // unless a later job has taken the same name since.
            if (made.fd >= 0) close(made.fd);
            if (made.request.fresh && !m_jobs.PartInUse(made.request.path)) unlink(made.request.path.c_str());
            continue;
        }
        if (made.fd < 0) {
            // Reported as a failure on the loop would have been; it may end
            // the job, which forgets its other files being made.
            failed(file, made.error);
            continue;
        }
        file->fd = made.fd;
        if (made.request.fresh) file->schedule.LayOut(file->size);
    }
}

bool CPartFiles::ControlOf(const CEngineFile* file, CControlFile* control)
{
    // A part file not made yet has nothing to describe; a resumed one not
    // reopened yet keeps the control file it came with.
    if (file->size <= 0 || file->state == CEngineFile::Done || file->fd < 0) return false;
    control->url = file->given.url;
    control->size = file->size;
    control->etag = file->etag;
    control->lastModified = file->lastModified;
    for (const CFileSchedule::Span& span : file->schedule.Spans())
        control->pieces.push_back({span.start, span.end, span.done});
    std::sort(control->pieces.begin(), control->pieces.end(),
              [](const CControlFile::Piece& a, const CControlFile::Piece& b) { return a.start < b.start; });
    return true;
}

void CPartFiles::Save(CEngineFile* file)
{
    ForgetFlush(file);
    CControlFile control;
    if (!ControlOf(file, &control)) return;
    // Written bytes may still be only in memory; a record that counted them
    // would, after a crash of the machine, have a resume trust lost data.
    if (fdatasync(file->fd) != 0) return;
    control.Save(file->controlPath);
}

void CPartFiles::StartFlush(CEngineFile* file)
{
    if (!m_flusher) return Save(file);
    // The last record still waits for its flush; the next tick tries again.
    if (file->flushId != 0) return;
    auto control = std::make_unique<CControlFile>();
    if (!ControlOf(file, control.get())) return;
    const int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    file->flushId = m_nextFlushId++;
    file->flushing = std::move(control);
    m_flushing[file->flushId] = file;
    m_flusher->Submit(file->flushId, fd);
}

void CPartFiles::TakeFlushed()
{
    for (const CFileFlusher::Result& flushed : m_flusher->Take()) {
        // A file that completed, restarted or stopped meanwhile was forgotten.
        const auto found = m_flushing.find(flushed.id);
        if (found == m_flushing.end()) continue;
        CEngineFile* file = found->second;
        m_flushing.erase(found);
        const std::unique_ptr<CControlFile> control = std::move(file->flushing);
        file->flushId = 0;
        if (flushed.error == 0) control->Save(file->controlPath);
    }
}

void CPartFiles::ForgetFlush(CEngineFile* file)
{
    if (file->flushId == 0) return;
    m_flushing.erase(file->flushId);
    file->flushId = 0;
    file->flushing.reset();
}

void CPartFiles::DropControl(CEngineFile* file)
{
    ForgetFlush(file);
    unlink(file->controlPath.c_str());
}
