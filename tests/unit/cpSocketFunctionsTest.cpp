/*
 * Exercises the platform socket wrapper functions against real loopback sockets, and the host
 * resolver through a replaceable lookup function. Listener builds a bound, listening stream record
 * on a port the system picks. Pair connects a client record to that listener and accepts the
 * server side, so each connection test starts from a live pair. Records are made by passing a null
 * pointer to cpSocketCreate and are released with cpSocketClose. The helpers close what they still
 * hold in their destructors, and a test that closes one end itself sets that member to null so it
 * is not closed twice. Resolver tests install a scripted lookup with cpSetResolverForTesting and
 * pass nullptr at the end to bring back the system one.
 */
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/runtime/cpCSocket.h"
#include "netlib/runtime/cpResolver.h"
#include "netlib/runtime/cpSocketFunctions.h"
#include "platform/Sockets.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1 in network order

// A blocking listener on 127.0.0.1 and an ephemeral port.
struct Listener {
    // Starts null because cpSocketCreate fills in a null pointer;
    // CreateOnARecordThatHoldsASocketChangesNothing shows that a record already holding a socket
    // is refused.
    cpSocketRecord* record = nullptr;
    cpADDRESS address{};
    Listener()
    {
        cpSocketCreate(record, cpSOCKET_STREAM);
        // Port 0 leaves the choice of port to the system, so the real port is only known after the
        // bind.
        cpSocketBind(record, cpADDRESS{kLoopback, 0});
        cpSocketListen(record);
        SOCKADDR_IP local{};
        // The bound port is read back from the socket, so address holds exactly what a client must
        // connect to.
        SockGetLocalAddress(record->socket, &local);
        address = cpADDRESS{local.ip, local.port};
    }
    ~Listener() { cpSocketClose(record); }
};

// A connected pair of blocking stream records.
struct Pair {
    // Declared before client and server so it is built before the constructor body connects to its
    // address; it is destroyed only after the destructor body has closed both ends.
    Listener listener;
    cpSocketRecord* client = nullptr;
    cpSocketRecord* server = nullptr;
    cpADDRESS peer{};
    Pair()
    {
        cpSocketCreate(client, cpSOCKET_STREAM);
        // The && skips the accept when the connect fails, which leaves server null; tests assert
        // connected before they touch either record.
        connected = cpSocketConnect(client, listener.address) == VQ_OK_PLATFORM &&
                    cpSocketAccept(listener.record, &peer, server) == VQ_OK_PLATFORM;
    }
    ~Pair()
    {
        // The null checks let a test close an end early and set the member to null without a
        // second close here.
        if (client) cpSocketClose(client);
        if (server) cpSocketClose(server);
    }
    bool connected = false;
};

// Answers only "two.example", with a second address numerically lower than the first, so getting
// them back in this order shows the results were not sorted.
bool ScriptedResolver(const char* name, std::vector<cpADDRESS>* addresses)
{
    if (std::strcmp(name, "two.example") != 0) return false;
    *addresses = {cpADDRESS{0x0A000002, 0}, cpADDRESS{0x0A000001, 0}};
    return true;
}

// Replaced by each alternation case before it resolves; ListedResolver turns it into addresses.
std::vector<std::string> g_listed;

// Answers the text addresses of g_listed, whatever the name.
bool ListedResolver(const char*, std::vector<cpADDRESS>* addresses)
{
    addresses->clear();
    for (const std::string& text : g_listed) {
        cpADDRESS address{0, 0};
        address.v6 = text.find(':') != std::string::npos;
        inet_pton(address.v6 ? AF_INET6 : AF_INET, text.c_str(), address.v6 ? static_cast<void*>(address.ip6)
                                                                               : static_cast<void*>(&address.ip));
        addresses->push_back(address);
    }
    return true;
}

// Converts results back to text so the expected try order can be written as plain strings.
std::vector<std::string> Hosts(const std::vector<cpADDRESS>& addresses)
{
    std::vector<std::string> texts;
    for (const cpADDRESS& address : addresses) texts.push_back(cpAddressText(address));
    return texts;
}

} // namespace

