#include "enginebin/CEngine.h"

#include "enginebin/CAnswerCheck.h"
#include "enginebin/CurlApi.h"
#include "netlib/http/HttpTransferRules.h"
#include "netlib/http/SizeContradiction.h"
#include "platform/Connectivity.h"
#include "platform/PeerOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

constexpr int kMaxConnections = 48;
// Part files made ahead of the connections that will write them (each holds
// a descriptor until its transfer starts).
constexpr int kMakeAhead = 32;
constexpr int kMaxRestarts = 3;
// A connection below the speed floor (CTransfer) for this long is ended
// and its range retried.
constexpr long kStallSeconds = 30;
// A file goes at most this long without a body byte, over all its
// alternatives and attempts; a server that asks for a longer pause is not
// waited for. Then the job is given up (the client's plain path takes over).
constexpr long kMaxSilenceSeconds = 30;
constexpr int64_t kOpenEnd = CFileSchedule::kOpenEnd;
// What clients may make the engine hold: the bytes held for all clients
// together (unread input, unsent replies, the files of jobs still arriving)
// are bounded, and whoever pushes them past the bound is cut off. A client
// that leaves kMaxPendingReply bytes of replies unread is not read from
// until it takes them; one that has left kMaxUnsentReply unread (the
// engine's own messages keep coming) is closed.
constexpr size_t kMaxClientBytes = 32u * 1024 * 1024;
constexpr size_t kMaxPendingReply = 64u * 1024;
constexpr size_t kMaxUnsentReply = 4u * 1024 * 1024;
constexpr size_t kClientReadChunk = 64u * 1024;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes the volume holding path has left for us; -1 when it cannot be told.
int64_t FreeBytes(const std::string& path)
{
    struct statvfs volume;
    if (statvfs(path.c_str(), &volume) != 0) return -1;
    return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

bool Online()
{
    // Tests play a lost network with a file whose presence means "online".
    if (const char* file = getenv("ZDR_ENGINE_CONNECTIVITY_FILE")) return access(file, F_OK) == 0;
    return HasInternetConnection();
}

// A number from 1 to limit the environment gives (limit otherwise), for tests.
long NumberFromEnvironment(const char* name, long limit)
{
    const char* text = getenv(name);
    if (!text || !*text) return limit;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return *end == 0 && value > 0 && value <= limit ? value : limit;
}

// ZDR_ENGINE_STALL_SECONDS (1 to 30) shortens the stall window, for tests.
long StallSeconds()
{
    static const long seconds = NumberFromEnvironment("ZDR_ENGINE_STALL_SECONDS", kStallSeconds);
    return seconds;
}

// ZDR_ENGINE_NO_DATA_SECONDS (1 to 30) shortens a file's silence bound, for tests.
long SilenceSeconds()
{
    static const long seconds = NumberFromEnvironment("ZDR_ENGINE_NO_DATA_SECONDS", kMaxSilenceSeconds);
    return seconds;
}

// ZDR_ENGINE_BACKOFF_MS (1 to 250) shortens the retry back-off, for tests.
double FirstBackoff()
{
    constexpr long kFirstBackoffMs = static_cast<long>(CFileSchedule::kFirstBackoff * 1000);
    static const double seconds = NumberFromEnvironment("ZDR_ENGINE_BACKOFF_MS", kFirstBackoffMs) / 1000.0;
    return seconds;
}

CAnswerCheck::File FileOf(const CEngineFile* file)
{
    CAnswerCheck::File known;
    known.size = file->size;
    known.etag = file->etag;
    known.lastModified = file->lastModified;
    known.sizeProbed = file->given.size <= 0;
    known.probedEtag = file->probedEtag;
    known.probedLastModified = file->probedLastModified;
    return known;
}

CAnswerCheck::Answer AnswerOf(const CTransfer* transfer)
{
    CAnswerCheck::Answer answer;
    answer.status = transfer->status;
    answer.contentLength = transfer->contentLength;
    answer.rangeStart = transfer->rangeStart;
    answer.rangeLast = transfer->rangeLast;
    answer.rangeTotal = transfer->rangeTotal;
    answer.etag = transfer->etag;
    answer.lastModified = transfer->lastModified;
    answer.retryAfter = transfer->retryAfter;
    answer.bad = transfer->badResponse;
    answer.ranged = transfer->ranged;
    answer.pos = transfer->pos;
    return answer;
}

} // namespace

struct CEngineClient {
    explicit CEngineClient(IClientIntakeListener* listener) : intake(listener) {}
    int fd = -1;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    CClientIntake intake;
    bool closed = false;
    bool watched = false;     // registered with the event loop
    bool watchingIn = false;  // for input, while its replies are taken
    bool watchingOut = false; // for writability too, while out holds bytes

    size_t Held() const { return in.size() + out.size() + intake.HeldBytes(); }
};

struct CEngine::Transfer : CTransfer {
    Transfer(CEngine* engine, FileTask* owner, int spanIndex)
        : CTransfer(engine, owner->urls[owner->urlIndex], StallSeconds()), file(owner), span(spanIndex),
          origin(owner->origins[owner->urlIndex])
    {
    }
    FileTask* file;
    int span; // -1: a size probe
    std::string origin;
    bool answered = false; // counted as served by its server
    // Refused by a server that serves others of our connections: the piece
    // waits for room, no failure.
    bool refusedForRoom = false;
};

