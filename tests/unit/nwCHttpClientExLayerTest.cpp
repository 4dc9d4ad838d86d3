// The HTTP client layer against a scripted peer: a mock connection context
// that records every byte the layer sends and delivers response bytes the
// way the real context does (unconsumed bytes stay in front of newer ones, a
// negative answer closes the connection).

#include "MockQoSContext.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/http/nwCHttpRequestHeaderBuilder.h"
#include "netlib/layers/nwCHttpClientExLayer.h"
#include "netlib/layers/nwIHttpClientExEventListener.h"
#include "netlib/layers/vqIHttpClientExLayer.h"
#include "netlib/layers/vqIProxyTunnelLayer.h"
#include "netlib/runtime/cpADDRESS.h"
#include "netlib/runtime/cpResolver.h"
#include "netlib/runtime/nwIQoSNetStack.h"
#include "platform/CodePage.h"
#include "unit/TestNames.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using testing::_;
using testing::Return;

namespace {

constexpr int32_t kCookie = 77;
constexpr uint32_t kFilesIp = 0x0A00000A;
constexpr uint32_t kSecureIp = 0x0B00000A;
constexpr uint32_t kProxyIp = 0x0C00000A;

// Names the layer may look up; nothing here touches the network.
bool FakeResolve(const char* name, std::vector<cpADDRESS>* addresses)
{
    if (strcasecmp(name, "files.test") == 0) {
        *addresses = {cpADDRESS{kFilesIp, 0}};
        return true;
    }
    if (strcasecmp(name, "secure.test") == 0) {
        *addresses = {cpADDRESS{kSecureIp, 0}};
        return true;
    }
    if (strcasecmp(name, "proxy.test") == 0) {
        *addresses = {cpADDRESS{kProxyIp, 0}};
        return true;
    }
    cpADDRESS literal{0, 0};
    literal.v6 = true;
    if (inet_pton(AF_INET6, name, literal.ip6) == 1) {
        *addresses = {literal};
        return true;
    }
    return false;
}

std::string Referer()
{
    return std::string("Referer: ") + nwCHttpRequestHeaderBuilder::DefaultReferer() + "\r\n";
}

// A GET as the layer sends it with no headers of the caller's.
std::string PlainGet(const std::string& target, const std::string& host)
{
    return "GET " + target + " HTTP/1.1\r\nAccept: */*\r\n" + Referer() +
           "Accept-Language: ko\r\nUser-Agent: TandemClient\r\nHost: " + host + "\r\nConnection: Keep-Alive\r\n\r\n";
}

// Records every listener call; "data" entries of one run are written once,
// since how a body is cut into calls depends on how it arrived.
class RecordingListener : public nwIHttpClientExEventListener {
public:
    void OnConnected(int32_t cookie) override { Record("connected", cookie); }
    void OnResponseHeader(int32_t cookie) override { Record("header", cookie); }
    int32_t OnReceiveData(int32_t cookie, const unsigned char* data, int32_t length) override
    {
        offers.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        const int32_t consumed = length < consumeLimit ? length : consumeLimit;
        body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(consumed));
        Record("data", cookie);
        return answer ? answer(length) : consumed;
    }
    void OnReceiveComplete(int32_t cookie) override { Record("complete", cookie); }
    void OnSendReady(int32_t cookie) override { Record("sendready", cookie); }
    void OnClosed(int32_t cookie) override { Record("closed", cookie); }
    void OnConnectTimeout(int32_t cookie) override { Record("connecttimeout", cookie); }
    void OnRecvTimeout(int32_t cookie) override { Record("recvtimeout", cookie); }
    void OnHostUnreach(int32_t cookie) override { Record("hostunreach", cookie); }

    std::vector<std::string> events;
    std::vector<std::string> offers;
    std::string body;
    int32_t consumeLimit = INT32_MAX;
    // Replaces the count answered from OnReceiveData when set.
    std::function<int32_t(int32_t offered)> answer;
    // Runs after an event is recorded.
    std::function<void(const std::string& event)> hook;

private:
    void Record(const char* event, int32_t cookie)
    {
        EXPECT_EQ(cookie, kCookie) << event;
        if (!(event == std::string("data") && !events.empty() && events.back() == "data")) events.push_back(event);
        if (hook) hook(event);
    }
};

// One layer on a mock context that plays the connection and its peer.
class Rig {
public:
    explicit Rig(bool strict = false)
    {
        if (strict)
            context = new testing::StrictMock<MockQoSContext>();
        else
            context = new testing::NiceMock<MockQoSContext>();
        contextRef.Assign(context);
        EXPECT_TRUE(layerRef.CreateInstance(CLSID_nwCHttpClientExLayer));
        client = static_cast<vqIHttpClientExLayer*>(layerRef.Get());
        void* face = nullptr;
        EXPECT_TRUE(layerRef.QueryInterface(IID_nwIQoSNetStack, &face));
        stack = static_cast<nwIQoSNetStack*>(face);
        stack->SetContext(context);
        ON_CALL(*context, SendFromLayer(stack, _)).WillByDefault([this](nwIQoSNetStack*, const vqBUFFER& buffer) {
            wire.append(static_cast<const char*>(buffer.data), buffer.length);
            return VQ_OK_PLATFORM;
        });
        ON_CALL(*context, Close()).WillByDefault([this] { return PeerClose(); });
        ON_CALL(*context, Connect(_)).WillByDefault(Return(VQ_OK_PLATFORM));
        ON_CALL(*context, SetHostName(_)).WillByDefault(Return(VQ_OK_PLATFORM));
        ON_CALL(*context, SetAddress(_)).WillByDefault(Return(VQ_OK_PLATFORM));
        ON_CALL(*context, RemoveEventMask(_)).WillByDefault(Return(VQ_OK_PLATFORM));
        ON_CALL(*context, AddEventMask(_)).WillByDefault(Return(VQ_OK_PLATFORM));
        // As the real context answers while no TLS layer can be made.
        ON_CALL(*context, FindLayer(_, _)).WillByDefault(Return(VQ_E_PLATFORM));
        ON_CALL(*context, AddLayer(_, _)).WillByDefault(Return(VQ_E_PLATFORM));
        client->SetEventListener(&listener, kCookie);
    }

