/*
 * Drives the engine update from session events. BeginUpdate queues the description record and
 * starts it. Each OnSessionDone or OnSessionError destroys the reporting session and reports the
 * transfer to the file list. Once the description arrives, StartAllTransfers launches the outdated
 * files side by side. Unreachable answers feed the pause and retry timer or the give-up count.
 * FinishUpdate and the path-failure branch set m_finished, after which every late session event is
 * dropped.
 */
#include "engine/CDownloader.h"

#include "engine/ActivityLog.h"
#include "engine/CBinaryExecute_V3.h"
#include "engine/IDownloaderEventListener.h"
#include "engine/IGetPath.h"
#include "engine/UpdateDescription.h"
#include "engine/UpdateSignature.h"
#include "netlib/core/cpCAutoLock.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/vqTimerLink.h"

#include <algorithm>

namespace {
constexpr uintptr_t kRetryTimerTag = 0x1000020;
// OnSessionDone codes that give the engine path up: an archive that cannot
// be unpacked, an engine folder that cannot be made.
constexpr int kCodeExtractFailed = 5;
constexpr int kCodeNoEngineFolder = 7;
constexpr int kCodeDescriptionRejected = 3;

// What a record's refusal of a received file means, for a user (the
// activity log has the details).
std::string RefusalText(int code)
{
    switch (code) {
    case 2: return "an empty file";
    case kCodeDescriptionRejected: return "the update description was rejected (signature, sequence or contents)";
    case 4: return "the file does not match its digest list";
    default: return "refused (code " + std::to_string(code) + ")";
    }
}
} // namespace

// m_handler and m_list are built from m_paths, so they rely on m_paths being declared, and thus
// initialised, before them.
CDownloader::CDownloader(IDownloaderEventListener* listener, cpCMutex* networkLock, const IGetPath* paths,
                         CBinaryExecBase* runner, std::string descriptionUrl)
    : m_listener(listener)
    , m_paths(paths ? paths : GetPathProvider())
    , m_runner(runner ? runner : GetBinaryRunner())
    , m_descriptionUrl(descriptionUrl.empty() ? UpdateDescriptionUrl() : std::move(descriptionUrl))
    , m_handler(m_paths)
    , m_list(&m_handler, m_paths)
{
    m_networkLock.Assign(networkLock);
    LogWrite("[MeshpullLib] Initialize Downloader");
}

CDownloader::~CDownloader()
{
    // The timer is stopped before the sessions go, so no retry tick can reach a half-destroyed
    // downloader.
    vqStopTimer(m_retryTimer);
    m_sessions.clear();
    LogWrite("[MeshpullLib] Finalize Downloader");
}

void CDownloader::BeginUpdate()
{
    const std::string signature = m_descriptionUrl + kSignatureFileSuffix;
    m_list.AddRecord(m_descriptionUrl.c_str(), signature.c_str(), nullptr, nullptr);
    LogWrite("[MeshpullLib] Begin Update");
    StartNextTransfer();
}

// Reuses the first session that is not busy. Otherwise it appends a new session that reports to
// this downloader and shares its network lock.
CDownloadSession* CDownloader::IdleOrNewSession()
{
    for (const auto& session : m_sessions)
        if (!session->IsBusy()) return session.get();
    m_sessions.push_back(std::make_unique<CDownloadSession>(this, m_networkLock.As<cpCMutex>()));
    return m_sessions.back().get();
}

// Erasing the owning pointer destroys the session; a pointer that is not held is ignored.
void CDownloader::RemoveSession(CDownloadSession* session)
{
    auto held = std::find_if(m_sessions.begin(), m_sessions.end(),
                             [session](const auto& owned) { return owned.get() == session; });
    if (held != m_sessions.end()) m_sessions.erase(held);
}

void CDownloader::StartNextTransfer()
{
    cpCAutoLock lock(m_networkLock.As<cpCMutex>());
    if (m_finished) return;
    // With no record left this ends the update instead of waiting.
    if (!m_list.HasRecords()) return FinishUpdate();
    // A record with an attempt left always gets a session: a transfer that
    // failed after its digest list must be able to try again although every
    // other session is still busy.
    CDownloadFile* record = m_list.FindNext();
    // FindNext returning null means nothing is claimable now, for example when every record is
    // already running; a later event tries again.
    if (!record) return;
    CDownloadSession* session = IdleOrNewSession();
    session->SetRecord(record);
    session->Start();
}

void CDownloader::StartAllTransfers()
{
    if (!m_list.HasRecords()) return FinishUpdate();
    // The record count is read once. For example, 3 records give at most 3 claims, each on its own
    // session. The life token is checked after each call because a claim can end the update and
    // its listener may destroy this object.
    const auto alive = m_life.Watch();
    const size_t records = m_list.GetRecordCount();
    for (size_t i = 0; i < records; ++i) {
        StartNextTransfer();
        if (!*alive || m_finished) return;
    }
}

void CDownloader::FinishUpdate()
{
    if (m_finished) return;
    // Set first, so a re-entrant call through the listener returns at once.
    m_finished = true;
    vqStopTimer(m_retryTimer);
    const int started = m_runner->Run("") ? 1 : 0;
    if (!m_result.IsOk() && m_failure.empty()) m_failure = "the update did not complete";
    std::string failure = m_result.IsOk() ? std::string() : "the engine update failed: " + m_failure;
    // The runner's failure comes first. For example, a runner failure "X" and an update failure
    // "Y" give "X; the engine update failed: Y".
    if (!started) failure = m_runner->Failure() + (failure.empty() ? std::string() : "; " + failure);
    m_listener->OnDownloaderFinished(started, m_result.IsOk(), m_list.GetVersion(), failure);
}