// The last three cases show that error numbers without their own code, including 0, fall back to
// one shared failure code.
TEST(SocketFunctions, ErrorNumbersMapOntoResultCodes)
{
    struct Case {
        int error;
        vqRESULT code;
    };
    const Case cases[] = {
        {WSAEWOULDBLOCK, 0x8022000A}, {WSAEINPROGRESS, 0x80220009}, {WSAEALREADY, 0x80220006},
        {WSAENOTSOCK, 0x80220004},    {WSAENOBUFS, 0x80220008},     {WSAECONNREFUSED, 0x80220005},
        {WSAETIMEDOUT, 0x80200000},   {WSAECONNRESET, 0x80200000},  {0, 0x80200000},
    };
    // Streaming the error number names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(cpMapSocketError(c.error), c.code) << c.error;
}

// A second create on a live record must fail without replacing the record, its socket, its stream
// type or its slot of -1, even though a different type is asked for.
TEST(SocketFunctions, CreateOnARecordThatHoldsASocketChangesNothing)
{
    cpSocketRecord* record = nullptr;
    ASSERT_EQ(cpSocketCreate(record, cpSOCKET_STREAM), VQ_OK_PLATFORM);
    const SOCKET socket = record->socket;
    cpSocketRecord* same = record;
    EXPECT_EQ(cpSocketCreate(record, cpSOCKET_DATAGRAM), 0x80220007u);
    EXPECT_EQ(record, same);
    EXPECT_EQ(record->socket, socket);
    EXPECT_EQ(record->type, cpSOCKET_STREAM);
    EXPECT_EQ(record->slot, -1);
    EXPECT_EQ(cpSocketClose(record), VQ_OK_PLATFORM);
}

TEST(SocketFunctions, MissingRecordsAndSocketsAreRefused)
{
    // A default-constructed record holds no socket, which gives a different code from a null
    // record.
    cpSocketRecord empty;
    char buffer[4];
    int32_t count = 0;
    cpADDRESS from{};
    EXPECT_EQ(cpSocketSendTo(nullptr, "x", 1, cpADDRESS{kLoopback, 9}, &count), 0x80210002u);
    EXPECT_EQ(cpSocketReceiveFrom(nullptr, buffer, 4, &from, &count), 0x80210002u);
    EXPECT_EQ(cpSocketSendTo(&empty, "x", 1, cpADDRESS{kLoopback, 9}, &count), 0x80220004u);
    EXPECT_EQ(cpSocketReceiveFrom(&empty, buffer, 4, &from, &count), 0x80220004u);
    EXPECT_EQ(cpSocketReceive(&empty, buffer, 4, &count), 0x80220004u);
    cpSocketRecord* none = nullptr;
    // An unknown type 7 is refused and no record is allocated, so the pointer stays null.
    EXPECT_EQ(cpSocketCreate(none, 7), 0x80200000u);
    EXPECT_EQ(none, nullptr);
    int32_t slot = 99;
    EXPECT_EQ(cpSocketCreate(none, cpSOCKET_STREAM), VQ_OK_PLATFORM);
    // The sentinel 99 shows that a failed unselect leaves the caller's slot untouched.
    EXPECT_EQ(cpSocketUnselect(nullptr, none, &slot), 0x80200000u); // never selected
    EXPECT_EQ(slot, 99);
    cpSocketClose(none);
}

TEST(SocketFunctions, ReceivingTheOrderlyCloseReportsFailure)
{
    Pair pair;
    ASSERT_TRUE(pair.connected);
    ASSERT_EQ(cpSocketSend(pair.server, "hi", 2, nullptr), VQ_OK_PLATFORM);
    char buffer[8];
    int32_t received = -5;
    ASSERT_EQ(cpSocketReceive(pair.client, buffer, sizeof buffer, &received), VQ_OK_PLATFORM);
    EXPECT_EQ(received, 2);
    // The server side closes without a reset once its linger is turned off.
    SockSetLinger(pair.server->socket, false, 0);
    cpSocketClose(pair.server);
    pair.server = nullptr;
    // The orderly close reads as 0 bytes, and the wrapper reports it as a failure while setting
    // the count to 0. A caller can therefore tell it apart from an error by the count alone.
    EXPECT_EQ(cpSocketReceive(pair.client, buffer, sizeof buffer, &received), 0x80200000u);
    EXPECT_EQ(received, 0);
}