CEngine::CEngine(int listenFd, uint16_t port, int signalFd, int idleExitSeconds)
    : m_listenFd(listenFd), m_port(port), m_signalFd(signalFd), m_idleExitSeconds(idleExitSeconds), m_parts(m_jobs)
{
    m_loop = std::make_unique<CEngineLoop>(static_cast<long>(kMaxConnections));
    m_online = Online();
}

CEngine::~CEngine()
{
    for (auto& transfer : m_transfers) {
        m_loop->Remove(transfer->easy);
    }
    m_transfers.clear();
    for (auto& client : m_clients)
        if (client->fd >= 0) close(client->fd);
}

void CEngine::WatchClient(Client* client)
{
    const bool wantIn = client->out.size() < kMaxPendingReply;
    const bool wantOut = !client->out.empty();
    if (client->watched && wantIn == client->watchingIn && wantOut == client->watchingOut) return;
    m_loop->Watch(client->fd, wantIn, wantOut);
    client->watched = true;
    client->watchingIn = wantIn;
    client->watchingOut = wantOut;
}

bool CEngine::WithinClientBudget() const
{
    size_t held = 0;
    for (const auto& client : m_clients) held += client->closed ? 0 : client->Held();
    return held <= kMaxClientBytes;
}

int CEngine::Run()
{
    for (int fd : {m_signalFd, m_listenFd})
        if (!m_loop->Watch(fd, true)) return 1;
    m_parts.Watch(*m_loop);
    m_idleSince = m_lastTick = Now();
    while (!m_stop) {
        // Woken at least every 100 ms for the tick, the idle check and retries.
        m_loop->Wait(100, [this](int fd, uint32_t what) { OnReady(fd, what); });
        if (m_stop) break;
        m_loop->TakeDone([this](CURL* easy, CURLcode result) {
            Transfer* transfer = nullptr;
            Curl().easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            FinishTransfer(transfer, result);
        });
        const double now = Now();
        Schedule(now);
        if (now - m_lastTick >= 1.0) {
            m_lastTick = now;
            Tick(now);
        }
        // Cancelled transfers leave the multi handle here, outside libcurl's callbacks.
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (!(*it)->cancelled) {
                ++it;
                continue;
            }
            m_loop->Remove((*it)->easy);
            it = m_transfers.erase(it);
        }
        // Clients cut off where they could not be closed at once.
        for (auto& client : m_clients)
            if (client->closed) CloseClient(client.get());
        m_jobs.Sweep();
        m_clients.remove_if([](const std::unique_ptr<Client>& client) { return client->closed; });
        if (!m_clients.empty() || !m_jobs.Empty()) m_idleSince = now;
        else if (now - m_idleSince >= m_idleExitSeconds) break;
    }
    for (auto& job : m_jobs) StopJob(job.get(), true);
    return 0;
}

void CEngine::OnReady(int fd, uint32_t what)
{
    if (fd == m_signalFd) {
        signalfd_siginfo info;
        while (read(m_signalFd, &info, sizeof info) == sizeof info) m_stop = true;
    } else if (fd == m_listenFd) {
        Accept();
    } else if (!m_parts.OnReady(fd, [this](FileTask* file, int error) { PartFailed(file, error); })) {
        for (auto& client : m_clients) {
            if (client->closed || client->fd != fd) continue;
            if (what & EPOLLOUT) FlushClient(client.get());
            if (!client->closed && (what & (EPOLLIN | EPOLLERR | EPOLLHUP))) ReadClient(client.get());
            break;
        }
    }
}

// ---- clients ----

void CEngine::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only processes of our own user may drive the engine.
        if (peer.sin_family != AF_INET || PeerOwner(ntohs(peer.sin_port), m_port) != static_cast<long>(geteuid())) {
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>(static_cast<IClientIntakeListener*>(this));
        client->fd = fd;
        WatchClient(client.get());
        m_clients.push_back(std::move(client));
    }
}