void CDownloader::NoteFailure(const std::string& cause)
{
    if (m_failure.empty()) m_failure = cause;
}

void CDownloader::PauseForNetwork()
{
    // A running timer means a pause is already on, so the listener hears OnDownloaderOffline once
    // per pause.
    if (m_retryTimer.Get()) return;
    m_list.SetUnlimited(1);
    vqStartTimer(m_retryTimer, kRetryPeriodMs, &CDownloader::OnRetryTick, this, kRetryTimerTag);
    m_listener->OnDownloaderOffline();
}

void CDownloader::GiveUpUnreachable(const std::string& url)
{
    LogPrintf("[MeshpullLib] Update Server Unreachable (URL: %s)(%d answers): the update is given up", url.c_str(),
              m_unreachableAnswers);
    NoteFailure("the update site cannot be reached (" + std::to_string(m_unreachableAnswers) + " tries): " + url +
                ": " + m_lastUnreachable);
    m_result.Record(SESSION_ERROR_UNREACHABLE);
    FinishUpdate();
}

void CDownloader::OnRetryTick(void* self)
{
    auto* downloader = static_cast<CDownloader*>(self);
    // Retries only when no session exists, so ticks do not stack sessions while a retry is still
    // connecting.
    if (downloader->m_sessions.empty()) downloader->StartNextTransfer();
}

void CDownloader::OnSessionConnected(CDownloadSession*)
{
    // A connection ends any pause: attempts count again and the unreachable count restarts from
    // zero.
    vqStopTimer(m_retryTimer);
    m_list.SetUnlimited(0);
    m_unreachableAnswers = 0;
}

void CDownloader::OnSessionDone(CDownloadSession* session, const SessionResult& result)
{
    session->SetRecord(nullptr);
    RemoveSession(session);
    if (m_finished) return;
    // Codes 0 and 6 both count as success.
    const int success = result.code == 0 || result.code == 6;
    // These codes end the update without FinishUpdate, so the engine is not run and
    // OnDownloaderPathFailed(1) is the listener's last word.
    if (result.code == kCodeExtractFailed || result.code == kCodeNoEngineFolder) {
        LogPrintf("[MeshpullLib] 엔진 다운로드 실패 result : %d", result.code);
        m_finished = true;
        vqStopTimer(m_retryTimer);
        m_listener->OnDownloaderPathFailed(1);
        return;
    }
    m_result.Record(result.code);
    if (!success) NoteFailure(result.url + ": " + RefusalText(result.code));
    m_list.Finish(result.url.c_str(), success);
    LogPrintf("[MeshpullLib] Download Completed (URL: %s)(Code: %d)", result.url.c_str(), result.code);
    // The accepted description has built the file records, so all of them start at once rather
    // than one by one.
    if (result.kind == IProgressFile::kTransferDescription) return StartAllTransfers();
    StartNextTransfer();
}

void CDownloader::OnSessionError(CDownloadSession* session, int code)
{
    // Copied before RemoveSession, which destroys the session that owns these strings.
    const std::string url = session->TransferUrl();
    const std::string cause = session->Failure();
    auto* record = static_cast<CDownloadFile*>(session->Record());
    session->SetRecord(nullptr);
    RemoveSession(session);
    if (m_finished) return;
    // A record that failed its last attempt is dropped: what it stood for
    // is not installed, so the update is not ok. Without the description's
    // signature the description is never read (rejected, 3).
    if (record && !record->IsUnlimited() && record->GetAttemptsLeft() <= 0) {
        if (record->IsDescription() && record->GetKey() != record->GetUrl()) {
            LogPrintf("[MeshpullLib] Update Rejected (URL: %s)(no signature)", url.c_str());
            m_result.Record(kCodeDescriptionRejected);
            NoteFailure("the update description's signature cannot be fetched: " + url + ": " + cause);
        } else {
            m_result.Record(code);
            NoteFailure(url + ": " + cause);
        }
    }
    if (code == SESSION_ERROR_UNREACHABLE) m_lastUnreachable = cause;
    m_list.Finish(url.c_str(), 0);
    LogPrintf("[MeshpullLib] Session Error (URL: %s)(Code: %d)", url.c_str(), code);
    // Any other error gets an immediate next attempt.
    if (code != SESSION_ERROR_UNREACHABLE) return StartNextTransfer();
    // With kUnreachableAnswers at 6, the first five unreachable answers pause and retry; the sixth
    // gives up.
    if (++m_unreachableAnswers >= kUnreachableAnswers) return GiveUpUnreachable(url);
    PauseForNetwork();
}

void CDownloader::OnSessionBegin(CDownloadSession*, const char* url, int64_t size)
{
    if (m_finished) return;
    // The 64-bit size travels as two halves. For example, 5 GiB (0x140000000) gives low 0x40000000
    // and high 1.
    m_listener->OnDownloaderBegin(url, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
}

void CDownloader::OnSessionProgress(CDownloadSession*, const char* url, int64_t bytes)
{
    if (m_finished) return;
    m_listener->OnDownloaderProgress(url, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32));
}
