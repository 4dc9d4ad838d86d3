#pragma once
// The download engine: one event loop (CEngineLoop: epoll and libcurl's
// multi socket interface) for the clients on 127.0.0.1 and for every
// transfer; no thread per transfer. CEngine owns the clients (each read
// through a CClientIntake), the table of jobs and their files, and wires the
// rest: each file's ranges and connections are its CFileSchedule, each
// connection a CTransfer. Part and control files are CPartFiles' (made and
// flushed on helper threads); what an answer means is CAnswerCheck's.
//
// Contract:
// - Run blocks until Stop is asked (SIGTERM / SIGINT through the signal fd),
//   or the engine has been idle for idleExitSeconds (no client and no
//   running job). Before it returns every partial download's control file
//   is saved and every file closed.
// - A client of another user is closed at once, before anything is read.
// - Every job gets an acceptance or a rejection; an accepted job ends with a
//   job-finished message (value b non-zero when given up) unless the client
//   stops it or goes away first, in which case its control files are kept.
// - A file appears under its final name only once complete and closed.

#include "enginebin/CClientIntake.h"
#include "enginebin/CEngineLoop.h"
#include "enginebin/CFileSchedule.h"
#include "enginebin/CJobTable.h"
#include "enginebin/CPartFiles.h"
#include "enginebin/CServerRoom.h"
#include "enginebin/CTransfer.h"
#include "enginebin/IClientIntakeListener.h"
#include "enginebin/ITransferListener.h"
#include "netlib/layers/CControlFile.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CEngineClient;

class CEngine : private IClientIntakeListener, private ITransferListener {
public:
    static constexpr int kIdleExitSeconds = 60;

    // listenFd: a listening socket on 127.0.0.1; signalFd: readable when the
    // engine must stop. Both are owned by the caller.
    CEngine(int listenFd, uint16_t port, int signalFd, int idleExitSeconds = kIdleExitSeconds);
    ~CEngine() override;
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    int Run();

    using Client = CEngineClient;
    using Job = CEngineJob;
    using FileTask = CEngineFile;
    struct Transfer;

private:
    void Accept();
    void ReadClient(Client* client);
    void FlushClient(Client* client);
    void CloseClient(Client* client);
    void Send(Client* client, uint16_t code, const nwCDNLocalCodec::Bytes& payload);
    Client* ClientOf(CClientIntake* intake) const;
    // IClientIntakeListener: what the clients' frames ask.
    void OnJob(CClientIntake* intake, nwLocalJob job) override;
    void OnJobRefused(CClientIntake* intake, int32_t jobNumber, const std::string& reason) override;
    void OnStopJob(CClientIntake* intake, int32_t jobNumber, int32_t taskNumber) override;
    void OnResumeAnswer(CClientIntake* intake, const vqLOCALRESUMEANSWER& answer) override;
    void OnStatusAsked(CClientIntake* intake) override;

    void SubmitJob(Client* client, nwLocalJob job);
    void Reject(Client* client, int32_t jobNumber, const std::string& reason);
    void AcceptJob(Job* job);
    void StartJob(Job* job);
    void AnswerResume(Job* job, bool resume);
    void StopJob(Job* job, bool saveState);
    void FinishJob(Job* job, int32_t valueB);
    void ReportProgress(Job* job, double now);
    void DiskFull(Job* job, const std::string& folder);

    bool OpenForTransfer(FileTask* file);
    // A part file could not be opened or made (error: its errno).
    void PartFailed(FileTask* file, int error);
    void Schedule(double now);
    void StartTransfer(FileTask* file, int span);
    void StartProbe(FileTask* file);
    void FinishTransfer(Transfer* transfer, int curlResult);
    void OnProbeDone(Transfer* transfer, int curlResult);
    // Accepts the job once none of its files is being probed.
    void AcceptOnceProbed(Job* job);
    void PieceFailed(FileTask* file, bool permanent, long retryAfter, double now);
    void RestartFile(FileTask* file);
    void CompleteFile(FileTask* file);
    void FailFile(FileTask* file);
    void AbortTransfers(FileTask* file, Transfer* except);
    // A transfer's connection is done with: it leaves its server's count
    // and is swept from the loop after this round.
    void EndTransfer(Transfer* transfer);
    // A transfer's answer is a success: its server serves it.
    void NoteAnswer(Transfer* transfer);
    void CheckJobEnd(Job* job);
    void Tick(double now);

    // One of our own descriptors is ready (the loop's own order).
    void OnReady(int fd, uint32_t events);
    void WatchClient(Client* client);
    // Whether what is held for all clients together stays within its bound.
    bool WithinClientBudget() const;

    // ITransferListener: a transfer's body, judged and written here.
    size_t OnBody(CTransfer* transfer, const char* data, size_t length) override;
    size_t Body(Transfer* transfer, const char* data, size_t length);
    bool WriteOut(Transfer* transfer);
    bool CheckResponse(Transfer* transfer);
    // Reserves a size learnt from an answer, only where the volume has room
    // for it; false with the transfer's writeErrno set otherwise.
    bool Reserve(Transfer* transfer, int64_t size);

    int m_listenFd;
    uint16_t m_port;
    int m_signalFd;
    int m_idleExitSeconds;
    std::unique_ptr<CEngineLoop> m_loop;
    std::list<std::unique_ptr<Client>> m_clients;
    CJobTable m_jobs;
    std::list<std::unique_ptr<Transfer>> m_transfers;
    bool m_stop = false;
    double m_idleSince = 0;
    double m_lastTick = 0;
    bool m_online = true;
    // The user's "apply to all" answer for the rest of this run: -1 none yet.
    int m_resumeForAll = -1;
    // The part and control files, with their helper threads.
    CPartFiles m_parts;
    // How many connections each server takes at once.
    CServerRoom m_servers;
};
