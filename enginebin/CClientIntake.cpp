/*
 * Turns one client's byte stream into listener calls. The constructor gives each served code a
 * heap-held Route carrying the intake and the code, so the static OnFrame callback can reach
 * Handle. Feed passes bytes to the dispatcher, which calls OnFrame for each complete frame; a
 * false from Handle stops the intake, and Feed then reports -1. A job arrives either whole, as
 * kLocalJob under its own frame type, or as a header, then its files in index order, then an end;
 * m_assembling builds it, and HeldBytes reports its weight.
 */
#include "enginebin/CClientIntake.h"

#include <string>
#include <utility>

CClientIntake::CClientIntake(IClientIntakeListener* listener) : m_listener(listener)
{
    m_dispatcher.SetMaxPayload(kMaxFrame);
    const uint16_t codes[] = {kLocalJobOptions, kLocalJobTag,     kLocalStopJob,      kLocalServiceId,
                              kLocalMessage13,  kLocalEngineFlag, kLocalResumeAnswer, kLocalJobHeader,
                              kLocalJobFile,    kLocalJobEnd,     kLocalStatus};
    for (uint16_t code : codes) {
        // Each Route is held by unique_ptr so its address stays fixed while the vector grows,
        // because the dispatcher keeps the raw pointer.
        m_routes.push_back(std::make_unique<Route>(Route{this, code}));
        m_dispatcher.RegisterHandler(kLocalFrameType, code, &CClientIntake::OnFrame, m_routes.back().get());
    }
    m_routes.push_back(std::make_unique<Route>(Route{this, kLocalJob}));
    m_dispatcher.RegisterHandler(kLocalJobFrameType, kLocalJob, &CClientIntake::OnFrame, m_routes.back().get());
}

int32_t CClientIntake::Feed(const unsigned char* bytes, uint32_t length)
{
    if (m_dispatcher.Stopped()) return -1;
    const int32_t consumed = m_dispatcher.Feed(bytes, length);
    // Stopped is checked again because a handler may have stopped the intake during this feed; the
    // consumed count is then dropped and -1 closes the client.
    return consumed < 0 || m_dispatcher.Stopped() ? -1 : consumed;
}

void CClientIntake::OnFrame(const unsigned char* payload, uint32_t length, void* user)
{
    auto* route = static_cast<Route*>(user);
    if (!route->intake->Handle(route->code, payload, length)) route->intake->Stop();
}

void CClientIntake::DropAssembly()
{
    m_assembling.reset();
    m_assemblingBytes = 0;
}

bool CClientIntake::Handle(uint16_t code, const unsigned char* payload, uint32_t length)
{
    switch (code) {
    case kLocalJobOptions: {
        uint8_t mode = 0;
        const bool ok = nwCDNLocalCodec::DecodeJobOptions(payload, length, &mode);
        // Any mode byte other than high speed falls back to plain.
        m_mode = mode == kLocalOptionsHighSpeed ? kLocalOptionsHighSpeed : kLocalOptionsPlain;
        return ok;
    }
    case kLocalJob: {
        nwLocalJob job;
        if (!nwCDNLocalCodec::DecodeJob(payload, length, &job)) return false;
        m_listener->OnJob(this, std::move(job));
        return true;
    }
    case kLocalJobHeader: {
        auto job = std::make_unique<nwLocalJob>();
        if (!nwCDNLocalCodec::DecodeJobHeader(payload, length, job.get())) return false;
        // A new header drops any job still being assembled, so each client assembles at most one
        // job at a time.
        DropAssembly();
        if (job->fileCount > kLocalMaxJobFiles) {
            m_listener->OnJobRefused(this, job->jobNumber, "too many files (" + std::to_string(job->fileCount) + ")");
            // A refusal keeps the stream alive; with nothing assembling, this job's later files
            // are refused as out of order.
            return true;
        }
        m_assembling = std::move(job);
        return true;
    }
    case kLocalJobFile: {
        int32_t number = 0, index = 0;
        nwLocalJobFile file;
        if (!nwCDNLocalCodec::DecodeJobFile(payload, length, &number, &index, &file)) return false;
        nwLocalJob* job = m_assembling.get();
        // Files must arrive as 0, 1, 2… up to fileCount−1; with fileCount 3, a repeated index 1 or
        // a jump to 2 drops the assembly.
        if (!job || job->jobNumber != number || index != static_cast<int32_t>(job->files.size()) ||
            index >= job->fileCount) {
            DropAssembly();
            m_listener->OnJobRefused(this, number, "job file out of order");
            return true;
        }
        job->files.push_back(std::move(file));
        m_assemblingBytes += sizeof(nwLocalJobFile) + length;
        return true;
    }
    case kLocalJobEnd: {
        int32_t number = 0;
        if (!nwCDNLocalCodec::DecodeJobNumber(payload, length, &number)) return false;
        // The assembly is taken in every case, so an end always clears it, whether the job is
        // complete or refused.
        std::unique_ptr<nwLocalJob> job = std::move(m_assembling);
        m_assemblingBytes = 0;
        if (!job || job->jobNumber != number || static_cast<int32_t>(job->files.size()) != job->fileCount)
            m_listener->OnJobRefused(this, number, "job incomplete");
        else
            m_listener->OnJob(this, std::move(*job));
        return true;
    }
    case kLocalStopJob: {
        int32_t number = 0, task = 0;
        if (!nwCDNLocalCodec::DecodeStopJob(payload, length, &number, &task)) return false;
        m_listener->OnStopJob(this, number, task);
        return true;
    }
    case kLocalResumeAnswer: {
        vqLOCALRESUMEANSWER answer{};
        if (!nwCDNLocalCodec::DecodeResumeAnswer(payload, length, &answer)) return false;
        m_listener->OnResumeAnswer(this, answer);
        return true;
    }
    case kLocalStatus:
        m_listener->OnStatusAsked(this);
        return true;
    default:
        // The tag, the service identifier, the engine flag and message 13
        // change nothing in how this engine downloads.
        return true;
    }
}