void CEngine::ReadClient(Client* client)
{
    // One read per readiness: the frames it completes are handled before the
    // next, so input never piles up behind them and replies are looked at.
    unsigned char buffer[kClientReadChunk];
    const ssize_t n = recv(client->fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return CloseClient(client);
    if (n < 0) return;
    client->in.insert(client->in.end(), buffer, buffer + n);
    if (!WithinClientBudget()) return CloseClient(client);
    const int32_t consumed = client->intake.Feed(client->in.data(), static_cast<uint32_t>(client->in.size()));
    if (consumed < 0 || client->closed || !WithinClientBudget()) return CloseClient(client);
    client->in.erase(client->in.begin(), client->in.begin() + consumed);
    WatchClient(client);
}

void CEngine::FlushClient(Client* client)
{
    while (!client->out.empty()) {
        const ssize_t n = send(client->fd, client->out.data(), client->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (n <= 0) return CloseClient(client);
        client->out.erase(client->out.begin(), client->out.begin() + n);
    }
    WatchClient(client);
}

void CEngine::CloseClient(Client* client)
{
    if (client->fd < 0) return;
    client->intake.Stop();
    client->closed = true;
    m_loop->Unwatch(client->fd);
    close(client->fd);
    client->fd = -1;
    // Its jobs stop; their partial files stay for the client's next connection.
    for (auto& job : m_jobs) {
        if (job->client != client || job->state == Job::Ended) continue;
        StopJob(job.get(), true);
        job->state = Job::Ended;
    }
}

void CEngine::Send(Client* client, uint16_t code, const nwCDNLocalCodec::Bytes& payload)
{
    if (!client || client->closed) return;
    const nwCDNLocalCodec::Bytes frame = nwCDNLocalCodec::Frame(kLocalFrameType, code, payload);
    // Nobody takes what it is sent: it holds the engine's memory and no more.
    if (client->out.size() + frame.size() > kMaxUnsentReply) {
        client->closed = true;
        client->intake.Stop();
        return;
    }
    client->out.insert(client->out.end(), frame.begin(), frame.end());
    FlushClient(client);
}

CEngine::Client* CEngine::ClientOf(CClientIntake* intake) const
{
    for (const auto& client : m_clients)
        if (&client->intake == intake) return client.get();
    return nullptr;
}

void CEngine::OnJob(CClientIntake* intake, nwLocalJob job)
{
    SubmitJob(ClientOf(intake), std::move(job));
}

void CEngine::OnJobRefused(CClientIntake* intake, int32_t jobNumber, const std::string& reason)
{
    Reject(ClientOf(intake), jobNumber, reason);
}

void CEngine::OnStopJob(CClientIntake* intake, int32_t jobNumber, int32_t taskNumber)
{
    Job* job = m_jobs.Find(ClientOf(intake), jobNumber, taskNumber);
    if (!job) return;
    StopJob(job, true);
    job->state = Job::Ended;
}

void CEngine::OnResumeAnswer(CClientIntake* intake, const vqLOCALRESUMEANSWER& answer)
{
    Job* job = m_jobs.Find(ClientOf(intake), answer.jobNumber, answer.taskNumber);
    if (!job || job->state != Job::Asking) return;
    if (answer.applyToAll) m_resumeForAll = answer.resume ? 1 : 0;
    AnswerResume(job, answer.resume != 0);
}

void CEngine::OnStatusAsked(CClientIntake* intake)
{
    Send(ClientOf(intake), kLocalStatus, nwCDNLocalCodec::EncodeStatus(m_jobs.Running()));
}

// ---- jobs ----

void CEngine::Reject(Client* client, int32_t jobNumber, const std::string& reason)
{
    vqLOCALJOBREJECTED record{};
    record.jobNumber = jobNumber;
    record.reason = reason.c_str();
    Send(client, kLocalJobRejected, nwCDNLocalCodec::EncodeJobRejected(record));
}

void CEngine::SubmitJob(Client* client, nwLocalJob given)
{
    if (given.files.empty()) return Reject(client, given.jobNumber, "no files");
    if (given.files.size() > static_cast<size_t>(kLocalMaxJobFiles))
        return Reject(client, given.jobNumber, "too many files (" + std::to_string(given.files.size()) + ")");
    if (m_jobs.Runs(client, given.jobNumber)) return Reject(client, given.jobNumber, "job already running");
    const std::set<std::string> busy = m_jobs.NamesInUse();
    auto job = std::make_unique<Job>();
    job->client = client;
    job->number = given.jobNumber;
    job->mode = client->intake.Mode();
    client->intake.ClearMode();
    job->started = Now();
    std::map<std::string, int> paths;
    std::set<std::string> temporaries;
    // A job's files mostly share a few folders: each is made and checked once.
    std::set<std::string> folders;
    for (size_t i = 0; i < given.files.size(); ++i) {
        nwLocalJobFile& source = given.files[i];
        const std::string& name = source.fileName;
        if (!IsSafeFileName(name))
            return Reject(client, given.jobNumber, "bad file name \"" + name + "\"");
        std::string folder = source.folder;
        if (folder.empty() || folder[0] != '/')
            return Reject(client, given.jobNumber, "folder is not an absolute path \"" + folder + "\"");
        if (folder.back() != '/') folder += '/';
        if (!folders.contains(folder)) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (!std::filesystem::is_directory(folder, error))
                return Reject(client, given.jobNumber, "cannot make folder \"" + folder + "\"");
            folders.insert(folder);
        }
        auto file = std::make_unique<FileTask>(job.get(), job->mode == kLocalOptionsHighSpeed, SilenceSeconds(),
                                                 FirstBackoff());
        for (std::string& url : SplitAlternatives(source.url)) {
            if (!IsHttpUrl(url)) continue;
            file->origins.push_back(CServerRoom::OriginOf(url));
            file->urls.push_back(std::move(url));
        }
        if (file->urls.empty()) return Reject(client, given.jobNumber, "cannot fetch \"" + source.url + "\"");
        file->index = static_cast<int>(i);
        file->finalPath = folder + name;
        file->partPath = file->finalPath + kLocalPartSuffix;
        file->controlPath = file->finalPath + kLocalControlSuffix;
        file->size = source.size > 0 ? source.size : -1;
        file->schedule.Heard(job->started);
        if (paths[file->finalPath]++ > 0)
            return Reject(client, given.jobNumber, "file named twice \"" + file->finalPath + "\"");
        // A file named like another's part or control file would be written
        // over by it, or write over it.
        for (const std::string* path : {&file->finalPath, &file->partPath, &file->controlPath})
            if (temporaries.contains(*path) || (path != &file->finalPath && paths.contains(*path)))
                return Reject(client, given.jobNumber, "file named like a temporary file \"" + *path + "\"");
        temporaries.insert(file->partPath);
        temporaries.insert(file->controlPath);
        if (busy.contains(file->finalPath) || busy.contains(file->partPath) || busy.contains(file->controlPath))
            return Reject(client, given.jobNumber, "already downloading \"" + file->finalPath + "\"");
        file->given = std::move(source);
        job->files.push_back(std::move(file));
    }
    Job* raw = m_jobs.Add(std::move(job));
    bool probing = false;
    for (auto& file : raw->files) {
        if (file->size > 0) continue;
        probing = true;
        StartProbe(file.get());
    }
    if (!probing) AcceptJob(raw);
}

void CEngine::AcceptJob(Job* job)
{
    vqLOCALJOBACCEPTED record{job->number, job->task, static_cast<int32_t>(job->files.size()), 0};
    for (auto& file : job->files) record.totalBytes += std::max<int64_t>(file->size, 0);
    Send(job->client, kLocalJobAccepted, nwCDNLocalCodec::EncodeJobAccepted(record));
    // Partial downloads of an earlier run: ask whether to continue them.
    // Only a part whose validator If-Range can carry is offered: without
    // one, a file changed since would be finished from its new version.
    bool ask = false;
    for (auto& file : job->files) {
        auto control = std::make_unique<CControlFile>();
        struct stat part;
        if (!control->Load(file->controlPath) || stat(file->partPath.c_str(), &part) != 0 ||
            part.st_size != control->size || control->url != file->given.url ||
            (file->size > 0 && control->size != file->size) || control->DoneBytes() == 0 ||
            IfRangeValidator(control->etag, control->lastModified).empty()) {
            unlink(file->controlPath.c_str());
            continue;
        }
        file->found = std::move(control);
        ask = true;
    }
    if (!ask) return StartJob(job);
    if (m_resumeForAll >= 0) return AnswerResume(job, m_resumeForAll == 1);
    job->state = Job::Asking;
    Send(job->client, kLocalAskResume, nwCDNLocalCodec::EncodeAskResume(job->number));
}

void CEngine::AnswerResume(Job* job, bool resume)
{
    // The time the user took to answer is nobody's silence.
    const double now = Now();
    for (auto& file : job->files) {
        file->schedule.Heard(now);
        if (!file->found) continue;
        if (resume) {
            file->resumed = true;
            file->size = file->found->size;
            file->etag = file->found->etag;
            file->lastModified = file->found->lastModified;
            std::vector<CFileSchedule::Span> spans;
            for (const CControlFile::Piece& piece : file->found->pieces)
                spans.push_back(CFileSchedule::Span{piece.start, piece.end, piece.done, false});
            file->schedule.Restore(std::move(spans));
        } else {
            unlink(file->controlPath.c_str());
            unlink(file->partPath.c_str());
        }
        file->found.reset();
    }
    StartJob(job);
}

void CEngine::StartJob(Job* job)
{
    // Room for every byte still to be reserved, per volume.
    std::map<dev_t, std::pair<int64_t, std::string>> needed;
    std::map<std::string, dev_t> devices; // by folder, each looked up once
    for (auto& file : job->files) {
        const std::string dir = file->finalPath.substr(0, file->finalPath.rfind('/') + 1);
        auto device = devices.find(dir);
        if (device == devices.end()) {
            struct stat folder;
            if (stat(dir.c_str(), &folder) != 0) continue;
            device = devices.emplace(dir, folder.st_dev).first;
        }
        auto& entry = needed[device->second];
        entry.second = dir;
        if (!file->resumed) entry.first += std::max<int64_t>(file->size, 0);
    }
    for (auto& [device, entry] : needed) {
        const int64_t available = FreeBytes(entry.second);
        if (available >= 0 && entry.first > available) return DiskFull(job, entry.second);
    }
    job->state = Job::Running;
    // Part files are made when their first connection starts (Schedule), so
    // the first requests do not wait for hundreds of files to be created.
    for (auto& file : job->files) {
        file->state = FileTask::Running;
        file->runningSince = Now();
        file->lastPresent = file->Present();
    }
    job->lastPresent = 0;
    for (auto& file : job->files) job->lastPresent += file->Present();
    Schedule(Now());
}

void CEngine::StopJob(Job* job, bool saveState)
{
    for (auto& file : job->files) {
        m_parts.ForgetMaking(file.get());
        m_parts.ForgetFlush(file.get());
        AbortTransfers(file.get(), nullptr);
        if (file->state == FileTask::Running && saveState) m_parts.Save(file.get());
        if (file->fd >= 0) close(file->fd);
        file->fd = -1;
    }
}

void CEngine::FinishJob(Job* job, int32_t valueB)
{
    if (job->state == Job::Ended) return;
    StopJob(job, true);
    job->state = Job::Ended;
    vqLOCALJOBFINISHED record{job->number, job->task, 0, job->filesDone, valueB};
    Send(job->client, kLocalJobFinished, nwCDNLocalCodec::EncodeJobFinished(record));
}

void CEngine::DiskFull(Job* job, const std::string& where)
{
    const std::string text = "not enough disk space for \"" + where + "\"";
    vqLOCALJOBERROR record{};
    record.jobNumber = job->number;
    record.taskNumber = job->task;
    record.kind = kLocalErrorDiskSpace;
    record.text = text.c_str();
    Send(job->client, kLocalJobError, nwCDNLocalCodec::EncodeJobError(record));
    // Files that never got a byte leave nothing behind.
    for (auto& file : job->files) {
        if (file->Present() > 0 || file->resumed) continue;
        AbortTransfers(file.get(), nullptr);
        if (file->fd >= 0) close(file->fd);
        file->fd = -1;
        file->state = FileTask::Failed;
        unlink(file->partPath.c_str());
        unlink(file->controlPath.c_str());
    }
    FinishJob(job, 2);
}

void CEngine::ReportProgress(Job* job, double now)
{
    vqLOCALPROGRESS record{};
    record.jobNumber = job->number;
    record.taskNumber = job->task;
    record.fileCount = static_cast<int32_t>(job->files.size());
    record.filesCompleted = job->filesDone;
    std::vector<vqLOCALFILERECORD> records;
    std::vector<std::string> names;
    for (auto& file : job->files) {
        record.totalBytes += std::max<int64_t>(file->size, 0);
        const int64_t present = file->Present();
        record.bytesPresent += present;
        file->rate = static_cast<int32_t>(std::min<int64_t>(present - file->lastPresent, INT32_MAX));
        file->lastPresent = present;
        if (file->schedule.Active() == 0) continue;
        vqLOCALFILERECORD entry{};
        snprintf(entry.id, sizeof entry.id, "%d", file->index);
        entry.fileSize = std::max<int64_t>(file->size, 0);
        entry.bytesPresent = present;
        entry.rate = file->rate;
        names.push_back(file->given.fileName);
        records.push_back(entry);
    }
    for (size_t i = 0; i < records.size(); ++i) records[i].text = names[i].c_str();
    record.rate = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(record.bytesPresent - job->lastPresent, 0), INT32_MAX));
    job->lastPresent = record.bytesPresent;
    record.elapsedSeconds = static_cast<int64_t>(now - job->started);
    record.recordCount = static_cast<int32_t>(records.size());
    record.records = records.empty() ? nullptr : records.data();
    Send(job->client, kLocalJobProgress, nwCDNLocalCodec::EncodeProgress(record));
}

