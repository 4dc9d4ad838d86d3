/*
 * Owns the jobs, the two downloaders and the lazily made sessions, and turns listener calls into
 * events on the event target. Events that name no job carry handle 0, and path failures carry the
 * manager's identity. Engine update reports are kept per file, so EngineUpdate can describe the
 * latest one; a run that has ended is cleared when the next one begins. When the engine becomes
 * unavailable, running jobs move to the plain downloader, and StartJobOn records the path each job
 * last started on.
 */
#include "service/CJobManager.h"

#include "service/CEngineDownloader.h"
#include "service/CPlatFormDownloader.h"

#include "engine/ElevationFlag.h"
#include "netlib/core/cpCAutoLock.h"
#include "platform/MessageLoop.h"
#include "engine/ActivityLog.h"
#include "service/DownloaderFactory.h"

#include <algorithm>
#include <cstring>
#include <atomic>

namespace {
// Job handles are never reused within a process, so a stale handle is simply
// unknown (DL_ERR_GENERAL) instead of naming a newer job.
std::atomic<int> g_nextJobHandle{0x100};
// Starts at 1, so each manager's identity is non-zero and differs from every other manager's in
// the process.
std::atomic<int> g_nextIdentity{1};
} // namespace

CJobManager::CJobManager(cpCMutex* networkLock)
    : m_networkLock(networkLock), m_network(std::make_unique<CVyx>(networkLock)), m_identity(g_nextIdentity.fetch_add(1))
{
}

CJobManager::~CJobManager()
{
    // Listener calls come with this lock held, so holding it keeps them out while the members are
    // torn down.
    cpCMutex* lock = NetworkLock();
    if (lock) lock->Lock();
    m_jobs.clear();
    m_engine.reset();
    m_plain.reset();
    m_fetch.reset();
    m_sizeChecker.reset();
    m_network.reset();
    if (lock) lock->Unlock();
    // The lock reference is dropped only after Unlock, so the mutex outlives its last use here.
    m_networkLock.Assign(nullptr);
}

// A second call replaces both downloaders, destroying the earlier ones.
int CJobManager::Configure(HWND window, DlEventCallback callback, const void* userData, unsigned char elevate)
{
    cpCAutoLock guard(NetworkLock());
    m_target.window = window;
    m_target.callback = callback;
    m_target.userData = userData;
    SetElevationFlag(elevate);
    m_engine = CreateEngineDownloader(this, NetworkLock());
    m_plain = CreatePlainDownloader(this, NetworkLock());
    return DL_OK;
}

void CJobManager::ShutdownRuntime()
{
    cpCAutoLock guard(NetworkLock());
    if (m_network) m_network->Shutdown();
}

CDataDownloadSession* CJobManager::FetchSession()
{
    if (!m_fetch) m_fetch = std::make_unique<CDataDownloadSession>(this);
    return m_fetch.get();
}

CContentLengthChecker* CJobManager::SizeChecker()
{
    if (!m_sizeChecker) m_sizeChecker = std::make_unique<CContentLengthChecker>(this, NetworkLock());
    return m_sizeChecker.get();
}

// Handles are never reused, so the first match is the only one.
CJob* CJobManager::FindJob(int handle) const
{
    for (const auto& job : m_jobs)
        if (job->Handle() == handle) return job.get();
    return nullptr;
}

CJob* CJobManager::CreateJob(const char* tag, const char* serviceId)
{
    // Handles come from a process-wide counter; job numbers count from 0 for each manager.
    int handle = g_nextJobHandle.fetch_add(1);
    m_jobs.push_back(std::make_unique<CJob>(handle, m_nextJobNumber++, tag, serviceId, m_target));
    return m_jobs.back().get();
}

