/*
 * Jobs live in a list of owned pointers, so a job's address holds while others are added or swept;
 * every lookup here skips Ended jobs, which stay until Sweep erases them.
 */
#include "enginebin/CJobTable.h"

CEngineJob* CJobTable::Add(std::unique_ptr<CEngineJob> job)
{
    // Task numbers rise by one for each job added, whatever its client, so Find's task tells apart
    // jobs of the same client and number.
    job->task = m_nextTask++;
    m_jobs.push_back(std::move(job));
    return m_jobs.back().get();
}

CEngineJob* CJobTable::Find(const CEngineClient* client, int32_t number, int32_t task) const
{
    for (const auto& job : m_jobs)
        if (job->client == client && job->number == number && job->task == task && job->state != CEngineJob::Ended)
            return job.get();
    return nullptr;
}

bool CJobTable::Runs(const CEngineClient* client, int32_t number) const
{
    for (const auto& job : m_jobs)
        if (job->client == client && job->number == number && job->state != CEngineJob::Ended) return true;
    return false;
}

std::set<std::string> CJobTable::NamesInUse() const
{
    std::set<std::string> names;
    for (const auto& job : m_jobs) {
        if (job->state == CEngineJob::Ended) continue;
        // All three names of every file go in, finished files too, as they stay taken until the
        // job ends.
        for (const auto& file : job->files) names.insert({file->finalPath, file->partPath, file->controlPath});
    }
    return names;
}

bool CJobTable::PartInUse(const std::string& partPath) const
{
    for (const auto& job : m_jobs) {
        if (job->state == CEngineJob::Ended) continue;
        for (const auto& file : job->files)
            if (file->partPath == partPath && (file->fd >= 0 || file->makeId != 0)) return true;
    }
    return false;
}

int32_t CJobTable::Running() const
{
    int32_t running = 0;
    for (const auto& job : m_jobs) running += job->state == CEngineJob::Ended ? 0 : 1;
    return running;
}

bool CJobTable::RunsFor(const CEngineClient* client) const
{
    for (const auto& job : m_jobs)
        if (job->client == client && job->state != CEngineJob::Ended) return true;
    return false;
}

void CJobTable::Sweep()
{
    // Erasing destroys each Ended job, so pointers to them are no longer valid after this.
    m_jobs.remove_if([](const std::unique_ptr<CEngineJob>& job) { return job->state == CEngineJob::Ended; });
}