// ---- files and transfers ----

bool CEngine::OpenForTransfer(FileTask* file)
{
    if (file->fd >= 0) return true;
    if (m_parts.Open(file, !file->resumed)) return true;
    const int error = errno;
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    PartFailed(file, error);
    return false;
}

void CEngine::PartFailed(FileTask* file, int error)
{
    if (error == ENOSPC || error == EDQUOT) DiskFull(file->job, file->finalPath);
    else FailFile(file);
}

void CEngine::Schedule(double now)
{
    int busy = 0;
    for (auto& transfer : m_transfers) busy += transfer->cancelled ? 0 : 1;
    // Size probes that wait for room on their server.
    for (auto& job : m_jobs) {
        if (job->state != Job::Probing) continue;
        for (auto& file : job->files)
            if (file->probeWaiting) StartProbe(file.get());
    }
    // Files being made, or made and waiting for a connection.
    int ahead = 0;
    for (auto& job : m_jobs) {
        if (job->state != Job::Running) continue;
        for (auto& owned : job->files) {
            FileTask* file = owned.get();
            const bool sequential = job->mode != kLocalOptionsHighSpeed;
            if (file->state != FileTask::Running) {
                if (file->state == FileTask::Done) continue;
                break;
            }
            if (file->schedule.Waiting(now)) {
                if (sequential) break;
                continue;
            }
            if (file->fd < 0 && m_parts.MakesAhead()) {
                // Made on the maker's thread, a few files ahead of the
                // connections, while the loop goes on receiving.
                if (file->makeId == 0) {
                    if (ahead >= kMakeAhead) break;
                    m_parts.Request(file);
                }
                ++ahead;
                if (sequential) break;
                continue;
            }
            if (file->fd < 0) {
                if (busy >= kMaxConnections) break;
                if (!OpenForTransfer(file)) break; // the job has ended
            }
            // A file whose connections each run slow is widened: more ranges split off.
            file->schedule.Look(file->size, now);
            const int room = m_servers.Room(file->origins[file->urlIndex], kMaxConnections - busy, now);
            for (int span : file->schedule.Start(file->size, room)) {
                StartTransfer(file, span);
                ++busy;
            }
            if (file->schedule.Active() == 0) ++ahead;
            if (sequential) break;
        }
    }
}

