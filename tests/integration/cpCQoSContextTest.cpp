// The connection context on real loopback sockets, driven through the
// thread's own message loop, with the wall clock injected for its timers.

#include "netlib/core/cpCMutex.h"
#include "netlib/core/cpClock.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/CVyx.h"
#include "netlib/runtime/cpCQoSContext.h"
#include "netlib/runtime/cpCTimerManager.h"
#include "netlib/runtime/nwCApplicationStack.h"
#include "platform/MessageLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kScriptLayerId = 0x7F01;
// Milliseconds returned by the injected clock; tests add to it by hand, so a timer can only fire
// after a test advances this value.
uint64_t g_nowMs = 1700000000000ull;
uint64_t FakeClock()
{
    return g_nowMs;
}

// A layer that records what its context tells it and consumes as told.
class ScriptLayer : public nwCApplicationStack {
public:
    // Each constructor overwrites this, so it points at the newest ScriptLayer; OpenWithLayer
    // reads it right after AddLayer to reach the layer the context built.
    static ScriptLayer* last;
    ScriptLayer() { last = this; }
    vqRESULT AddRef() override
    {
        ++m_refs;
        return VQ_OK;
    }
    // The count starts at zero, so the object lives only once an owner calls AddRef; the Release
    // that brings it back to zero deletes it, and nothing may touch it afterwards.
    vqRESULT Release() override
    {
        if (--m_refs == 0) delete this;
        return VQ_OK;
    }
    vqRESULT QueryInterface(uint32_t id, void** out) override
    {
        // Only IID_nwIQoSNetStack is answered; any other id returns VQ_E_NETWORK and leaves out
        // unwritten.
        if (id != IID_nwIQoSNetStack) return VQ_E_NETWORK;
        *out = static_cast<nwIQoSNetStack*>(this);
        return VQ_OK_NETWORK;
    }
    bool OnConnected() override
    {
        events.push_back("connected");
        return true;
    }
    // Copies every offered byte, then reports how many were consumed: consume when it is 0 or more
    // and below length, otherwise length. With consume 10 and 25 bytes it returns 10; with consume
    // -1, or 30 against 25 bytes, it returns 25.
    int32_t OnReceive(const unsigned char* bytes, uint32_t length) override
    {
        deliveries.emplace_back(reinterpret_cast<const char*>(bytes), length);
        return consume >= 0 && static_cast<uint32_t>(consume) < length ? consume : static_cast<int32_t>(length);
    }
    void OnClosed() override { events.push_back("closed"); }
    bool OnConnectTimeout() override
    {
        events.push_back("timeout");
        return true;
    }
    bool OnIdleTimeout() override
    {
        events.push_back("idle");
        return true;
    }
    // Callback names in call order; several tests compare the whole vector, so an extra or
    // reordered event fails them.
    std::vector<std::string> events;
    // One entry per OnReceive call holding every byte offered, including any the layer left
    // unconsumed.
    std::vector<std::string> deliveries;
    int32_t consume = -1; // -1: everything

private:
    int32_t m_refs = 0;
};
ScriptLayer* ScriptLayer::last = nullptr;

// Factory registered under kScriptLayerId; it hands the new object out through its nwIQoSNetStack
// base.
vqIUnknown* MakeScriptLayer()
{
    return static_cast<nwIQoSNetStack*>(new ScriptLayer());
}

