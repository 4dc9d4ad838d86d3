// The HTTP downloader on the real runtime (this thread's message loop, real
// sockets) against a real nginx, over HTTP and over HTTPS with a certificate
// authority made at test time, and against a scripted server for a body
// longer than its length.

#include "NginxProcess.h"
#include "ScriptedHttpServer.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/layers/nwCHTTPDownloader.h"
#include "netlib/CVyx.h"
#include "netlib/runtime/cpResolver.h"
#include "platform/MessageLoop.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the HTTP downloader on the real runtime and real sockets. SetUp points name resolution at
// ResolveTestNames, and each test starts its servers and writes its files. StartRuntime then
// builds the mutex, the CVyx runtime and a downloader reporting to a Sink. The test issues
// Download calls and pumps this thread's message loop until enough reports arrive. The Sink pushes
// one report and one body on every callback, so report i always belongs to body i. TearDown
// releases the downloader before shutting the runtime down, then drops the resolver hook and
// SSL_CERT_FILE so no later test inherits them. Loopback6 yields ::1 with the v6 flag set.
cpADDRESS Loopback6()
{
    cpADDRESS address{0, 0};
    address.v6 = true;
    address.ip6[15] = 1;
    return address;
}

// Names under .test are this machine; v4first.test and v6first.test are it
// under both families, IPv4 or IPv6 first.
bool ResolveTestNames(const char* name, std::vector<cpADDRESS>* addresses)
{
    // A dotted IPv4 literal resolves to itself; inet_pton leaves s_addr in network order, the same
    // order htonl gives the loopback entries below.
    in_addr literal{};
    if (inet_pton(AF_INET, name, &literal) == 1) {
        *addresses = {cpADDRESS{literal.s_addr, 0}};
        return true;
    }
    // An IPv6 literal starts from the Loopback6 template, which sets the v6 flag, and its sixteen
    // bytes then overwrite ip6.
    in6_addr literal6{};
    if (inet_pton(AF_INET6, name, &literal6) == 1) {
        *addresses = {Loopback6()};
        memcpy(addresses->front().ip6, literal6.s6_addr, 16);
        return true;
    }
    const std::string host = name;
    if (host == "v4first.test") {
        *addresses = {cpADDRESS{htonl(INADDR_LOOPBACK), 0}, Loopback6()};
        return true;
    }
    if (host == "v6first.test") {
        *addresses = {Loopback6(), cpADDRESS{htonl(INADDR_LOOPBACK), 0}};
        return true;
    }
    if (host.size() < 5 || host.compare(host.size() - 5, 5, ".test") != 0) return false;
    *addresses = {cpADDRESS{htonl(INADDR_LOOPBACK), 0}};
    return true;
}

// Turns each outcome into a text line of done, failed or unreachable with the id and value given
// to Download, plus a body that is empty for the two failures, so tests compare plain strings.
class Sink : public nwIHTTPDownloadSink {
public:
    void OnDownloaded(int32_t id, int32_t value, const unsigned char* data, int32_t size) override
    {
        reports.push_back("done " + std::to_string(id) + " " + std::to_string(value));
        bodies.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    }
    void OnDownloadFailed(int32_t id, int32_t value) override
    {
        reports.push_back("failed " + std::to_string(id) + " " + std::to_string(value));
        bodies.emplace_back();
    }
    void OnDownloadUnreachable(int32_t id, int32_t value) override
    {
        reports.push_back("unreachable " + std::to_string(id) + " " + std::to_string(value));
        bodies.emplace_back();
    }
    std::vector<std::string> reports;
    std::vector<std::string> bodies;
};

// Creates the parent folders first: SetUp wiped the test's folder, so the server roots under it
// may not exist yet.
void WriteFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class HttpDownloaderLive : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test works in its own folder under HOME, named after the test and removed first, so
        // files from an earlier run cannot be served.
        base = std::string(getenv("HOME")) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(base);
        cpSetResolverForTesting(&ResolveTestNames);
    }
    void StartRuntime()
    {
        // Built per test, after the test's servers and environment are in place; the downloader
        // reports into the fixture's sink.
        ASSERT_TRUE(lock.CreateInstance(CLSID_cpCMutex));
        network = std::make_unique<CVyx>(lock.As<cpCMutex>());
        ASSERT_TRUE(object.CreateInstance(CLSID_nwCHTTPDownloader));
        downloader = object.As<nwCHTTPDownloader>();
        downloader->SetSink(&sink);
    }
    void TearDown() override
    {
        // The downloader is released while the runtime it was made on still exists; only then is
        // the runtime shut down and destroyed.
        object.Assign(nullptr);
        if (network) network->Shutdown();
        network.reset();
        cpSetResolverForTesting(nullptr);
        unsetenv("SSL_CERT_FILE");
    }
    // Checks the condition before every wait and returns false once 30 seconds of steady-clock
    // time have passed. Each wait is bounded, so an idle loop still reaches the deadline check.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            if (GetMessageTimeout(&msg, 20)) DispatchMessage(&msg);
        }
        return true;
    }
    bool WaitForReports(size_t count)
    {
        // At least count reports, not exactly count, so an extra report does not stall the wait.
        return PumpUntil([&] { return sink.reports.size() >= count; });
    }

    std::string base;
    vqSmartPtr lock;
    std::unique_ptr<CVyx> network;
    vqSmartPtr object;
    nwCHTTPDownloader* downloader = nullptr;
    Sink sink;
};

} // namespace

