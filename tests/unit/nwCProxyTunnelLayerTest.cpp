// The proxy layer at the bottom of a mock context: the CONNECT request it
// sends, the proxy's answer fed in pieces, and what it lets through.

#include "MockQoSContext.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/layers/vqIProxyTunnelLayer.h"
#include "netlib/runtime/nwIQoSNetStack.h"

#include <gtest/gtest.h>

#include <string>

using testing::_;
using testing::Return;

namespace {

// The exact bytes the layer must write toward the proxy when Tunnel is given "files.test:443" and
// the authorization value used in the first test; with an empty authorization, the refusal test
// expects the same request without the Proxy-Authorization line.
const std::string kConnect = "CONNECT files.test:443 HTTP/1.1\r\nHost: files.test:443\r\n"
                             "Proxy-Authorization: Basic emRyOnB3\r\n\r\n";

class Rig {
public:
    // Reaches one layer instance both as vqIProxyTunnelLayer (Tunnel, Forward, failure text) and
    // as nwIQoSNetStack (the stack events). The NiceMock context's default actions record what the
    // layer sends down in toProxy and what it delivers up in upper, and count how often it reports
    // the upper connection.
    Rig()
    {
        context = new testing::NiceMock<MockQoSContext>();
        contextRef.Assign(context);
        EXPECT_TRUE(layerRef.CreateInstance(CLSID_nwCProxyTunnelLayer));
        proxy = static_cast<vqIProxyTunnelLayer*>(layerRef.Get());
        void* face = nullptr;
        EXPECT_TRUE(layerRef.QueryInterface(IID_nwIQoSNetStack, &face));
        stack = static_cast<nwIQoSNetStack*>(face);
        stack->SetContext(context);
        // Every buffer is appended, so tests compare the whole byte stream sent toward the proxy,
        // in order; the matcher only takes calls made by this stack.
        ON_CALL(*context, SendFromLayer(stack, _)).WillByDefault([this](nwIQoSNetStack*, const vqBUFFER& buffer) {
            toProxy.append(static_cast<const char*>(buffer.data), buffer.length);
            return VQ_OK_PLATFORM;
        });
        // Claims every byte offered, so the layer never has to keep plaintext for the upper
        // layers.
        ON_CALL(*context, DeliverUp(stack, _, _))
            .WillByDefault([this](nwIQoSNetStack*, const unsigned char* bytes, uint32_t length) {
                upper.append(reinterpret_cast<const char*>(bytes), length);
                return static_cast<int32_t>(length);
            });
        // Counted so tests can require that the layers above hear of the tunnel exactly once, or
        // never.
        ON_CALL(*context, NotifyUpperConnected(stack)).WillByDefault([this](nwIQoSNetStack*) {
            ++upperConnected;
            return VQ_OK_PLATFORM;
        });
    }
    // As the context delivers: what was not consumed comes again in front.
    void Deliver(const std::string& bytes)
    {
        // Once a receive has failed, further bytes are dropped, as the context would drop them
        // after a close.
        if (closed) return;
        inbox += bytes;
        // The whole inbox is offered, including what earlier calls left unconsumed: if 10 of 30
        // bytes were taken, the next call offers the other 20 followed by the new bytes.
        const int32_t consumed =
            stack->OnReceive(reinterpret_cast<const unsigned char*>(inbox.data()), static_cast<uint32_t>(inbox.size()));
        // A negative count asks for the close; the rig calls OnClose itself, which is how the
        // refusal test sees closed and a failure text.
        if (consumed < 0) {
            closed = true;
            stack->OnClose();
            return;
        }
        inbox.erase(0, static_cast<size_t>(consumed));
    }
    void SendDown(const std::string& bytes) { stack->SendDown(vqBUFFER{bytes.data(), static_cast<uint32_t>(bytes.size())}); }
    std::string Failure()
    {
        vqCString text;
        // An empty string stands both for no failure and for a failed GetFailureText call.
        return VQ_SUCCEEDED(proxy->GetFailureText(&text)) ? text.GetString() : "";
    }

    testing::NiceMock<MockQoSContext>* context;
    vqSmartPtr contextRef;
    vqSmartPtr layerRef;
    vqIProxyTunnelLayer* proxy = nullptr;
    nwIQoSNetStack* stack = nullptr;
    std::string toProxy, upper, inbox;
    int upperConnected = 0;
    bool closed = false;
};

} // namespace