class ContextTest : public testing::Test {
protected:
    // Order matters here: the fake clock and the layer factory go in before any context exists,
    // and the mutex must exist before CVyx takes it.
    void SetUp() override
    {
        // From here on the library's clock reads g_nowMs, so its timers move only when a test
        // advances that value and ticks the timer manager.
        cpSetClockForTesting(&FakeClock);
        vqRegisterClassForTesting(kScriptLayerId, &MakeScriptLayer);
        ASSERT_TRUE(lock.CreateInstance(CLSID_cpCMutex));
        network = std::make_unique<CVyx>(lock.As<cpCMutex>());
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port makes bind pick a free loopback port, which getsockname then reads back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A backlog of 0 keeps the accept queue as short as the kernel allows, which the
        // connect-timeout test fills with a single socket.
        ASSERT_EQ(listen(listener, 0), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // target keeps the IP in network byte order but the port in host order, converted back
        // with ntohs.
        target = cpADDRESS{htonl(INADDR_LOOPBACK), ntohs(address.sin_port)};
        ASSERT_TRUE(object.CreateInstance(CLSID_cpCQoSContext));
        context = object.As<vqIQoSContext>();
    }
    void TearDown() override
    {
        // context is still null if SetUp stopped early, so Close is only called on a context that
        // was created.
        if (context) context->Close();
        // The context is closed before its object is released, and the network goes after it; the
        // factory and clock are removed last.
        object.Assign(nullptr);
        network.reset();
        if (peer >= 0) close(peer);
        for (int fd : extra) close(fd);
        close(listener);
        vqRegisterClassForTesting(0, nullptr);
        cpSetClockForTesting(nullptr);
    }
    // Runs this thread's messages until done() or 10 s of real time.
    bool PumpUntil(const std::function<bool()>& done)
    {
        // Measured on the real steady clock, so moving the fake clock never shortens or extends
        // this wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            // Waiting at most 20 ms per message makes done() get rechecked even when no message
            // arrives.
            if (GetMessageTimeout(&msg, 20)) DispatchMessage(&msg);
        }
        return true;
    }
    // Runs every message already queued for this thread.
    void Drain()
    {
        MSG msg;
        while (PeekMessage(&msg, true)) DispatchMessage(&msg);
    }
    void OpenWithLayer(uint32_t mask)
    {
        // The mask passed to Open selects which events the context reports; AddLayer only works
        // after Open, and layer is taken from ScriptLayer::last.
        ASSERT_EQ(context->Open(1, mask, nullptr), VQ_OK_PLATFORM);
        ASSERT_EQ(context->AddLayer(kScriptLayerId, false), VQ_OK_PLATFORM);
        layer = ScriptLayer::last;
    }
    void ConnectAndAccept()
    {
        ASSERT_EQ(context->Connect(target), VQ_OK_PLATFORM);
        // The loopback connect completes without accept, so the layer sees "connected" first and
        // the server side is accepted afterwards.
        ASSERT_TRUE(PumpUntil([&] { return !layer->events.empty(); }));
        ASSERT_EQ(layer->events[0], "connected");
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    int32_t State()
    {
        // Stays -1 if GetState does not write it.
        int32_t state = -1;
        context->GetState(&state);
        return state;
    }
    // Collects bytes until length is reached, 10 s pass with no data, or the peer closes or fails,
    // so it can return fewer than asked.
    std::string PeerRead(size_t length)
    {
        std::string got;
        while (got.size() < length) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) break;
            char buffer[4096];
            ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    vqSmartPtr lock;
    std::unique_ptr<CVyx> network;
    vqSmartPtr object;
    vqIQoSContext* context = nullptr;
    // Not reference-counted here: the context owns the layer.
    ScriptLayer* layer = nullptr;
    int listener = -1;
    int peer = -1;
    // Sockets a test opens besides peer; TearDown closes them.
    std::vector<int> extra;
    cpADDRESS target{};
};

} // namespace