// Closing the client with no linger change shows that stream records close with a reset, which the
// server sees as a failed receive with -1 and WSAECONNRESET rather than a 0-byte read.
TEST(SocketFunctions, StreamSocketsCloseWithAReset)
{
    Pair pair;
    ASSERT_TRUE(pair.connected);
    cpSocketClose(pair.client);
    pair.client = nullptr;
    char buffer[4];
    int32_t received = 0;
    EXPECT_EQ(cpSocketReceive(pair.server, buffer, sizeof buffer, &received), 0x80200000u);
    EXPECT_EQ(received, -1);
    EXPECT_EQ(SockLastError(), WSAECONNRESET);
}

TEST(SocketFunctions, AcceptReportsThePeerWithItsPortInHostOrder)
{
    Pair pair;
    ASSERT_TRUE(pair.connected);
    SOCKADDR_IP clientLocal{};
    ASSERT_TRUE(SockGetLocalAddress(pair.client->socket, &clientLocal));
    EXPECT_EQ(pair.peer.ip, kLoopback);
    // The client's local port, as read through SockGetLocalAddress, must equal the peer port that
    // accept reported, so both are in the same byte order.
    EXPECT_EQ(pair.peer.port, clientLocal.port);
    EXPECT_EQ(pair.server->type, cpSOCKET_STREAM);
}

TEST(SocketFunctions, DatagramsCarryTheSenderAddress)
{
    cpSocketRecord* receiver = nullptr;
    cpSocketRecord* sender = nullptr;
    ASSERT_EQ(cpSocketCreate(receiver, cpSOCKET_DATAGRAM), VQ_OK_PLATFORM);
    ASSERT_EQ(cpSocketCreate(sender, cpSOCKET_DATAGRAM), VQ_OK_PLATFORM);
    ASSERT_EQ(cpSocketBind(receiver, cpADDRESS{kLoopback, 0}), VQ_OK_PLATFORM);
    ASSERT_EQ(cpSocketBind(sender, cpADDRESS{kLoopback, 0}), VQ_OK_PLATFORM);
    // Option 0 is accepted and option 1 refused on a datagram record.
    EXPECT_EQ(cpSocketSetOption(sender, 0), VQ_OK_PLATFORM);
    EXPECT_EQ(cpSocketSetOption(sender, 1), 0x80200000u);
    SOCKADDR_IP to{}, from{};
    SockGetLocalAddress(receiver->socket, &to);
    SockGetLocalAddress(sender->socket, &from);
    int32_t sent = 0;
    ASSERT_EQ(cpSocketSendTo(sender, "ping", 4, cpADDRESS{to.ip, to.port}, &sent), VQ_OK_PLATFORM);
    EXPECT_EQ(sent, 4);
    char buffer[16];
    int32_t received = 0;
    cpADDRESS origin{};
    ASSERT_EQ(cpSocketReceiveFrom(receiver, buffer, sizeof buffer, &origin, &received), VQ_OK_PLATFORM);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(origin.ip, kLoopback);
    // The origin port matches the port the sender was bound to, so the sender address comes from
    // the received datagram.
    EXPECT_EQ(origin.port, from.port);
    cpSocketClose(receiver);
    cpSocketClose(sender);
}

TEST(SocketFunctions, ANonBlockingConnectWouldBlock)
{
    Listener listener;
    cpSocketRecord* client = nullptr;
    ASSERT_EQ(cpSocketCreate(client, cpSOCKET_STREAM), VQ_OK_PLATFORM);
    // Passing 0 turns blocking off, which the record stores as a nonBlockingArgument of 1.
    ASSERT_EQ(cpSocketSetBlocking(client, 0), VQ_OK_PLATFORM);
    EXPECT_EQ(client->nonBlockingArgument, 1u);
    // The connect gives the would-block code from the mapping table, and the record still keeps
    // the target address.
    EXPECT_EQ(cpSocketConnect(client, listener.address), 0x8022000Au);
    EXPECT_EQ(client->address.port, listener.address.port);
    cpSocketClose(client);
}