    void ConnectTo(const char* url) { EXPECT_EQ(client->Connect(url), VQ_OK_NETWORK) << url; }

    // What the context does with received bytes.
    void Deliver(const std::string& bytes)
    {
        if (closed) return;
        inbox += bytes;
        maxInbox = inbox.size() > maxInbox ? inbox.size() : maxInbox;
        const int32_t consumed =
            stack->OnReceive(reinterpret_cast<const unsigned char*>(inbox.data()), static_cast<uint32_t>(inbox.size()));
        if (consumed < 0 || static_cast<size_t>(consumed) > inbox.size()) {
            refused = true;
            context->Close();
            return;
        }
        inbox.erase(0, static_cast<size_t>(consumed));
    }

    vqRESULT PeerClose()
    {
        if (!closed) {
            closed = true;
            stack->OnClose();
        }
        return VQ_OK_PLATFORM;
    }

    std::string Header(const char* name)
    {
        vqCString value;
        if (VQ_FAILED(client->GetResponseHeader(name, &value))) return "(none)";
        return value.GetString();
    }
    int32_t Status()
    {
        int32_t status = -1;
        EXPECT_EQ(client->GetStatusCode(&status), VQ_OK_NETWORK);
        return status;
    }
    // The length, and whether the layer called it usable.
    int64_t ContentLength(bool usable = true)
    {
        int64_t length = -1;
        EXPECT_EQ(client->GetContentLength(&length), usable ? VQ_OK_NETWORK : VQ_E_NETWORK);
        return length;
    }

    MockQoSContext* context;
    vqSmartPtr contextRef;
    vqSmartPtr layerRef;
    vqIHttpClientExLayer* client;
    nwIQoSNetStack* stack;
    RecordingListener listener;
    std::string wire;
    std::string inbox;
    size_t maxInbox = 0;
    bool closed = false;
    bool refused = false;
};

class HttpClientLayer : public testing::Test {
protected:
    void SetUp() override
    {
        SetSystemCodeSetForTesting("UTF-8");
        cpSetResolverForTesting(&FakeResolve);
        // The machine's proxy settings are not the test's.
        for (const char* name : kProxyVariables) unsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : kProxyVariables) unsetenv(name);
        cpSetResolverForTesting(nullptr);
        SetSystemCodeSetForTesting(nullptr);
    }
    static constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                      "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
};

typedef std::vector<std::string> Events;

} // namespace

TEST_F(HttpClientLayer, IsMadeByItsClassIdWithTwoFacesOnOneObject)
{
    vqSmartPtr layer;
    ASSERT_TRUE(layer.CreateInstance(CLSID_nwCHttpClientExLayer));
    void* face = nullptr;
    ASSERT_TRUE(layer.QueryInterface(IID_nwIQoSNetStack, &face));
    auto* stack = static_cast<nwIQoSNetStack*>(face);
    EXPECT_EQ(static_cast<nwIQoSNetStack*>(static_cast<nwCHttpClientExLayer*>(layer.As<vqIHttpClientExLayer>())), stack);
    void* other = nullptr;
    EXPECT_EQ(layer.Get()->QueryInterface(0x2017, &other), VQ_E_NETWORK);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(stack->QueryInterface(IID_nwIQoSNetStack, &other), VQ_OK_NETWORK);
    EXPECT_EQ(other, face);
    // A reference taken through the stack face keeps the object when the
    // public face lets go.
    stack->AddRef();
    layer.Assign(nullptr);
    EXPECT_TRUE(stack->OnUnreachable());
    stack->Release();
}

TEST_F(HttpClientLayer, ConnectTakesHostPortAndTargetFromTheUrl)
{
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* requestTarget;
        const char* hostHeader; // the port only when it is not the scheme's
    };
    const Case cases[] = {
        {"http://files.test/pub/a.zip", "files.test", 80, "/pub/a.zip", "files.test"},
        {"http://files.test", "files.test", 80, "/", "files.test"},
        {"http://files.test/", "files.test", 80, "/", "files.test"},
        {"HTTP://Files.Test:8080/a b/c.zip", "Files.Test", 8080, "/a%20b/c.zip", "Files.Test:8080"},
        {"http://files.test:/x", "files.test", 80, "/x", "files.test"},
        {"http://files.test:00080/x", "files.test", 80, "/x", "files.test"},
        {"http://files.test:1/x", "files.test", 1, "/x", "files.test:1"},
        {"http://files.test:65535/dir/", "files.test", 65535, "/dir/", "files.test:65535"},
        {"http://files.test/list?user=a b&id=7", "files.test", 80, "/list?user=a%20b&id=7", "files.test"},
        {"http://files.test/%41", "files.test", 80, "/%41", "files.test"}, // sent as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Rig rig(true);
        testing::InSequence order;
        EXPECT_CALL(*rig.context, RemoveEventMask(QOS_EVENT_SEND_DRAINED)).WillOnce(Return(VQ_OK_PLATFORM));
        EXPECT_CALL(*rig.context, SetHostName(testing::StrEq(c.host))).WillOnce(Return(VQ_OK_PLATFORM));
        EXPECT_CALL(*rig.context, SetAddress(testing::AllOf(testing::Field(&cpADDRESS::ip, kFilesIp),
                                                            testing::Field(&cpADDRESS::port, c.port))))
            .WillOnce(Return(VQ_OK_PLATFORM));
        EXPECT_CALL(*rig.context, Connect(testing::AllOf(testing::Field(&cpADDRESS::ip, kFilesIp),
                                                         testing::Field(&cpADDRESS::port, c.port))))
            .WillOnce(Return(VQ_OK_PLATFORM));
        EXPECT_CALL(*rig.context, SendFromLayer(rig.stack, _));
        rig.ConnectTo(c.url);
        EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
        EXPECT_EQ(rig.wire, PlainGet(c.requestTarget, c.hostHeader));
    }
}

