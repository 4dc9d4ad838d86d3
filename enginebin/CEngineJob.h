#pragma once
// One job a client gave the engine: its files and where it stands.
//
// Contract: owned by the job table (CJobTable.h) and changed only on the
// engine's loop. client is the engine's record of the client that gave it:
// the engine ends a client's jobs when it closes the client, so a job that
// has not ended always has its client.

#include "enginebin/CEngineFile.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CEngineClient;

struct CEngineJob {
    enum State { Probing, Asking, Running, Ended };

    CEngineClient* client = nullptr;
    int32_t number = 0;
    int32_t task = 0;
    uint8_t mode = kLocalOptionsPlain;
    std::vector<std::unique_ptr<CEngineFile>> files;
    State state = Probing;
    double started = 0;
    int64_t lastPresent = 0;
    int filesDone = 0;
};