void CEngine::StartProbe(FileTask* file)
{
    file->state = FileTask::Probing;
    file->probeWaiting = m_servers.Room(file->origins[file->urlIndex], 1, Now()) == 0;
    if (file->probeWaiting) return;
    auto transfer = std::make_unique<Transfer>(this, file, -1);
    transfer->AskRange("0-0", "");
    m_servers.Opened(transfer->origin);
    m_loop->Add(transfer->easy);
    m_transfers.push_back(std::move(transfer));
}

void CEngine::StartTransfer(FileTask* file, int spanIndex)
{
    const CFileSchedule::Span& span = file->schedule.At(spanIndex);
    auto transfer = std::make_unique<Transfer>(this, file, spanIndex);
    transfer->pos = span.start + span.done;
    // One of a file's parallel connections: a range of its share, or a half
    // a widening split off. Shorter transfers (whole small files, the last
    // splits) over HTTPS share one HTTP/2 connection.
    const int64_t longRange = file->schedule.Wide() ? CFileSchedule::kLongRange : CFileSchedule::kBytesPerConnection;
    if (span.end - transfer->pos >= longRange) transfer->TakeLongRange();
    const bool whole = transfer->pos == 0 && (span.end == kOpenEnd || span.end == file->size);
    transfer->ranged = !whole;
    if (transfer->ranged) {
        const std::string first = std::to_string(transfer->pos) + "-";
        // Continue only the same file: a changed one answers 200 in full.
        transfer->AskRange(span.end == kOpenEnd ? first : first + std::to_string(span.end - 1),
                           IfRangeValidator(file->etag, file->lastModified));
    }
    m_servers.Opened(transfer->origin);
    m_loop->Add(transfer->easy);
    m_transfers.push_back(std::move(transfer));
}