// The brackets of an IPv6 literal are the URL's, not the address's: the
// address cache gets the bare literal, the Host line the bracketed one.
TEST_F(HttpClientLayer, AnIpv6LiteralIsConnectedToAndNamedInBracketsInTheHostLine)
{
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* hostHeader;
    };
    const Case cases[] = {
        {"http://[::1]:8080/a.bin", "::1", 8080, "[::1]:8080"},
        {"http://[::1]/a.bin", "::1", 80, "[::1]"},
        {"http://[::1]:/a.bin", "::1", 80, "[::1]"},
        {"http://[2001:DB8::7]:65535/a.bin", "2001:DB8::7", 65535, "[2001:DB8::7]:65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Rig rig;
        EXPECT_CALL(*rig.context, SetHostName(testing::StrEq(c.host))).WillOnce(Return(VQ_OK_PLATFORM));
        cpADDRESS target{0, 0};
        EXPECT_CALL(*rig.context, Connect(_)).WillOnce(testing::DoAll(testing::SaveArg<0>(&target), Return(VQ_OK_PLATFORM)));
        rig.ConnectTo(c.url);
        EXPECT_TRUE(target.v6);
        EXPECT_EQ(target.port, c.port);
        in6_addr expected{};
        ASSERT_EQ(inet_pton(AF_INET6, c.host, &expected), 1);
        EXPECT_EQ(memcmp(target.ip6, expected.s6_addr, 16), 0) << cpAddressText(target);
        EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
        EXPECT_EQ(rig.wire, PlainGet("/a.bin", c.hostHeader));
    }
}

TEST_F(HttpClientLayer, UserInformationIsSentAsBasicAuthorizationAndNowhereElse)
{
    Rig rig;
    EXPECT_CALL(*rig.context, SetHostName(testing::StrEq("files.test"))).WillOnce(Return(VQ_OK_PLATFORM));
    EXPECT_CALL(*rig.context, Connect(testing::Field(&cpADDRESS::port, 8080))).WillOnce(Return(VQ_OK_PLATFORM));
    rig.ConnectTo("http://zdr:p%40ss%2Fw@files.test:8080/a.bin");
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
    const std::string head = "GET /a.bin HTTP/1.1\r\n";
    ASSERT_EQ(rig.wire.compare(0, head.size(), head), 0) << rig.wire;
    EXPECT_NE(rig.wire.find("\r\nHost: files.test:8080\r\n"), std::string::npos) << rig.wire;
    EXPECT_NE(rig.wire.find("\r\nAuthorization: Basic emRyOnBAc3Mvdw==\r\n"), std::string::npos) << rig.wire;
    EXPECT_EQ(rig.wire.find("zdr"), std::string::npos) << rig.wire;
}

TEST_F(HttpClientLayer, ConnectFailsCleanlyForUrlsItCannotUse)
{
    const std::string longHost = "http://" + std::string(256, 'a') + "/";
    const char* const urls[] = {
        "",
        "ftp://files.test/",
        "httpx://files.test/",
        "http:/files.test/",
        "http://",
        "https://",
        "http:///a",
        "http://:80/a",
        "http://files.test:65536/",
        "http://files.test:99999999999999999999/",
        "http://files.test:8a/",
        "http://files.test:-1/",
        "http://files.test:+80/",
        "http://files.test: 80/",
        "http://files.test:0/",
        "http://unknown.test/",
        "http://files .test/",
        "http://files.test\r\nX-Injected: 1/",
        longHost.c_str(),
        "http://[::1/",
        "http://[::1]x/",
        "http://[::1]]/",
        "http://[]/",
        "http://[zz::1]/",
        "http://[10.0.0.10]/",
        "http://::1/",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(PrintableBytes(url));
        Rig rig(true); // any call on the context fails the test
        EXPECT_EQ(rig.client->Connect(url), VQ_E_NETWORK);
        EXPECT_EQ(rig.client->SendGetRequest(), VQ_E_NETWORK);
    }
    Rig rig(true);
    EXPECT_EQ(rig.client->Connect(nullptr), VQ_E_NETWORK);
}