void CJobManager::RemoveJob(CJob* job)
{
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const auto& held) { return held.get() == job; });
    if (it == m_jobs.end()) return;
    // The job stays alive in owned until the end of this function, so its downloader is stopped
    // while the object still exists.
    std::unique_ptr<CJob> owned = std::move(*it);
    m_jobs.erase(it);
    if (CJobDownloader* owner = OwningDownloader(job)) owner->StopJob(job);
}

CJobDownloader* CJobManager::CurrentDownloader() const
{
    // The engine downloader is preferred while it exists.
    return m_engine ? m_engine.get() : m_plain.get();
}

CJobDownloader* CJobManager::OwningDownloader(CJob* job) const
{
    if (m_engine && m_engine->Holds(job, false)) return m_engine.get();
    if (m_plain && m_plain->Holds(job, false)) return m_plain.get();
    return nullptr;
}

CJobManager::UpdateFile* CJobManager::FindUpdateFile(const char* url)
{
    for (UpdateFile& file : m_updateFiles)
        if (file.url == url) return &file;
    return nullptr;
}

void CJobManager::OnEngineUpdateBegin(const char* url, unsigned int sizeLow, int sizeHigh)
{
    // The first begin after a finished run starts a fresh file list.
    if (m_updateEnded) {
        m_updateFiles.clear();
        m_updateLatest = -1;
        m_updateEnded = false;
    }
    const std::string name = url ? url : "";
    UpdateFile* file = FindUpdateFile(name.c_str());
    if (!file) {
        // A new URL is appended; the pointer stays valid only until the next push.
        m_updateFiles.push_back(UpdateFile{name});
        file = &m_updateFiles.back();
    }
    // A file tried again starts over.
    file->size = static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned int>(sizeHigh)) << 32 | sizeLow);
    file->bytes = 0;
    m_updateLatest = static_cast<int>(file - m_updateFiles.data());
    m_target.Raise(DL_EVENT_UPDATE_BEGIN, 0);
}

void CJobManager::OnEngineUpdateProgress(const char* url, unsigned int bytesLow, int bytesHigh)
{
    // An unknown URL changes no record, but the event is still raised.
    if (UpdateFile* file = FindUpdateFile(url ? url : "")) {
        file->bytes = static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned int>(bytesHigh)) << 32 | bytesLow);
        m_updateLatest = static_cast<int>(file - m_updateFiles.data());
    }
    m_target.Raise(DL_EVENT_UPDATE_PROGRESS, 0);
}

void CJobManager::OnEngineUpdateSucceeded(const char* updateFailure)
{
    // The files stay readable through EngineUpdate until the next run begins.
    m_updateEnded = true;
    m_updateFailure = updateFailure ? updateFailure : "";
    m_target.Raise(DL_EVENT_UPDATE_SUCCEEDED, 0);
}

void CJobManager::OnEngineUpdateFailed(const char* cause)
{
    m_updateEnded = true;
    // A null or empty cause gets a default text, so the failure text is never empty after a
    // failure.
    m_updateFailure = cause && *cause ? cause : "the engine could not be started";
    m_target.Raise(DL_EVENT_UPDATE_FAILED, 0);
}

DlEngineUpdate CJobManager::EngineUpdate() const
{
    DlEngineUpdate record{};
    // Without any report, the record stays all zero.
    if (m_updateLatest < 0) return record;
    const UpdateFile& file = m_updateFiles[static_cast<size_t>(m_updateLatest)];
    record.fileCount = static_cast<int>(m_updateFiles.size());
    // The file number is one-based; the count includes every file of the run so far.
    record.fileNumber = m_updateLatest + 1;
    record.fileSize = file.size;
    record.fileBytes = file.bytes;
    const size_t slash = file.url.find_last_of('/');
    // ".../pkg/core.bin" gives "core.bin"; a URL without a slash is used whole.
    const std::string name = slash == std::string::npos ? file.url : file.url.substr(slash + 1);
    // Truncated to leave room for the terminator, which record{} already zeroed.
    const size_t length = std::min(name.size(), sizeof record.fileName - 1);
    memcpy(record.fileName, name.data(), length);
    return record;
}