// The answer split at every offset: the layers above hear of the connection
// once, after the whole header; what they sent early follows the CONNECT,
// and the bytes behind the header are theirs.
TEST(ProxyTunnelLayer, A200AnswerOpensTheTunnelWhereverItIsSplit)
{
    const std::string answer = "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n";
    const std::string after = "\x16\x03\x01 server hello";
    const std::string whole = answer + after;
    // Split runs up to whole.size() inclusive, so both an empty first delivery and an empty second
    // delivery are covered.
    for (size_t split = 0; split <= whole.size(); ++split) {
        SCOPED_TRACE(split);
        Rig rig;
        ASSERT_EQ(rig.proxy->Tunnel("proxy.test:3128", "files.test:443", "Basic emRyOnB3"), VQ_OK_NETWORK);
        // Written before the connection exists; it must be held and must go out only after the
        // CONNECT.
        rig.SendDown("client hello");
        // In tunnel mode OnConnected returns false, while Forward mode returns true; afterwards
        // only the CONNECT has gone out.
        EXPECT_FALSE(rig.stack->OnConnected());
        EXPECT_EQ(rig.toProxy, kConnect);
        rig.Deliver(whole.substr(0, split));
        // While the answer's header is incomplete, nothing is released either way; from split ==
        // answer.size() on, the header is whole after the first delivery, so these checks are
        // skipped.
        if (split < answer.size()) {
            EXPECT_EQ(rig.upperConnected, 0);
            EXPECT_EQ(rig.toProxy, kConnect);
        }
        rig.Deliver(whole.substr(split));
        EXPECT_EQ(rig.upperConnected, 1);
        EXPECT_EQ(rig.toProxy, kConnect + "client hello");
        // The proxy's header never reaches the layers above, only the bytes behind its blank line.
        EXPECT_EQ(rig.upper, after);
        // Once the tunnel is open, SendDown passes straight through.
        rig.SendDown("finished");
        EXPECT_EQ(rig.toProxy, kConnect + "client hello" + "finished");
        EXPECT_EQ(rig.Failure(), "");
    }
}

TEST(ProxyTunnelLayer, ARefusalClosesAndSaysWhatTheProxyAnswered)
{
    const struct {
        std::string answer;
        std::string failure;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "proxy proxy.test:3128 answered CONNECT with HTTP 407 Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "proxy proxy.test:3128 answered CONNECT with HTTP 403 Forbidden"},
        {"HTTP/1.0 502 Bad Gateway\r\n\r\n", "proxy proxy.test:3128 answered CONNECT with HTTP 502 Bad Gateway"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "proxy proxy.test:3128 gave no HTTP answer to CONNECT"},
    };
    // Each non-2xx status line is reported with its code and reason text; an answer that is not
    // HTTP gets its own wording.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Rig rig;
        // An empty authorization leaves out the Proxy-Authorization line, as the expectation below
        // shows.
        rig.proxy->Tunnel("proxy.test:3128", "files.test:443", "");
        rig.SendDown("client hello");
        rig.stack->OnConnected();
        EXPECT_EQ(rig.toProxy, "CONNECT files.test:443 HTTP/1.1\r\nHost: files.test:443\r\n\r\n");
        // The trailing "more" must not reach the upper layers: the refusal makes OnReceive return
        // a negative count, and the rig closes.
        rig.Deliver(c.answer + "more");
        EXPECT_TRUE(rig.closed);
        EXPECT_EQ(rig.upperConnected, 0);
        EXPECT_EQ(rig.upper, "");
        // The held client hello is dropped, never sent through a proxy that refused.
        EXPECT_EQ(rig.toProxy.find("client hello"), std::string::npos);
        EXPECT_EQ(rig.Failure(), c.failure);
    }
}

TEST(ProxyTunnelLayer, AProxyThatClosesWithoutAnAnswerIsNamedButAConnectThatFailedIsNot)
{
    {
        Rig rig;
        rig.proxy->Tunnel("proxy.test:3128", "files.test:443", "");
        rig.stack->OnConnected();
        // A close after OnConnected but before any answer names the proxy in the failure text.
        rig.stack->OnClose();
        EXPECT_EQ(rig.Failure(), "proxy proxy.test:3128 closed the connection before answering CONNECT");
    }
    {
        Rig rig;
        rig.proxy->Tunnel("proxy.test:3128", "files.test:443", "");
        rig.stack->OnClose(); // refused: the connect's own failure says it
        // A close before OnConnected leaves no failure text, yet GetProxyName still returns the
        // address given to Tunnel.
        EXPECT_EQ(rig.Failure(), "");
        vqCString name;
        ASSERT_EQ(rig.proxy->GetProxyName(&name), VQ_OK_NETWORK);
        EXPECT_STREQ(name.GetString(), "proxy.test:3128");
    }
}

TEST(ProxyTunnelLayer, ForwardingPassesBothWaysFromTheStart)
{
    Rig rig;
    // Forward mode sends no CONNECT and parses no answer: bytes pass as they are in both
    // directions.
    ASSERT_EQ(rig.proxy->Forward("proxy.test:3128"), VQ_OK_NETWORK);
    rig.SendDown("GET http://files.test/ HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(rig.stack->OnConnected());
    rig.Deliver("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(rig.toProxy, "GET http://files.test/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(rig.upper, "HTTP/1.1 200 OK\r\n\r\n");
    // In forward mode NotifyUpperConnected is not called, even though OnConnected returned true.
    EXPECT_EQ(rig.upperConnected, 0);
    EXPECT_EQ(rig.Failure(), "");
}