TEST_F(HttpClientLayer, ConnectFailsWithoutAContextAndWhenTheContextRefuses)
{
    vqSmartPtr layer;
    ASSERT_TRUE(layer.CreateInstance(CLSID_nwCHttpClientExLayer));
    EXPECT_EQ(layer.As<vqIHttpClientExLayer>()->Connect("http://files.test/"), VQ_E_NETWORK);

    Rig rig;
    EXPECT_CALL(*rig.context, Connect(_)).WillOnce(Return(VQ_E_PLATFORM)).WillOnce(Return(VQ_OK_PLATFORM));
    EXPECT_EQ(rig.client->Connect("http://files.test/a"), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_E_NETWORK);
    EXPECT_EQ(rig.wire, "");
    rig.ConnectTo("http://files.test/a");
    // One connection per instance.
    EXPECT_EQ(rig.client->Connect("http://files.test/b"), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
    EXPECT_EQ(rig.wire, PlainGet("/a", "files.test"));
}

TEST_F(HttpClientLayer, HttpsFailsCleanlyWhenNoTlsLayerCanBePutBelow)
{
    Rig rig(true);
    EXPECT_CALL(*rig.context, FindLayer(CLSID_nwCSecureSocketClientLayer, _)).WillOnce(Return(VQ_E_PLATFORM));
    EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCSecureSocketClientLayer, true)).WillOnce(Return(VQ_E_PLATFORM));
    EXPECT_EQ(rig.client->Connect("https://secure.test/a"), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_E_NETWORK);
    EXPECT_EQ(rig.wire, "");
}

TEST_F(HttpClientLayer, HttpsPutsATlsLayerBelowOnceAndConnectsToItsPort)
{
    struct Case {
        const char* url;
        bool tlsPresent;
        uint16_t port;
        const char* hostHeader; // the port only when it is not https's 443
        const char* target;
    };
    const Case cases[] = {
        {"https://secure.test/a", false, 443, "secure.test", "/a"},
        {"HTTPS://Secure.Test:8443/a", false, 8443, "Secure.Test:8443", "/a"},
        {"https://secure.test", true, 443, "secure.test", "/"},
        {"https://secure.test:80/b", false, 80, "secure.test:80", "/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Rig rig;
        vqIUnknown* tls = rig.client; // any object stands for the TLS layer
        if (c.tlsPresent) {
            EXPECT_CALL(*rig.context, FindLayer(CLSID_nwCSecureSocketClientLayer, _))
                .WillOnce(testing::DoAll(testing::SetArgPointee<1>(tls), Return(VQ_OK_PLATFORM)));
            EXPECT_CALL(*rig.context, AddLayer(_, _)).Times(0);
        } else {
            EXPECT_CALL(*rig.context, FindLayer(CLSID_nwCSecureSocketClientLayer, _)).WillOnce(Return(VQ_E_PLATFORM));
            EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCSecureSocketClientLayer, true))
                .WillOnce(Return(VQ_OK_PLATFORM));
        }
        EXPECT_CALL(*rig.context, Connect(testing::AllOf(testing::Field(&cpADDRESS::ip, kSecureIp),
                                                         testing::Field(&cpADDRESS::port, c.port))));
        rig.ConnectTo(c.url);
        EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
        EXPECT_EQ(rig.wire, PlainGet(c.target, c.hostHeader));
    }
}

TEST_F(HttpClientLayer, SendsOneRequestWithTheCallersHeadersBeforeTheConnectionIsUp)
{
    Rig rig;
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_E_NETWORK); // no Connect yet
    rig.ConnectTo("http://files.test/files/a b.zip?x=1");
    EXPECT_EQ(rig.client->SetRequestHeader("range", "bytes=100-"), VQ_OK_NETWORK);
    EXPECT_EQ(rig.client->SetRequestHeader("X-Extra", "a/b"), VQ_OK_NETWORK);
    EXPECT_EQ(rig.client->SetRequestHeader("X-Extra", "c/d"), VQ_OK_NETWORK);
    EXPECT_EQ(rig.client->SetRequestHeader("Cookie", "k=v; w=x"), VQ_OK_NETWORK);
    EXPECT_EQ(rig.client->SetQueryParameter("y", "2 3"), VQ_OK_NETWORK);
    const std::pair<const char*, const char*> unusable[] = {{nullptr, "v"}, {"", "v"}, {"n", nullptr}, {"n", ""}};
    for (const auto& [name, value] : unusable) {
        EXPECT_EQ(rig.client->SetRequestHeader(name, value), VQ_E_NETWORK);
        EXPECT_EQ(rig.client->SetQueryParameter(name, value), VQ_E_NETWORK);
    }
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
    EXPECT_EQ(rig.wire, "GET /files/a%20b.zip?x=1&y=2%203 HTTP/1.1\r\n"
                        "Accept: */*\r\n" +
                            Referer() +
                            "Accept-Language: ko\r\n"
                            "User-Agent: TandemClient\r\n"
                            "Range: bytes=100-\r\n"
                            "Host: files.test\r\n"
                            "Connection: Keep-Alive\r\n"
                            "X-Extra: c%2Fd\r\n"
                            "Cookie: k=v; w=x\r\n"
                            "\r\n");
    const std::string sent = rig.wire;
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendPostRequest(1), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SetRequestHeader("X-Late", "1"), VQ_E_NETWORK);
    EXPECT_EQ(rig.wire, sent);
    // The connection comes up after the request was handed to the context.
    EXPECT_TRUE(rig.stack->OnConnected());
    EXPECT_EQ(rig.listener.events, Events{"connected"});
}

TEST_F(HttpClientLayer, AHeaderSplitAtAnyOffsetParsesTheSame)
{
    const std::string response = "HTTP/1.1 200 OK\r\n"
                                 "Content-Length: 10\r\n"
                                 "Location: /a%20b\r\n"
                                 "\r\n"
                                 "0123456789";
    const size_t headerLength = response.find("\r\n\r\n") + 4;
    for (size_t split = 0; split <= response.size(); ++split) {
        SCOPED_TRACE(split);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        rig.Deliver(response.substr(0, split));
        EXPECT_EQ(rig.listener.events.empty(), split < headerLength);
        rig.Deliver(response.substr(split));
        EXPECT_EQ(rig.listener.events, (Events{"header", "data", "complete"}));
        EXPECT_EQ(rig.listener.body, "0123456789");
        EXPECT_EQ(rig.Status(), 200);
        EXPECT_EQ(rig.ContentLength(), 10);
        EXPECT_EQ(rig.Header("Location:"), "/a%20b"); // as sent
        EXPECT_EQ(rig.inbox, "");
    }
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    for (char byte : response) rig.Deliver(std::string(1, byte));
    EXPECT_EQ(rig.listener.events, (Events{"header", "data", "complete"}));
    EXPECT_EQ(rig.listener.body, "0123456789");
    EXPECT_EQ(rig.listener.offers.size(), 10u);
}

