#pragma once
// The engine's jobs, and what it asks of all of them at once: a client's
// running job, the names running files take, how many jobs run.
//
// Contract:
// - Owns its jobs. A job that ends stays in the table, in the Ended state,
//   until Sweep, which the engine calls after each loop round: pointers to
//   jobs and their files stay valid within a round, also while the table
//   is iterated.
// - Clients are compared by address only, never reached through.

#include "enginebin/CEngineJob.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

class CJobTable {
public:
    using Jobs = std::list<std::unique_ptr<CEngineJob>>;

    // Takes the job and gives it the next task number.
    CEngineJob* Add(std::unique_ptr<CEngineJob> job);
    // The client's job of that number and task that has not ended.
    CEngineJob* Find(const CEngineClient* client, int32_t number, int32_t task) const;
    // Whether the client has a job of that number that has not ended.
    bool Runs(const CEngineClient* client, int32_t number) const;
    // Every name the files of jobs that have not ended take: final, part and
    // control files, finished or on their way.
    std::set<std::string> NamesInUse() const;
    // Whether a file of a job that has not ended holds this part file open
    // or has it being made.
    bool PartInUse(const std::string& partPath) const;
    int32_t Running() const;
    bool RunsFor(const CEngineClient* client) const;
    void Sweep();
    bool Empty() const { return m_jobs.empty(); }

    Jobs::iterator begin() { return m_jobs.begin(); }
    Jobs::iterator end() { return m_jobs.end(); }

private:
    Jobs m_jobs;
    int32_t m_nextTask = 1;
};