TEST_F(ContextTest, StateAndSettingRules)
{
    EXPECT_EQ(context->Connect(target), VQ_E_PLATFORM); // before Open
    ASSERT_EQ(context->Open(1, 1, nullptr), VQ_OK_PLATFORM);
    EXPECT_EQ(State(), QOS_OPEN);
    // A second Open while open is rejected and leaves the state as it was.
    EXPECT_EQ(context->Open(1, 5, nullptr), VQ_E_PLATFORM);
    EXPECT_EQ(State(), QOS_OPEN);
    context->AddEventMask(3); // bit 1 is set already: nothing changes
    context->AddEventMask(4);
    context->RemoveEventMask(1);
    uint32_t rate = 0;
    EXPECT_EQ(context->GetReceiveRate(&rate), VQ_E_PLATFORM); // bit 8 not set
    context->AddEventMask(8);
    EXPECT_EQ(context->GetReceiveRate(&rate), VQ_OK_PLATFORM);
    const int32_t seconds = 3;
    EXPECT_EQ(context->SetParam(QOS_PARAM_IDLE_LIMIT, &seconds), VQ_OK_PLATFORM);
    // Parameter id 2 is rejected.
    EXPECT_EQ(context->SetParam(2, &seconds), VQ_E_PLATFORM);
    EXPECT_EQ(context->SetAction(9), VQ_E_PLATFORM);
    EXPECT_EQ(context->SetActionLimit(0, &seconds), VQ_E_PLATFORM); // no action left
    EXPECT_EQ(context->SetAction(6), VQ_OK_PLATFORM);
    // Up to 255 characters are accepted; the 256-character name is rejected and does not replace
    // the stored one, as the read-back below shows.
    EXPECT_EQ(context->SetHostName(std::string(255, 'h').c_str()), VQ_OK_PLATFORM);
    EXPECT_EQ(context->SetHostName(std::string(256, 'h').c_str()), VQ_E_PLATFORM);
    const char* name = nullptr;
    context->GetHostName(&name);
    EXPECT_EQ(std::string(name), std::string(255, 'h'));
    EXPECT_EQ(context->SetHostName(nullptr), VQ_E_PLATFORM);
    EXPECT_EQ(context->MarkAddressFailed(), VQ_E_PLATFORM); // no address yet
    // No layer was added, so there is no top layer.
    EXPECT_EQ(context->GetTopLayer(), nullptr);
    void* out = nullptr;
    // The context itself does not answer the layer interface.
    EXPECT_EQ(context->QueryInterface(IID_nwIQoSNetStack, &out), VQ_E_NOINTERFACE);
}

TEST_F(ContextTest, UnconsumedBytesComeBackInFrontOfNewerOnes)
{
    OpenWithLayer(0);
    ConnectAndAccept();
    // 10 of the 25 bytes get consumed, so 15 are left over; with the 3 new bytes the second
    // delivery is 15 + 3 = 18 bytes, old ones first.
    layer->consume = 10;
    const std::string first = "0123456789abcdefghijklmno"; // 25 bytes
    ASSERT_EQ(send(peer, first.data(), first.size(), 0), 25);
    ASSERT_TRUE(PumpUntil([&] { return layer->deliveries.size() == 1; }));
    EXPECT_EQ(layer->deliveries[0], first);
    layer->consume = -1;
    ASSERT_EQ(send(peer, "XYZ", 3, 0), 3);
    ASSERT_TRUE(PumpUntil([&] { return layer->deliveries.size() == 2; }));
    EXPECT_EQ(layer->deliveries[1], "abcdefghijklmnoXYZ");
}