void CEngine::AbortTransfers(FileTask* file, Transfer* except)
{
    for (auto& transfer : m_transfers) {
        if (transfer->file != file || transfer.get() == except || transfer->cancelled) continue;
        // What it received still belongs where it was going; a failed write
        // here only leaves those bytes to be fetched again.
        if (transfer->span >= 0 && file->fd >= 0) WriteOut(transfer.get());
        transfer->ReleaseBlock();
        EndTransfer(transfer.get());
        if (transfer->span >= 0) file->schedule.Release(transfer->span);
    }
}

void CEngine::EndTransfer(Transfer* transfer)
{
    transfer->cancelled = true;
    m_servers.Closed(transfer->origin, transfer->answered);
}

void CEngine::NoteAnswer(Transfer* transfer)
{
    if (transfer->answered || transfer->status < 200 || transfer->status > 299) return;
    transfer->answered = true;
    m_servers.Answered(transfer->origin);
}

size_t CEngine::OnBody(CTransfer* transfer, const char* data, size_t length)
{
    return Body(static_cast<Transfer*>(transfer), data, length);
}

bool CEngine::CheckResponse(Transfer* transfer)
{
    FileTask* file = transfer->file;
    const CAnswerCheck::Start verdict =
        CAnswerCheck::Judge(AnswerOf(transfer), FileOf(file));
    switch (verdict.action) {
    case CAnswerCheck::Start::kRefuse:
        transfer->badResponse = true;
        return false;
    case CAnswerCheck::Start::kDiscard:
        transfer->discard = true;
        return true;
    case CAnswerCheck::Start::kContradicts:
        transfer->claimedSize = verdict.size;
        return false;
    case CAnswerCheck::Start::kChanged:
        transfer->restartFile = true;
        transfer->restartSize = verdict.size;
        return false;
    case CAnswerCheck::Start::kWrite:
        if (verdict.size > 0) {
            if (!Reserve(transfer, verdict.size)) return false;
            file->size = verdict.size;
            file->schedule.At(transfer->span).end = file->size;
        }
        if (verdict.adoptValidators) {
            file->etag = transfer->etag;
            file->lastModified = transfer->lastModified;
        }
        return true;
    case CAnswerCheck::Start::kFromZero:
        break;
    }
    file->etag = transfer->etag;
    file->lastModified = transfer->lastModified;
    AbortTransfers(file, transfer);
    file->resumed = false;
    const bool learnt = verdict.size > 0;
    if (learnt) file->size = verdict.size;
    file->schedule.SingleStream(file->size);
    transfer->span = 0;
    transfer->pos = 0;
    m_parts.DropControl(file);
    if (ftruncate(file->fd, 0) != 0) {
        transfer->writeErrno = errno;
        return false;
    }
    if (learnt) return Reserve(transfer, verdict.size);
    if (file->size > 0 && fallocate(file->fd, 0, 0, file->size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        transfer->writeErrno = errno;
        return false;
    }
    return true;
}

bool CEngine::Reserve(Transfer* transfer, int64_t size)
{
    FileTask* file = transfer->file;
    struct stat part;
    const int64_t held = fstat(file->fd, &part) == 0 ? static_cast<int64_t>(part.st_size) : 0;
    const int64_t available = FreeBytes(file->partPath);
    if (available >= 0 && size - held > available) {
        transfer->writeErrno = ENOSPC;
        return false;
    }
    if (fallocate(file->fd, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        transfer->writeErrno = errno;
        return false;
    }
    return true;
}

size_t CEngine::Body(Transfer* transfer, const char* data, size_t length)
{
    NoteAnswer(transfer);
    if (transfer->span < 0) {
        // A size probe: the headers told everything. The one byte of a range
        // answer is read, so that its connection stays open for the
        // transfers; a whole file (the server ignored the range) is not.
        transfer->probeBytes += length;
        return transfer->status == 206 && transfer->probeBytes <= 1 ? length : 0;
    }
    if (!transfer->checked) {
        transfer->checked = true;
        if (!CheckResponse(transfer)) return 0;
    }
    if (transfer->discard) return length;
    if (transfer->writeErrno) return 0;
    FileTask* file = transfer->file;
    return transfer->Store(file->fd, file->schedule.At(transfer->span), data, length);
}

bool CEngine::WriteOut(Transfer* transfer)
{
    return transfer->WriteOut(transfer->file->fd, transfer->file->schedule.At(transfer->span));
}

void CEngine::FinishTransfer(Transfer* transfer, int curlResult)
{
    m_loop->Remove(transfer->easy);
    // Cancelled earlier: its span and counters were released then.
    if (transfer->cancelled) return;
    NoteAnswer(transfer);
    // Asked while the connection still counts as the server's.
    transfer->refusedForRoom = CServerRoom::IsRefusal(transfer->status) && m_servers.Refused(transfer->origin, Now());
    EndTransfer(transfer);
    FileTask* file = transfer->file;
    if (transfer->span < 0) return OnProbeDone(transfer, curlResult);
    if (file->state != FileTask::Running) return;
    if (!transfer->checked && (transfer->status == 200 || transfer->status == 206)) {
        // An answer without a body byte is judged as well (its length may
        // contradict the size); it may lay the spans out anew.
        transfer->checked = true;
        CheckResponse(transfer);
    }
    WriteOut(transfer);
    transfer->ReleaseBlock();
    file->schedule.Release(transfer->span);
    CFileSchedule::Span& span = file->schedule.At(transfer->span);
    const double now = Now();
    if (transfer->writeErrno) {
        if (transfer->writeErrno == ENOSPC || transfer->writeErrno == EDQUOT)
            return DiskFull(file->job, file->finalPath);
        return FailFile(file);
    }
    // The span waits, idle, for room on its server.
    if (transfer->refusedForRoom) return;
    file->cause.clear();
    if (transfer->claimedSize >= 0 || transfer->overrun) {
        // A body that ran past the size wrote into its span from byte 0
        // (a whole-file answer); none of it counts. The others wrote nothing.
        if (transfer->overrun) span.done = 0;
        file->cause = transfer->overrun ? SizeOverrun(file->size) : SizeContradiction(transfer->claimedSize, file->size);
        return PieceFailed(file, false, -1, now);
    }
    if (transfer->restartFile) {
        if (++file->restarts > kMaxRestarts) return PieceFailed(file, true, -1, now);
        // A file changed since its probe starts over at its new size,
        // reserved anew (so the volume's room is checked again).
        if (transfer->restartSize > 0) file->size = transfer->restartSize;
        file->etag.clear();
        file->lastModified.clear();
        return RestartFile(file);
    }
    CAnswerCheck::Ending ending;
    ending.ok = curlResult == CURLE_OK;
    // A server that cannot prove who it is will not on the next attempt either.
    ending.hopeless = curlResult == CURLE_TOO_MANY_REDIRECTS || curlResult == CURLE_UNSUPPORTED_PROTOCOL ||
                      curlResult == CURLE_URL_MALFORMAT || curlResult == CURLE_PEER_FAILED_VERIFICATION;
    ending.openEnd = span.end == kOpenEnd;
    ending.spanDone = span.done >= span.end - span.start;
    ending.reached = span.start + span.done;
    const CAnswerCheck::End verdict = CAnswerCheck::Judge(AnswerOf(transfer), ending);
    switch (verdict.action) {
    case CAnswerCheck::End::kFailed:
        return PieceFailed(file, verdict.permanent, verdict.retryAfter, now);
    case CAnswerCheck::End::kEndsHere:
        span.end = span.start + span.done;
        file->size = span.end;
        if (ftruncate(file->fd, file->size) != 0) return FailFile(file);
        [[fallthrough]];
    case CAnswerCheck::End::kSpanDone:
        file->schedule.Succeeded();
        if (!file->schedule.Complete()) return;
        return CompleteFile(file);
    case CAnswerCheck::End::kCutShort:
        file->cause = SizeContradiction(span.done, file->size);
        return PieceFailed(file, false, -1, now);
    case CAnswerCheck::End::kShortRange:
        return;
    }
}

void CEngine::OnProbeDone(Transfer* transfer, int)
{
    FileTask* file = transfer->file;
    if (file->state != FileTask::Probing) return;
    // Asked again once the server has room (Schedule).
    if (transfer->refusedForRoom) {
        file->probeWaiting = true;
        return;
    }
    const bool answered = (transfer->status == 200 || transfer->status == 206) && !transfer->badResponse;
    if (!answered && file->urlIndex + 1 < file->urls.size()) {
        ++file->urlIndex;
        return StartProbe(file);
    }
    // No alternative answered: the download itself will try them all again.
    if (!answered) file->urlIndex = 0;
    file->state = FileTask::Waiting;
    file->probedEtag = transfer->etag;
    file->probedLastModified = transfer->lastModified;
    if (transfer->status == 206 && transfer->rangeTotal > 0) file->size = transfer->rangeTotal;
    else if (transfer->status == 200 && transfer->contentLength > 0) file->size = transfer->contentLength;
    // A server that answers a range with the whole file gets one connection.
    if (transfer->status == 200) file->schedule.SetSingleStream();
    // A probe that learnt nothing leaves the size unknown; the download
    // itself then tries the alternatives.
    AcceptOnceProbed(file->job);
}

void CEngine::AcceptOnceProbed(Job* job)
{
    for (auto& other : job->files)
        if (other->state == FileTask::Probing) return;
    if (job->state == Job::Probing) AcceptJob(job);
}

void CEngine::PieceFailed(FileTask* file, bool permanent, long retryAfter, double now)
{
    if (file->schedule.PieceFailed(permanent, retryAfter, now) == CFileSchedule::Verdict::kRetry) return;
    // This alternative is done for; bytes from another server are not mixed
    // with its bytes, so the next one starts the file over.
    AbortTransfers(file, nullptr);
    if (++file->urlIndex >= file->urls.size()) return FailFile(file);
    file->schedule.NextAlternative(now);
    file->restarts = 0;
    if (file->Present() > 0 || !file->etag.empty() || !file->lastModified.empty()) {
        file->etag.clear();
        file->lastModified.clear();
        RestartFile(file);
    }
}

void CEngine::RestartFile(FileTask* file)
{
    AbortTransfers(file, nullptr);
    m_parts.DropControl(file);
    file->resumed = false;
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    if (!m_parts.Open(file, true)) {
        if (errno == ENOSPC || errno == EDQUOT) return DiskFull(file->job, file->finalPath);
        return FailFile(file);
    }
    m_parts.Save(file);
}

void CEngine::CompleteFile(FileTask* file)
{
    // Connections that wrote their last byte but have not ended yet.
    AbortTransfers(file, nullptr);
    m_parts.ForgetFlush(file);
    close(file->fd);
    file->fd = -1;
    if (rename(file->partPath.c_str(), file->finalPath.c_str()) != 0) return FailFile(file);
    unlink(file->controlPath.c_str());
    file->state = FileTask::Done;
    Job* job = file->job;
    ++job->filesDone;
    vqLOCALFILEDONE record{};
    record.jobNumber = job->number;
    record.taskNumber = job->task;
    snprintf(record.id, sizeof record.id, "%d", file->index);
    snprintf(record.localPath, sizeof record.localPath, "%s", file->finalPath.c_str());
    record.source = file->urls[file->urlIndex].c_str();
    Send(job->client, kLocalFileDone, nwCDNLocalCodec::EncodeFileDone(record));
    CheckJobEnd(job);
}

void CEngine::FailFile(FileTask* file)
{
    AbortTransfers(file, nullptr);
    if (file->state == FileTask::Running) m_parts.Save(file);
    file->state = FileTask::Failed;
    if (!file->cause.empty()) {
        const std::string text = file->finalPath + ": " + file->cause;
        vqLOCALJOBERROR record{};
        record.jobNumber = file->job->number;
        record.taskNumber = file->job->task;
        record.kind = kLocalErrorTransfer;
        record.text = text.c_str();
        Send(file->job->client, kLocalJobError, nwCDNLocalCodec::EncodeJobError(record));
    }
    // The job cannot complete here: the client falls back to its plain path.
    FinishJob(file->job, 1);
}

void CEngine::CheckJobEnd(Job* job)
{
    for (auto& file : job->files)
        if (file->state != FileTask::Done) return;
    ReportProgress(job, Now());
    FinishJob(job, 0);
}

void CEngine::Tick(double now)
{
    const bool online = Online();
    if (online != m_online) {
        m_online = online;
        for (auto& client : m_clients)
            if (m_jobs.RunsFor(client.get()))
                Send(client.get(), online ? kLocalNetworkRestored : kLocalNetworkLost,
                     nwCDNLocalCodec::EncodeNetworkNotice(vqLOCALNETWORKNOTICE{}));
    }
    for (auto& job : m_jobs) {
        if (job->state == Job::Probing) {
            // Probes that found no data in the file's bound end; the job is
            // accepted and then given up below, on the next tick.
            bool ended = false;
            for (auto& file : job->files) {
                if (file->state != FileTask::Probing || now - file->schedule.QuietSince() < SilenceSeconds()) continue;
                AbortTransfers(file.get(), nullptr);
                file->urlIndex = 0;
                file->probeWaiting = false;
                file->state = FileTask::Waiting;
                ended = true;
            }
            if (ended) AcceptOnceProbed(job.get());
            continue;
        }
        if (job->state != Job::Running) continue;
        ReportProgress(job.get(), now);
        // A file done within its first second never needs a control file:
        // without one, a crash only means starting that file over.
        for (auto& file : job->files) {
            if (file->state != FileTask::Running) continue;
            if (file->schedule.Silent(now, file->rate > 0)) {
                // No server gave it data for its whole bound: the job ends here.
                FailFile(file.get());
                break;
            }
            if (now - file->runningSince >= 1.0) m_parts.StartFlush(file.get());
        }
    }
}