void CJobManager::OnEngineUnavailable()
{
    cpCAutoLock guard(NetworkLock());
    m_engine.reset();
    // Without a plain downloader the jobs are left as they are.
    if (!m_plain) return;
    for (const auto& job : m_jobs) {
        // Only running jobs that the plain downloader does not hold already are restarted there.
        if (job->State() == JobState::Running && !m_plain->Holds(job.get(), false)) StartJobOn(m_plain.get(), job.get());
    }
}

void CJobManager::OnJobFallback(int handle)
{
    cpCAutoLock guard(NetworkLock());
    CJob* job = FindJob(handle);
    if (job && m_plain) StartJobOn(m_plain.get(), job);
}

int CJobManager::StartJobOn(CJobDownloader* downloader, CJob* job)
{
    const int result = downloader->StartJob(job);
    // An already running job keeps the path it had.
    if (result != DL_ERR_ALREADY_RUNNING) job->SetLastPath(downloader == m_engine.get() ? DL_PATH_ENGINE : DL_PATH_PLAIN);
    return result;
}

void CJobManager::OnPathAccessFailed(int kind)
{
    int code;
    const char* line;
    if (kind == kEngineFolder) {
        code = DL_EVENT_ENGINE_PATH_FAILED;
        line = "[MeshpullLib] engine path access failed";
    } else if (kind == kDownloadFolder) {
        code = DL_EVENT_DOWNLOAD_PATH_FAILED;
        line = "[MeshpullLib] download path access failed";
    } else {
        // Other kinds raise nothing.
        return;
    }
    // Logged also without a window: the command-line front end has none.
    LogWrite(line);
    if (m_target.window) {
        // Sent with the manager's identity instead of a job handle, both as a posted message and
        // through the callback.
        PostMessage(m_target.window, WM_DL_EVENT, static_cast<WPARAM>(code), static_cast<LPARAM>(m_identity));
    }
    if (m_target.callback) m_target.callback(code, m_identity, m_target.userData);
}

void CJobManager::OnEngineStatus(int)
{
    m_target.Raise(DL_EVENT_ENGINE_STATUS, 0);
}

void CJobManager::OnDataReady(const void*, long long)
{
    m_target.Raise(DL_EVENT_FETCH_DONE, 0);
}

void CJobManager::OnDataFailed(int)
{
    m_target.Raise(DL_EVENT_FETCH_FAILED, 0);
}

void CJobManager::OnDataTick()
{
    m_target.Raise(DL_EVENT_FETCH_TICK, 0);
}

void CJobManager::OnSizeCheckDone(unsigned int, int)
{
    m_target.Raise(DL_EVENT_SIZE_CHECK_DONE, 0);
}

void CJobManager::OnSizeCheckFailed(const char*)
{
    DebugTrace("[MeshpullLib_D] File Size Check Failed. 0x0011");
    m_target.Raise(DL_EVENT_SIZE_CHECK_FAILED, 0);
}

void CJobManager::OnSizeCheckUnreachable()
{
    DebugTrace("[MeshpullLib_D] File Size Check Failed. 0x0012");
    m_target.Raise(DL_EVENT_SIZE_CHECK_FAILED, 0);
}

void CJobManager::SetServiceId(const char* identifier)
{
    m_serviceId = identifier ? identifier : "";
    // Only an engine downloader of this concrete type receives the identifier; it is kept in
    // m_serviceId either way.
    if (auto* engine = dynamic_cast<CEngineDownloader*>(m_engine.get())) engine->SetServiceId(m_serviceId.c_str());
}

bool CJobManager::FlushReports()
{
    // False when there is no plain downloader of this type; otherwise, whether reports still wait
    // after the flush.
    auto* plain = dynamic_cast<CPlatFormDownloader*>(m_plain.get());
    if (!plain) return false;
    plain->FlushReports();
    return plain->ReportsPending();
}