TEST_F(HttpClientLayer, HeaderAndFirstBodyBytesInOneBlockAreHandledInOnePass)
{
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    rig.listener.hook = [&](const std::string& event) {
        if (event == "header") {
            EXPECT_EQ(rig.listener.body, "");
        }
    };
    rig.Deliver("HTTP/1.1 206 Partial Content\r\nContent-Length: 8\r\n\r\nabc");
    EXPECT_EQ(rig.listener.events, (Events{"header", "data"}));
    EXPECT_EQ(rig.listener.offers, Events{"abc"});
    EXPECT_EQ(rig.Status(), 206);
    rig.Deliver("defgh");
    EXPECT_EQ(rig.listener.events, (Events{"header", "data", "complete"}));
    EXPECT_EQ(rig.listener.body, "abcdefgh");
}

TEST_F(HttpClientLayer, BytesTheListenerLeavesAreOfferedAgain)
{
    struct Case {
        const char* name;
        int32_t limit; // per call, for the first two arrivals
        Events offers;
    };
    const Case cases[] = {
        {"all", INT32_MAX, {"abc", "def"}},
        // nothing consumed: the same bytes again, with the next arrival behind them
        {"none", 0, {"abc", "abcdef", "abcdef"}},
        // part consumed: the rest at once
        {"two at a time", 2, {"abc", "c", "def", "f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        rig.listener.consumeLimit = c.limit;
        rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
        rig.Deliver("def");
        rig.listener.consumeLimit = INT32_MAX;
        rig.Deliver("");
        EXPECT_EQ(rig.listener.offers, c.offers);
        EXPECT_EQ(rig.listener.body, "abcdef");
        EXPECT_EQ(rig.listener.events, (Events{"header", "data", "complete"}));
    }
}

TEST_F(HttpClientLayer, CompletesOnceAtContentLengthAndNeverOffersWhatFollows)
{
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    rig.Deliver("cdEXTRA");
    rig.Deliver("MORE");
    EXPECT_EQ(rig.listener.events, (Events{"header", "data", "complete"}));
    EXPECT_EQ(rig.listener.offers, (Events{"ab", "cd"}));
    EXPECT_EQ(rig.listener.body, "abcd");
    EXPECT_EQ(rig.inbox, "");
    EXPECT_FALSE(rig.closed);
}

TEST_F(HttpClientLayer, WithoutAUsableContentLengthTheBodyRunsUntilTheClose)
{
    // Absent or 0 is a length of 0; anything else unusable is reported so.
    const std::pair<const char*, bool> lines[] = {
        {"", true},
        {"Content-Length: 0\r\n", true},
        {"Content-Length: -5\r\n", false},
        {"Content-Length: abc\r\n", false},
        {"Content-Length: 3x\r\n", false},
        {"Content-Length: 99999999999999999999\r\n", false},
        {"Content-Length: 3\r\nContent-Length: 6\r\n", false},
        {"Content-Length-Hint: 3\r\n", true},
    };
    for (const auto& [line, usable] : lines) {
        SCOPED_TRACE(PrintableBytes(line));
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        rig.Deliver(std::string("HTTP/1.1 200 OK\r\n") + line + "\r\nabc");
        rig.Deliver("def");
        EXPECT_EQ(rig.ContentLength(usable), 0);
        rig.PeerClose();
        EXPECT_EQ(rig.listener.events, (Events{"header", "data", "closed"}));
        EXPECT_EQ(rig.listener.body, "abcdef");
    }
}

TEST_F(HttpClientLayer, ResponseGettersFindNothingBeforeTheHeader)
{
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    vqCString text;
    EXPECT_EQ(rig.client->GetResponseHeaderText(&text), VQ_E_NETWORK);
    EXPECT_EQ(rig.Status(), 0);
    EXPECT_EQ(rig.ContentLength(), 0);
    EXPECT_EQ(rig.Header("HTTP"), "(none)");
    const std::string block = "HTTP/1.1 302 Found\r\nLOCATION: http://files.test/b%20c\r\nContent-Length:   5 \r\n\r\n";
    rig.Deliver(block);
    EXPECT_EQ(rig.client->GetResponseHeaderText(&text), VQ_OK_NETWORK);
    EXPECT_EQ(std::string(text.GetString(), text.GetLength()), block);
    EXPECT_EQ(rig.Status(), 302);
    EXPECT_EQ(rig.ContentLength(), 5);
    EXPECT_EQ(rig.Header("Location"), "http://files.test/b%20c"); // as sent
    EXPECT_EQ(rig.Header(""), "(none)");
    EXPECT_EQ(rig.client->GetResponseHeader(nullptr, &text), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->GetResponseHeader("Location", nullptr), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->GetResponseHeaderText(nullptr), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->GetStatusCode(nullptr), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->GetContentLength(nullptr), VQ_E_NETWORK);
}

TEST_F(HttpClientLayer, AHeaderBlockUpToTheLimitIsAccepted)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
    const std::string block =
        start + std::string(nwCHttpClientExLayer::kMaxHeaderBlock - start.size() - 4, 'f') + "\r\n\r\n";
    ASSERT_EQ(block.size(), nwCHttpClientExLayer::kMaxHeaderBlock);
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    for (size_t at = 0; at < block.size(); at += 4096) rig.Deliver(block.substr(at, 4096));
    EXPECT_EQ(rig.listener.events, Events{"header"});
    EXPECT_EQ(rig.Status(), 200);
}

TEST_F(HttpClientLayer, AHeaderBlockPastTheLimitFailsTheResponse)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
    const std::string tooLong =
        start + std::string(nwCHttpClientExLayer::kMaxHeaderBlock - start.size() - 3, 'f') + "\r\n\r\nbody";
    const std::string endless = start + std::string(1u << 20, 'f');
    for (const std::string* response : {&tooLong, &endless}) {
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        for (size_t at = 0; at < response->size() && !rig.closed; at += 1000) rig.Deliver(response->substr(at, 1000));
        EXPECT_TRUE(rig.refused);
        EXPECT_EQ(rig.listener.events, Events{"closed"});
        EXPECT_EQ(rig.Status(), 0);
        // Nothing was kept beyond the limit and one arrival.
        EXPECT_LT(rig.maxInbox, nwCHttpClientExLayer::kMaxHeaderBlock + 1000);
    }
}

