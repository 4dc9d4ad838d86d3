#pragma once
// The files of a download beside its final name: the part file its bytes
// are written to and the control file that records which of them are there.
// Part files are made on the maker's thread (CFileMaker) and their data made
// durable on the flusher's (CFileFlusher) before a control file counts it;
// without a thread, the same is done on the loop.
//
// Contract:
// - Every call comes from the engine's loop. The files handed in belong to
//   the engine's job table (CJobTable.h), which outlives this object; a file
//   must be forgotten (ForgetMaking, ForgetFlush) before it is destroyed.
// - A file's part descriptor (CEngineFile::fd) is set here when it is made;
//   the engine closes it.
// - OnReady takes the helpers' results for one of their descriptors. A part
//   file that could not be made goes to failed with its errno, at once,
//   before the next result is looked at: failed may end the job, and the
//   job's other files then find themselves forgotten here.
// - A control file never counts a byte before it is on disk; none is left
//   counting bytes of a part file that is emptied (DropControl).

#include "enginebin/CEngineFile.h"
#include "enginebin/CEngineLoop.h"
#include "enginebin/CFileFlusher.h"
#include "enginebin/CFileMaker.h"
#include "enginebin/CJobTable.h"
#include "netlib/layers/CControlFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class CPartFiles {
public:
    using Failed = std::function<void(CEngineFile* file, int error)>;

    explicit CPartFiles(const CJobTable& jobs);
    CPartFiles(const CPartFiles&) = delete;
    CPartFiles& operator=(const CPartFiles&) = delete;

    // Lets the loop wake for the helpers; a helper it cannot watch is done without.
    void Watch(CEngineLoop& loop);
    // False when fd is none of the helpers'.
    bool OnReady(int fd, const Failed& failed);

    // Whether part files are made on a thread, ahead of their connections.
    bool MakesAhead() const { return m_maker != nullptr; }
    // Opens the part file on the loop (fresh: emptied and laid out anew);
    // false with errno set, the descriptor possibly left open.
    bool Open(CEngineFile* file, bool fresh);
    // Asks the maker for the file's part file; it comes back through OnReady.
    void Request(CEngineFile* file);
    // A part file still being made is closed (and, being empty, removed)
    // when it comes back.
    void ForgetMaking(CEngineFile* file);

    // Saves the control file at once, after flushing the bytes it counts.
    void Save(CEngineFile* file);
    // Saves it once the flusher has made the bytes it counts durable.
    void StartFlush(CEngineFile* file);
    // A record being flushed for the file is not saved any more.
    void ForgetFlush(CEngineFile* file);
    // Before the part file is emptied: no record may count its old bytes.
    void DropControl(CEngineFile* file);

private:
    // The record of a running file's ranges; false when there is nothing to describe.
    static bool ControlOf(const CEngineFile* file, CControlFile* control);
    void TakeMade(const Failed& failed);
    void TakeFlushed();

    const CJobTable& m_jobs;
    // The files being made, by request number.
    std::unique_ptr<CFileMaker> m_maker;
    std::map<uint64_t, CEngineFile*> m_making;
    uint64_t m_nextMakeId = 1;
    // The files whose record waits for a flush, by request number.
    std::unique_ptr<CFileFlusher> m_flusher;
    std::map<uint64_t, CEngineFile*> m_flushing;
    uint64_t m_nextFlushId = 1;
};