TEST_F(ContextTest, AReceiveRoundHandsTheFirstBytesOverBeforeTheRestIsRead)
{
    // A size probe wants the header, not the megabytes the server already
    // pushed behind it: with a round of one read, the layer sees the first
    // kilobyte alone, and the rest still arrives, round after round.
    OpenWithLayer(0);
    const int32_t round = 1024;
    // A round of 1024 bytes; the negative value below is then rejected, and the 1024 still
    // applies.
    ASSERT_EQ(context->SetParam(QOS_PARAM_RECEIVE_ROUND, &round), VQ_OK_PLATFORM);
    const int32_t negative = -1;
    EXPECT_EQ(context->SetParam(QOS_PARAM_RECEIVE_ROUND, &negative), VQ_E_PLATFORM);
    ConnectAndAccept();
    std::string sent(3u << 20, '\0');
    // Mixing in i / 4096 keeps the pattern from repeating, so a duplicated, lost or reordered
    // piece breaks the equality check.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
    // 3 MiB is more than the socket buffers hold, so a separate thread keeps sending while this
    // thread pumps the context that drains them.
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = send(peer, sent.data() + at, sent.size() - at, 0);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    });
    size_t received = 0;
    const bool all = PumpUntil([&] {
        received = 0;
        for (const std::string& piece : layer->deliveries) received += piece.size();
        return received >= sent.size();
    });
    // Joined before any ASSERT can return, since a still-joinable std::thread would terminate the
    // program when destroyed.
    writer.join();
    ASSERT_TRUE(all) << received;
    std::string joined;
    size_t largest = 0;
    for (const std::string& piece : layer->deliveries) {
        joined += piece;
        largest = std::max(largest, piece.size());
    }
    EXPECT_TRUE(joined == sent);
    // The very first delivery holds at most one round.
    EXPECT_LE(layer->deliveries.front().size(), 1024u);
    EXPECT_LE(largest, 2048u); // one round: a full read, or short reads adding up to it
    // Moved to a budgeted action, the round stays.
    ASSERT_EQ(context->SetAction(6), VQ_OK_PLATFORM);
    // A 1 MiB receive budget, far above the 64 KiB sent, so only the round can keep deliveries
    // small.
    const int32_t budget = 1 << 20;
    ASSERT_EQ(context->SetActionLimit(cpQOS_LIMIT_RECEIVE, &budget), VQ_OK_PLATFORM);
    const size_t before = layer->deliveries.size();
    const std::string more(64 * 1024, 'm');
    ASSERT_EQ(send(peer, more.data(), more.size(), 0), static_cast<ssize_t>(more.size()));
    ASSERT_TRUE(PumpUntil([&] {
        size_t got = 0;
        for (size_t i = before; i < layer->deliveries.size(); ++i) got += layer->deliveries[i].size();
        return got >= more.size();
    }));
    for (size_t i = before; i < layer->deliveries.size(); ++i) EXPECT_LE(layer->deliveries[i].size(), 2048u);
}

TEST_F(ContextTest, LayersSendAndThePeerCloses)
{
    OpenWithLayer(0);
    const std::string early = "queued before the connection";
    // Send before Connect is accepted and queued; the peer must read these bytes ahead of the ones
    // the layer sends later.
    ASSERT_EQ(context->Send(vqBUFFER{early.data(), static_cast<uint32_t>(early.size())}), VQ_OK_PLATFORM);
    ConnectAndAccept();
    const std::string later = " and after";
    layer->SendToLower(vqBUFFER{later.data(), static_cast<uint32_t>(later.size())});
    EXPECT_EQ(PeerRead(early.size() + later.size()), early + later);
    close(peer);
    // Marked closed so TearDown does not close the descriptor a second time.
    peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return State() == QOS_CLOSED; }));
    EXPECT_EQ(layer->events, (std::vector<std::string>{"connected", "closed"}));
    // After the close: sends are dropped, late deferred events ignored.
    EXPECT_EQ(context->Send(vqBUFFER{"x", 1}), VQ_OK_PLATFORM);
    // Starts non-zero so the check shows GetPendingSendBytes actually wrote 0.
    uint32_t pending = 7;
    context->GetPendingSendBytes(&pending);
    EXPECT_EQ(pending, 0u);
    // Neither the late PostClose nor a second Close may add a third event.
    context->PostClose();
    EXPECT_EQ(context->Close(), VQ_OK_PLATFORM);
    EXPECT_EQ(layer->events.size(), 2u);
}

TEST_F(ContextTest, ConnectThatNeverCompletesTimesOut)
{
    // The listener's queue is full: a further connect is never answered.
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    // The listener never accepts, so this completed connect stays in the accept queue and fills
    // it.
    extra.push_back(filler);
    sockaddr_in address{AF_INET, htons(target.port), {target.ip}, {}};
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int second = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    extra.push_back(second);
    // Non-blocking, so connect returns at once; its result is ignored and the socket only keeps
    // the queue occupied.
    connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address);
    OpenWithLayer(QOS_EVENT_CONNECT_TIMEOUT);
    ASSERT_EQ(context->Connect(target), VQ_OK_PLATFORM);
    EXPECT_EQ(State(), QOS_CONNECTING);
    // 4900 ms after Connect nothing may fire; 200 ms more makes 5100 ms, so the expected timeout
    // lies between those two values.
    g_nowMs += 4900;
    cpCTimerManager::Get()->Tick();
    Drain();
    EXPECT_TRUE(layer->events.empty());
    g_nowMs += 200;
    cpCTimerManager::Get()->Tick();
    ASSERT_TRUE(PumpUntil([&] { return State() == QOS_CLOSED; }));
    EXPECT_EQ(layer->events, (std::vector<std::string>{"timeout", "closed"}));
}