TEST_F(HttpClientLayer, ContextEventsReachTheListenerAndLetTheLayersAboveSeeThem)
{
    struct Case {
        const char* name;
        std::function<bool(nwIQoSNetStack*)> notify;
        Events expected;
    };
    const Case cases[] = {
        {"connected", [](nwIQoSNetStack* s) { return s->OnConnected(); }, {"connected"}},
        {"unreachable", [](nwIQoSNetStack* s) { return s->OnUnreachable(); }, {"hostunreach"}},
        {"connect timeout", [](nwIQoSNetStack* s) { return s->OnEvent(QOS_EVENT_CONNECT_TIMEOUT, 0); }, {"connecttimeout"}},
        {"idle", [](nwIQoSNetStack* s) { return s->OnEvent(QOS_EVENT_IDLE, 0); }, {"recvtimeout"}},
        {"close requested", [](nwIQoSNetStack* s) { return s->OnEvent(QOS_EVENT_CLOSE_REQUESTED, 0); }, {}},
        {"periodic", [](nwIQoSNetStack* s) { return s->OnEvent(QOS_EVENT_PERIODIC, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        EXPECT_TRUE(c.notify(rig.stack));
        EXPECT_EQ(rig.listener.events, c.expected);
        rig.client->SetEventListener(nullptr, 0);
        EXPECT_TRUE(c.notify(rig.stack));
        EXPECT_EQ(rig.listener.events, c.expected);
    }
}

TEST_F(HttpClientLayer, ClosedIsTheLastEvent)
{
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    rig.stack->OnConnected();
    rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    rig.PeerClose();
    rig.stack->OnClose(); // a second close reaches nobody
    rig.stack->OnConnected();
    rig.stack->OnEvent(QOS_EVENT_IDLE, 0);
    rig.stack->OnUnreachable();
    EXPECT_EQ(rig.stack->OnReceive(reinterpret_cast<const unsigned char*>("def"), 3), 0);
    EXPECT_EQ(rig.listener.events, (Events{"connected", "header", "data", "closed"}));
}

TEST_F(HttpClientLayer, WithoutAListenerTheBodyWaitsInTheContext)
{
    Rig rig;
    rig.ConnectTo("http://files.test/a");
    rig.client->SetEventListener(nullptr, 0);
    rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(rig.inbox, "abc");
    EXPECT_EQ(rig.Status(), 200);
    rig.client->SetEventListener(&rig.listener, kCookie);
    rig.Deliver("");
    EXPECT_EQ(rig.listener.events, (Events{"data", "complete"}));
    EXPECT_EQ(rig.listener.body, "abc");
}

TEST_F(HttpClientLayer, AListenerAnsweringAnImpossibleCountClosesTheConnection)
{
    for (int32_t answer : {-1, 4, INT32_MIN}) {
        SCOPED_TRACE(answer);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        rig.listener.answer = [answer](int32_t) { return answer; };
        rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        EXPECT_TRUE(rig.refused);
        EXPECT_EQ(rig.listener.events, (Events{"header", "data", "closed"}));
    }
}

TEST_F(HttpClientLayer, AListenerThatClosesInsideACallbackGetsNothingMore)
{
    const std::pair<const char*, Events> cases[] = {
        {"header", {"header", "closed"}},
        {"data", {"header", "data", "closed"}},
    };
    for (const auto& [closeAt, expected] : cases) {
        SCOPED_TRACE(closeAt);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        rig.listener.consumeLimit = 1;
        rig.listener.hook = [&](const std::string& event) {
            if (event == closeAt) rig.context->Close();
        };
        rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc");
        EXPECT_EQ(rig.listener.events, expected);
        EXPECT_EQ(rig.listener.body, closeAt == std::string("data") ? "a" : "");
    }
}

namespace {

// A session that owns the layer (its only reference) and is destroyed by its
// owner from inside one of its own listener calls, detaching and closing as
// a session's destructor does.
class DoomedSession final : public nwIHttpClientExEventListener {
public:
    DoomedSession(Rig& rig, std::string dieAt, bool* gone) : m_rig(rig), m_dieAt(std::move(dieAt)), m_gone(gone)
    {
        m_layer.Assign(rig.layerRef);
        rig.layerRef.Assign(nullptr);
        m_layer.As<vqIHttpClientExLayer>()->SetEventListener(this, kCookie);
    }
    ~DoomedSession()
    {
        m_layer.As<vqIHttpClientExLayer>()->SetEventListener(nullptr, 0);
        m_rig.context->Close();
        *m_gone = true;
    }

    void OnConnected(int32_t) override { Event("connected"); }
    void OnResponseHeader(int32_t) override { Event("header"); }
    int32_t OnReceiveData(int32_t, const unsigned char*, int32_t length) override
    {
        Event("data");
        return length;
    }
    void OnReceiveComplete(int32_t) override { Event("complete"); }
    void OnSendReady(int32_t) override { Event("sendready"); }
    void OnClosed(int32_t) override { Event("closed"); }
    void OnConnectTimeout(int32_t) override { Event("connecttimeout"); }
    void OnRecvTimeout(int32_t) override { Event("recvtimeout"); }
    void OnHostUnreach(int32_t) override { Event("hostunreach"); }

private:
    void Event(const std::string& event)
    {
        m_rig.listener.events.push_back(event);
        if (event == m_dieAt) delete this;
    }

    Rig& m_rig;
    std::string m_dieAt;
    bool* m_gone;
    vqSmartPtr m_layer;
};

} // namespace

TEST_F(HttpClientLayer, TheOwnerMayDestroyItselfAndTheLayerInsideAnyCallback)
{
    struct Case {
        const char* dieAt;
        Events expected;
    };
    const Case cases[] = {
        {"connected", {"connected"}},
        {"header", {"connected", "header"}},
        {"data", {"connected", "header", "data"}},
        {"complete", {"connected", "header", "data", "data", "complete"}},
        {"recvtimeout", {"connected", "header", "data", "data", "complete", "recvtimeout"}},
        {"closed", {"connected", "header", "data", "data", "complete", "recvtimeout", "closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dieAt);
        Rig rig;
        rig.ConnectTo("http://files.test/a");
        bool gone = false;
        new DoomedSession(rig, c.dieAt, &gone);
        // The script stops at the step during which the layer went away: the
        // context would not call a layer it no longer holds.
        const std::function<void()> script[] = {
            [&] { EXPECT_TRUE(rig.stack->OnConnected()); },
            [&] { rig.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"); },
            [&] { rig.Deliver("ab"); },
            [&] { rig.Deliver("c"); },
            [&] { EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_IDLE, 0)); },
            [&] { rig.PeerClose(); },
        };
        for (const auto& step : script) {
            step();
            if (gone) break;
        }
        EXPECT_TRUE(gone);
        EXPECT_EQ(rig.listener.events, c.expected);
        EXPECT_TRUE(rig.closed);
    }
}

TEST_F(HttpClientLayer, APostAsksForItsBodyAndEndsItWithTheTrailer)
{
    Rig rig;
    rig.ConnectTo("http://files.test/upload");
    EXPECT_EQ(rig.client->SendBody("x", 1), VQ_E_NETWORK); // no POST yet
    EXPECT_EQ(rig.client->SendPostRequest(-1), VQ_E_NETWORK);
    EXPECT_CALL(*rig.context, AddEventMask(QOS_EVENT_SEND_DRAINED));
    EXPECT_EQ(rig.client->SendPostRequest(5), VQ_OK_NETWORK);
    const std::string header = rig.wire;
    EXPECT_EQ(header.rfind("POST /upload HTTP/1.1\r\n", 0), 0u);
    const std::string boundary = header.substr(header.find("boundary=") + 9, 43);
    testing::Mock::VerifyAndClearExpectations(rig.context);

    EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_SEND_DRAINED, 0));
    EXPECT_EQ(rig.client->SendBody("abc", 3), VQ_OK_NETWORK);
    EXPECT_EQ(rig.client->SendBody("xyz", 3), VQ_E_NETWORK); // past the announced length
    EXPECT_EQ(rig.client->SendBody(nullptr, 1), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendBody("x", -1), VQ_E_NETWORK);
    EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_SEND_DRAINED, 0));
    EXPECT_EQ(rig.client->SendBody("de", 2), VQ_OK_NETWORK);
    EXPECT_CALL(*rig.context, RemoveEventMask(QOS_EVENT_SEND_DRAINED));
    EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_SEND_DRAINED, 0));
    EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_SEND_DRAINED, 0)); // the trailer goes once
    EXPECT_EQ(rig.listener.events, (Events{"sendready", "sendready"}));

    EXPECT_EQ(rig.wire, header + "abcde" + "\r\n--" + boundary + "--\r\n");
    // The announced length is exactly what follows the header block.
    const size_t bodyStart = rig.wire.find("\r\n\r\n") + 4;
    EXPECT_NE(header.find("\r\nContent-Length: " + std::to_string(rig.wire.size() - bodyStart) + "\r\n"),
              std::string::npos);
}

