#pragma once
// What a client's frames ask of the engine, as CClientIntake reads them.
//
// Contract:
// - Every call fires from inside CClientIntake::Feed, in the order of the
//   client's frames, and only for frames that decoded; a frame that does not
//   decode ends the feed without a call.
// - A callee may Stop the intake (no further frame of the feed is handled)
//   but must not destroy it inside a call.
// - The intake passes every job it completes, whole or assembled from its
//   header, files and end, exactly once; a job it cannot complete is refused
//   through OnJobRefused instead. What the callee is given is its own.

#include "netlib/layers/nwCDNLocalCodec.h"

#include <cstdint>
#include <string>

class CClientIntake;

class IClientIntakeListener {
public:
    virtual ~IClientIntakeListener() = default;
    // A whole job. The options the client set before it stay in the intake
    // (CClientIntake::Mode) until the callee clears them.
    virtual void OnJob(CClientIntake* intake, nwLocalJob job) = 0;
    // A job that cannot be taken as sent, with the reason the client is told.
    virtual void OnJobRefused(CClientIntake* intake, int32_t jobNumber, const std::string& reason) = 0;
    virtual void OnStopJob(CClientIntake* intake, int32_t jobNumber, int32_t taskNumber) = 0;
    virtual void OnResumeAnswer(CClientIntake* intake, const vqLOCALRESUMEANSWER& answer) = 0;
    virtual void OnStatusAsked(CClientIntake* intake) = 0;
};