TEST_F(ContextTest, IdleEventComesOnceUntilDataArrives)
{
    OpenWithLayer(QOS_EVENT_IDLE);
    const int32_t limit = 3;
    // The limit is counted in scheduler ticks: the test calls OnSchedulerTick directly and counts
    // each call as one.
    context->SetParam(QOS_PARAM_IDLE_LIMIT, &limit);
    ConnectAndAccept();
    auto* owner = static_cast<cpCQoSContext*>(context);
    auto tick = [&] {
        uint32_t received = 0, sent = 0;
        owner->OnSchedulerTick(received, sent);
    };
    // Three ticks only reach the limit of 3, so "connected" stays the only event.
    for (int i = 0; i < 3; ++i) tick();
    Drain();
    EXPECT_EQ(layer->events.size(), 1u);
    for (int i = 0; i < 5; ++i) tick(); // the 4th tick queues it, once
    ASSERT_TRUE(PumpUntil([&] { return layer->events.size() == 2; }));
    EXPECT_EQ(layer->events[1], "idle");
    // Incoming data restarts the idle count, so four more ticks give a second "idle".
    ASSERT_EQ(send(peer, "x", 1, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return layer->deliveries.size() == 1; }));
    for (int i = 0; i < 4; ++i) tick();
    ASSERT_TRUE(PumpUntil([&] { return layer->events.size() == 3; }));
    EXPECT_EQ(layer->events[2], "idle");
    EXPECT_EQ(State(), QOS_QUIET); // the connection stays open
}

TEST_F(ContextTest, ABudgetedConnectionKeepsSendingWhileItsReceiveBudgetRunsOutEachSecond)
{
    // Both directions run out of budget within every second; each tick must
    // let both continue, not only the receiving side.
    constexpr int32_t kPerSecond = 2048;
    // 3 × 2048 = 6144 bytes each way, three seconds of budget; one send of this size fits in the
    // loopback buffers.
    constexpr size_t kBytes = 3 * kPerSecond;
    OpenWithLayer(0);
    ASSERT_EQ(context->SetAction(cpQOS_OWN), VQ_OK_PLATFORM);
    context->SetActionLimit(cpQOS_LIMIT_RECEIVE, &kPerSecond);
    context->SetActionLimit(cpQOS_LIMIT_SEND, &kPerSecond);
    ConnectAndAccept();
    const std::string inbound(kBytes, 'i');
    const std::string outbound(kBytes, 'o');
    ASSERT_EQ(send(peer, inbound.data(), inbound.size(), 0), static_cast<ssize_t>(kBytes));
    layer->SendToLower(vqBUFFER{outbound.data(), static_cast<uint32_t>(outbound.size())});
    size_t atPeer = 0;
    auto delivered = [&] {
        size_t total = 0;
        for (const std::string& piece : layer->deliveries) total += piece.size();
        return total;
    };
    auto peerReads = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) atPeer += static_cast<size_t>(n);
        return atPeer;
    };
    auto* owner = static_cast<cpCQoSContext*>(context);
    for (size_t second = 1; second <= 3; ++second) {
        // Both sides must stop exactly at the budget: 2048 bytes in the first second, 4096 after
        // one tick, 6144 after two.
        const size_t expected = second * kPerSecond;
        ASSERT_TRUE(PumpUntil([&] { return delivered() == expected && peerReads() == expected; }))
            << "second " << second << ": received " << delivered() << ", sent " << atPeer;
        uint32_t received = 0, sent = 0;
        // Each tick reports the 2048 bytes moved each way and frees both budgets for the next
        // second.
        owner->OnSchedulerTick(received, sent);
        EXPECT_EQ(received, static_cast<uint32_t>(kPerSecond));
        EXPECT_EQ(sent, static_cast<uint32_t>(kPerSecond));
    }
}