TEST_F(HttpClientLayer, APostWithoutBodySendsNoTrailer)
{
    Rig rig;
    rig.ConnectTo("http://files.test/upload");
    EXPECT_EQ(rig.client->SendPostRequest(0), VQ_OK_NETWORK);
    const std::string header = rig.wire;
    EXPECT_EQ(header.find("Content-Length"), std::string::npos);
    EXPECT_EQ(rig.client->SendBody("a", 1), VQ_E_NETWORK);
    EXPECT_EQ(rig.client->SendBody("a", 0), VQ_OK_NETWORK);
    EXPECT_TRUE(rig.stack->OnEvent(QOS_EVENT_SEND_DRAINED, 0));
    EXPECT_EQ(rig.listener.events, Events{"sendready"});
    EXPECT_EQ(rig.wire, header);
}

namespace {

// A real proxy layer for the mock context to hand out once it is added.
struct ProxyLayerInRig {
    explicit ProxyLayerInRig(Rig& rig)
    {
        EXPECT_TRUE(object.CreateInstance(CLSID_nwCProxyTunnelLayer));
        layer = static_cast<vqIProxyTunnelLayer*>(object.Get());
        ON_CALL(*rig.context, AddLayer(_, true)).WillByDefault(Return(VQ_OK_PLATFORM));
        ON_CALL(*rig.context, FindLayer(CLSID_nwCProxyTunnelLayer, _))
            .WillByDefault([this](uint32_t, vqIUnknown** found) {
                *found = object.Get();
                return VQ_OK_PLATFORM;
            });
    }
    std::string Name()
    {
        vqCString name;
        return VQ_SUCCEEDED(layer->GetProxyName(&name)) ? name.GetString() : "";
    }
    vqSmartPtr object;
    vqIProxyTunnelLayer* layer = nullptr;
};

} // namespace