TEST_F(HttpDownloaderLive, WholeFilesAndARedirectChainOverHttpAndHttps)
{
    NginxProcess plain;
    ASSERT_TRUE(plain.Start(base + "/plain"));
    NginxProcess secure;
    ASSERT_TRUE(secure.Start(base + "/secure", {{"files.test", "DNS:files.test"}}));
    // Points the SSL_CERT_FILE variable at the authority this test's secure server was given,
    // before the runtime exists, so the certificate for files.test can be verified.
    setenv("SSL_CERT_FILE", secure.CaFile().c_str(), 1);
    // One 300000-byte body is served on both servers, so each successful download must match it
    // byte for byte.
    const std::string body(300000, 'q');
    WriteFile(plain.Root() + "/a.bin", body);
    WriteFile(secure.Root("files.test") + "/a.bin", body);
    StartRuntime();

    // Three downloads run at once: plain HTTP, HTTPS through a redirect path, and a missing file
    // that must end as failed with its own id and value.
    downloader->Download(1, plain.Url("/a.bin").c_str(), 10);
    downloader->Download(2, secure.Url("files.test", "/redirect/redirect/a.bin").c_str(), 20);
    downloader->Download(3, secure.Url("files.test", "/missing.bin").c_str(), 30);
    ASSERT_TRUE(WaitForReports(3));
    // Reports may arrive in any order. The failure is skipped, and every other report must be one
    // of the two successes, with its body at the same index.
    for (size_t i = 0; i < sink.reports.size(); ++i) {
        if (sink.reports[i] == "failed 3 30") continue;
        EXPECT_TRUE(sink.reports[i] == "done 1 10" || sink.reports[i] == "done 2 20") << sink.reports[i];
        EXPECT_TRUE(sink.bodies[i] == body);
    }
    // Once all three have reported, no download is left running.
    EXPECT_EQ(downloader->RunningCount(), 0u);
}

TEST_F(HttpDownloaderLive, ABodyLongerThanItsLengthIsCutAtTheLength)
{
    // The scripted reply declares five bytes and sends fourteen, so only hello may reach the sink.
    ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more"}});
    StartRuntime();
    downloader->Download(4, server.Url("/x").c_str(), 40);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(sink.reports[0], "done 4 40");
    EXPECT_EQ(sink.bodies[0], "hello");
}

TEST_F(HttpDownloaderLive, AnIpv6LiteralUrlIsFetchedWithTheBracketedHost)
{
    ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
                              ScriptedHttpServer::Family::V6);
    StartRuntime();
    downloader->Download(1, server.Url("/six.bin").c_str(), 10);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(sink.reports[0], "done 1 10");
    EXPECT_EQ(sink.bodies[0], "hello");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The request's Host header must carry the IPv6 literal in brackets, followed by the server's
    // port.
    const std::string host = "\r\nHost: [::1]:" + std::to_string(server.Port()) + "\r\n";
    EXPECT_NE(server.Requests()[0].find(host), std::string::npos) << server.Requests()[0];
}

// A host with addresses of both families whose first address refuses: the
// connection moves on to the other family's address and the download goes
// through, whichever family comes first.
TEST_F(HttpDownloaderLive, ARefusingAddressFallsThroughToTheOtherFamily)
{
    for (const bool serverOnV6 : {true, false}) {
        SCOPED_TRACE(serverOnV6 ? "served on ::1" : "served on 127.0.0.1");
        ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nboth"}},
                                  serverOnV6 ? ScriptedHttpServer::Family::V6 : ScriptedHttpServer::Family::V4);
        // The other family's address at the same port is held, never
        // listening, so it refuses for certain.
        uint16_t port = server.Port();
        const int held = serverOnV6 ? BindOnLoopbackAt(port) : BindOnLoopback6(port);
        ASSERT_GE(held, 0);
        // Each round builds its own sink, mutex, runtime and downloader rather than the fixture's,
        // so the second round starts with no reports from the first.
        Sink runSink;
        vqSmartPtr runLock;
        ASSERT_TRUE(runLock.CreateInstance(CLSID_cpCMutex));
        auto runNetwork = std::make_unique<CVyx>(runLock.As<cpCMutex>());
        vqSmartPtr runObject;
        ASSERT_TRUE(runObject.CreateInstance(CLSID_nwCHTTPDownloader));
        runObject.As<nwCHTTPDownloader>()->SetSink(&runSink);
        const std::string url = std::string("http://") + (serverOnV6 ? "v4first.test:" : "v6first.test:") +
                                std::to_string(server.Port()) + "/both.bin";
        runObject.As<nwCHTTPDownloader>()->Download(1, url.c_str(), 10);
        // EXPECT rather than ASSERT, so a timed-out round still releases its downloader, runtime
        // and held socket below.
        EXPECT_TRUE(PumpUntil([&] { return !runSink.reports.empty(); }));
        // Same order as the fixture's teardown: downloader, then runtime, then the held socket.
        // All of it happens before the ASSERTs, so a failing round leaves nothing open.
        runObject.Assign(nullptr);
        runNetwork->Shutdown();
        close(held);
        ASSERT_EQ(runSink.reports.size(), 1u);
        EXPECT_EQ(runSink.reports[0], "done 1 10");
        EXPECT_EQ(runSink.bodies[0], "both");
        // Exactly one request reached the server; the refused address took none.
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}
