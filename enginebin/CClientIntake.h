#pragma once
// One client's stream of frames read into requests: the frame dispatcher
// routed for the codes the engine serves, the codec's decoders, the job
// options and the assembly of a job from its header, files and end.
//
// Contract:
// - Feed hands the bytes received so far; the requests they complete go to
//   the listener (IClientIntakeListener.h) before Feed returns. It returns
//   the bytes consumed from the front (the rest is fed again with more), or
//   -1 when the stream is broken (a frame that no route takes, that is too
//   long, or that does not decode, or the intake was stopped): the client
//   is then closed.
// - Nothing here touches a socket, a file or a folder.
// - The listener is not owned and must outlive the intake.

#include "enginebin/IClientIntakeListener.h"
#include "netlib/layers/nwCDNLocalCodec.h"
#include "netlib/runtime/nwCStreamDispatcher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CClientIntake {
public:
    // A frame is at most a job of one message (below kLocalSingleJobLimit)
    // or one file of a job (a URL of up to 64 KiB).
    static constexpr uint32_t kMaxFrame = 128u * 1024;

    explicit CClientIntake(IClientIntakeListener* listener);
    CClientIntake(const CClientIntake&) = delete;
    CClientIntake& operator=(const CClientIntake&) = delete;

    int32_t Feed(const unsigned char* bytes, uint32_t length);
    // For good: no further frame is handled, even from a feed in progress.
    void Stop() { m_dispatcher.Stop(); }
    bool Stopped() const { return m_dispatcher.Stopped(); }

    // The options for the client's next job: plain unless it asked for high speed.
    uint8_t Mode() const { return m_mode; }
    void ClearMode() { m_mode = kLocalOptionsPlain; }
    // What the files of a job still arriving hold.
    size_t HeldBytes() const { return m_assemblingBytes; }

private:
    struct Route {
        CClientIntake* intake;
        uint16_t code;
    };
    static void OnFrame(const unsigned char* payload, uint32_t length, void* user);
    // False when the frame does not decode.
    bool Handle(uint16_t code, const unsigned char* payload, uint32_t length);
    void DropAssembly();

    IClientIntakeListener* m_listener;
    nwCStreamDispatcher m_dispatcher;
    std::vector<std::unique_ptr<Route>> m_routes;
    uint8_t m_mode = kLocalOptionsPlain;
    std::unique_ptr<nwLocalJob> m_assembling;
    size_t m_assemblingBytes = 0;
};