// Plain HTTP through a proxy: the connection goes to the proxy, the request
// names the whole URL, the proxy's credentials go in Proxy-Authorization.
TEST_F(HttpClientLayer, APlainRequestGoesToTheProxyInAbsoluteForm)
{
    setenv("http_proxy", "http://zdr:pw@proxy.test:3128", 1);
    Rig rig;
    ProxyLayerInRig proxy(rig);
    EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCProxyTunnelLayer, true));
    EXPECT_CALL(*rig.context, Connect(testing::AllOf(testing::Field(&cpADDRESS::ip, kProxyIp),
                                                     testing::Field(&cpADDRESS::port, 3128))));
    rig.ConnectTo("http://files.test:8080/a b.bin");
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
    const std::string head = "GET http://files.test:8080/a%20b.bin HTTP/1.1\r\n";
    EXPECT_EQ(rig.wire.compare(0, head.size(), head), 0) << rig.wire;
    EXPECT_NE(rig.wire.find("\r\nHost: files.test:8080\r\n"), std::string::npos) << rig.wire;
    EXPECT_NE(rig.wire.find("\r\nProxy-Authorization: Basic emRyOnB3\r\n"), std::string::npos) << rig.wire;
    EXPECT_EQ(rig.wire.find("zdr"), std::string::npos) << rig.wire;
    EXPECT_EQ(proxy.Name(), "proxy.test:3128");
}

TEST_F(HttpClientLayer, NoProxyAndAnUnsetVariableConnectDirectly)
{
    const struct {
        const char* httpProxy;
        const char* noProxy;
        const char* url;
    } cases[] = {
        {"http://proxy.test:3128", "files.test", "http://files.test/a.bin"},
        {"http://proxy.test:3128", "*", "http://files.test/a.bin"},
        {"http://proxy.test:3128", "[::1]", "http://[::1]/a.bin"},
        {"", "", "http://files.test/a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        setenv("http_proxy", c.httpProxy, 1);
        setenv("no_proxy", c.noProxy, 1);
        Rig rig;
        EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCProxyTunnelLayer, _)).Times(0);
        EXPECT_CALL(*rig.context, Connect(testing::Field(&cpADDRESS::port, 80)));
        rig.ConnectTo(c.url);
        EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
        EXPECT_EQ(rig.wire.rfind("GET /a.bin HTTP/1.1\r\n", 0), 0u) << rig.wire;
    }
}

// HTTPS through a proxy: a tunnel below TLS to the origin's host and port,
// while TLS still checks the certificate against the origin's name.
TEST_F(HttpClientLayer, HttpsGoesThroughATunnelToTheOriginWhoseNameTlsChecks)
{
    setenv("HTTPS_PROXY", "proxy.test:3128", 1);
    Rig rig;
    ProxyLayerInRig proxy(rig);
    EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCSecureSocketClientLayer, true));
    EXPECT_CALL(*rig.context, AddLayer(CLSID_nwCProxyTunnelLayer, true));
    EXPECT_CALL(*rig.context, SetHostName(testing::StrEq("secure.test")));
    EXPECT_CALL(*rig.context, Connect(testing::AllOf(testing::Field(&cpADDRESS::ip, kProxyIp),
                                                     testing::Field(&cpADDRESS::port, 3128))));
    rig.ConnectTo("https://secure.test/a.bin");
    EXPECT_EQ(rig.client->SendGetRequest(), VQ_OK_NETWORK);
    EXPECT_EQ(rig.wire.rfind("GET /a.bin HTTP/1.1\r\n", 0), 0u) << rig.wire;
    EXPECT_EQ(rig.wire.find("Proxy-Authorization"), std::string::npos) << rig.wire;
    // What the tunnel asks the proxy for once the connection is up.
    void* face = nullptr;
    ASSERT_TRUE(proxy.object.QueryInterface(IID_nwIQoSNetStack, &face));
    auto* tunnel = static_cast<nwIQoSNetStack*>(face);
    std::string toProxy;
    ON_CALL(*rig.context, SendFromLayer(tunnel, _)).WillByDefault([&toProxy](nwIQoSNetStack*, const vqBUFFER& buffer) {
        toProxy.append(static_cast<const char*>(buffer.data), buffer.length);
        return VQ_OK_PLATFORM;
    });
    tunnel->SetContext(rig.context);
    EXPECT_FALSE(tunnel->OnConnected());
    EXPECT_EQ(toProxy, "CONNECT secure.test:443 HTTP/1.1\r\nHost: secure.test:443\r\n\r\n");
    EXPECT_EQ(proxy.Name(), "proxy.test:3128");
}