TEST(SocketObject, ForwardsToTheSocketFunctionsAndOwnsItsRecord)
{
    Listener listener;
    vqSmartPtr object;
    ASSERT_TRUE(object.CreateInstance(CLSID_cpCSocket));
    auto* socket = object.As<cpCSocket>();
    // Before Create the object has no record, so Send gives the same code as a null record passed
    // to cpSocketSend.
    EXPECT_EQ(socket->Send("x", 1, nullptr), 0x80210002u); // no record before Create
    ASSERT_EQ(socket->Create(cpSOCKET_STREAM), VQ_OK_PLATFORM);
    ASSERT_EQ(socket->Connect(listener.address), VQ_OK_PLATFORM);
    cpSocketRecord* accepted = nullptr;
    // The server end is read with the free functions, which shows that the object's Send reaches
    // the real socket.
    ASSERT_EQ(cpSocketAccept(listener.record, nullptr, accepted), VQ_OK_PLATFORM);
    int32_t sent = 0;
    EXPECT_EQ(socket->Send("hello", 5, &sent), VQ_OK_PLATFORM);
    EXPECT_EQ(sent, 5);
    char buffer[8];
    int32_t received = 0;
    EXPECT_EQ(cpSocketReceive(accepted, buffer, sizeof buffer, &received), VQ_OK_PLATFORM);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)), "hello");
    EXPECT_EQ(socket->Shutdown(), VQ_OK_PLATFORM);
    EXPECT_EQ(socket->Close(), VQ_OK_PLATFORM);
    // After Close the object no longer holds a record.
    EXPECT_EQ(socket->Record(), nullptr);
    cpSocketClose(accepted);
}

TEST(Resolver, AnswersEveryAddressInTheResolverOrder)
{
    cpSetResolverForTesting(&ScriptedResolver);
    std::vector<cpADDRESS> all;
    EXPECT_EQ(cpResolveHostAll("two.example", &all), VQ_OK_PLATFORM);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ip, 0x0A000002u);
    EXPECT_EQ(all[1].ip, 0x0A000001u);
    cpADDRESS first{0, 0};
    EXPECT_EQ(cpResolveHost("two.example", &first), VQ_OK_PLATFORM);
    EXPECT_EQ(first.ip, 0x0A000002u);
    // An unknown name, an empty name and a null name all fail with the same code.
    EXPECT_EQ(cpResolveHost("none.example", &first), 0x80200000u);
    EXPECT_EQ(cpResolveHostAll("", &all), 0x80200000u);
    EXPECT_EQ(cpResolveHost(nullptr, &first), 0x80200000u);
    // Restores the system resolver so that later tests resolve for real.
    cpSetResolverForTesting(nullptr);
}

// The families alternate from the first answer's family on, each keeping the
// resolver's order, so that a host whose first family is broken reaches the
// other one at the second try.
TEST(Resolver, AlternatesTheFamiliesFromTheFirstAnswersFamilyOn)
{
    struct Case {
        std::vector<std::string> answer;
        std::vector<std::string> tried;
    };
    // The first case starts with v6, so the order goes v6, v4, v6, v4. In the second case a single
    // v4 leads; once the v4 answers run out, the remaining v6 answers follow in their own order.
    const Case cases[] = {
        {{"2001:db8::1", "2001:db8::2", "10.0.0.1", "10.0.0.2"}, {"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"}},
        {{"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"},
         {"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
        {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}},
        {{"::1"}, {"::1"}},
    };
    cpSetResolverForTesting(&ListedResolver);
    for (const Case& c : cases) {
        g_listed = c.answer;
        std::vector<cpADDRESS> all;
        ASSERT_EQ(cpResolveHostAll("mixed.example", &all), VQ_OK_PLATFORM);
        // The first answered address labels the failing case.
        EXPECT_EQ(Hosts(all), c.tried) << c.answer.front();
    }
    cpSetResolverForTesting(nullptr);
}

TEST(Resolver, TheSystemResolverReadsIpv6Literals)
{
    cpADDRESS address{0, 0};
    // With no resolver installed, the system resolver reads the literal, and cpAddressText gives
    // back the same text.
    ASSERT_EQ(cpResolveHost("::1", &address), VQ_OK_PLATFORM);
    EXPECT_TRUE(address.v6);
    EXPECT_EQ(cpAddressText(address), "::1");
}

TEST(Resolver, TheSystemResolverReadsDottedAddresses)
{
    cpADDRESS address{0, 0};
    EXPECT_EQ(cpResolveHost("127.0.0.1", &address), VQ_OK_PLATFORM);
    EXPECT_FALSE(address.v6);
    EXPECT_EQ(address.ip, kLoopback);
}
