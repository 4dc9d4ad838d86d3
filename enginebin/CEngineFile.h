#pragma once
// One file of an engine job: where it goes, its alternatives, what is known
// of it (size, validators), its schedule of ranges and its part file.
//
// Contract: owned by its job (CEngineJob.h) and changed only on the engine's
// loop. fd is the part file's descriptor while it is open (-1 otherwise);
// makeId and flushId are non-zero while a helper thread works for it.

#include "enginebin/CFileSchedule.h"
#include "netlib/layers/CControlFile.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CEngineJob;

struct CEngineFile {
    enum State { Waiting, Probing, Running, Done, Failed };

    CEngineFile(CEngineJob* owner, bool highSpeed, long silenceSeconds, double firstBackoff)
        : job(owner), schedule(highSpeed, silenceSeconds, firstBackoff)
    {
    }

    // Bytes of the file on disk: all of it once done.
    int64_t Present() const
    {
        if (state == Done) return std::max<int64_t>(size, 0);
        return schedule.Present();
    }

    CEngineJob* job;
    int index = 0;
    nwLocalJobFile given;
    std::vector<std::string> urls;
    // The server of each alternative (CServerRoom::OriginOf), beside urls.
    std::vector<std::string> origins;
    size_t urlIndex = 0;
    // A size probe waits for room on its server (CServerRoom.h).
    bool probeWaiting = false;
    int restarts = 0;
    std::string finalPath, partPath, controlPath;
    int64_t size = -1;
    std::string etag, lastModified;
    // What the size probe's answer said of the file's version: an answer
    // of another length and another version is the file changed since.
    std::string probedEtag, probedLastModified;
    CFileSchedule schedule;
    int fd = -1;
    uint64_t makeId = 0; // while its part file is being made
    // While its data is being flushed: the record saved once that is done.
    uint64_t flushId = 0;
    std::unique_ptr<CControlFile> flushing;
    State state = Waiting;
    bool resumed = false;
    double runningSince = 0;
    int64_t lastPresent = 0;
    int32_t rate = 0;
    std::unique_ptr<CControlFile> found; // a control file of an earlier run
    // Why the last attempt failed, when that is worth telling the client
    // should the file fail; "" otherwise.
    std::string cause;
};
