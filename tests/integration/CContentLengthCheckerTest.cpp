// The service-level size check against a real nginx and scripted peers.

#include "DemoPortal.h"
#include "LoopbackSockets.h"
#include "NginxProcess.h"
#include "ScriptedHttpServer.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/CVyx.h"
#include "platform/MessageLoop.h"
#include "engine/ActivityLog.h"
#include "service/CContentLengthChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Recorder : public IContentLengthCheckerEventListener {
public:
    std::vector<int64_t> done;
    std::vector<std::string> failed;
    int unreachable = 0;
    void OnSizeCheckDone(unsigned int low, int high) override
    {
        done.push_back(static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low));
    }
    void OnSizeCheckFailed(const char* url) override { failed.emplace_back(url); }
    void OnSizeCheckUnreachable() override { ++unreachable; }
    bool Ended() const { return !done.empty() || !failed.empty() || unreachable > 0; }
};

std::string ReadLog()
{
    char path[4096];
    LogPath(path, sizeof path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SizeCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        LogReset();
        ASSERT_TRUE(lock.CreateInstance(CLSID_cpCMutex));
        network = std::make_unique<CVyx>(lock.As<cpCMutex>());
        checker = std::make_unique<CContentLengthChecker>(&recorder, lock.As<cpCMutex>());
    }
    void TearDown() override
    {
        checker.reset();
        network.reset();
    }
    bool RunToEnd()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!recorder.Ended()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            if (GetMessageTimeout(&msg, 20)) DispatchMessage(&msg);
        }
        return true;
    }

    vqSmartPtr lock;
    std::unique_ptr<CVyx> network;
    Recorder recorder;
    std::unique_ptr<CContentLengthChecker> checker;
};

} // namespace

TEST_F(SizeCheckTest, EmptyListCompletesAtOnce)
{
    checker->Start();
    EXPECT_EQ(recorder.done, std::vector<int64_t>{0});
}

TEST_F(SizeCheckTest, SevenFilesFromNginxFiveAtATime)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string base = "/download/vx2/zdrdownload/client/";
    const std::vector<std::string> names = {"data1.bin", "data2.bin", "data3.bin", "data4.bin",
                                            "ZDRSetup.exe", "data1.bin", "data2.bin"};
    int64_t expected = 0;
    for (const std::string& name : names) {
        checker->AddUrl((portal.Url(base + name) + (name == "data2.bin" ? "|http://127.0.0.1:1/unused" : "")).c_str());
        expected += static_cast<int64_t>(portal.Served(base + name).size());
    }
    checker->Start();
    EXPECT_EQ(checker->Running(), 5);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(recorder.done, std::vector<int64_t>{expected});
    EXPECT_EQ(checker->GetTotal(), expected);
    EXPECT_NE(ReadLog().find("] [MeshpullLib] Start ContentLength Check file:7\r\n"), std::string::npos);
    EXPECT_NE(ReadLog().find("] [MeshpullLib] ContentLength Check Complete file:7 sec:"), std::string::npos);
}

TEST_F(SizeCheckTest, RedirectThenLength)
{
    ScriptedHttpServer server({{"HTTP/1.1 302 Found\r\nLocation: /real\r\nContent-Length: 0\r\n\r\n"},
                               {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nnot read"}});
    checker->AddUrl((server.Url("/first") + "|" + server.Url("/second")).c_str());
    checker->Start();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(recorder.done, std::vector<int64_t>{100});
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /first ", 0), 0u); // the first alternative answered: no other is asked
    EXPECT_EQ(requests[1].rfind("GET /real ", 0), 0u);
}

TEST_F(SizeCheckTest, ThreeServerErrorsFailTheCheck)
{
    const std::string error = "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer server({{error}, {error}, {error}, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"}});
    const std::string url = server.Url("/a.bin");
    checker->AddUrl(url.c_str());
    checker->Start();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(recorder.failed, std::vector<std::string>{url});
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_NE(ReadLog().find("] [MeshpullLib] ContentLength Check Failed reason:ResCode:500 file:0 url:" + url +
                             " (HTTP 500 Broken)\r\n"),
              std::string::npos);
    EXPECT_EQ(checker->GetFailure(), url + ": HTTP 500 Broken");
}

TEST_F(SizeCheckTest, EachFailureSaysItsCause)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/a.bin";
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer server({{notFound}, {notFound}, {notFound}});
    const std::string missing = server.Url("/b.bin");
    ScriptedHttpServer unsized({{"HTTP/1.1 200 OK\r\n\r\nabc"}, {"HTTP/1.1 200 OK\r\n\r\nabc"},
                                {"HTTP/1.1 200 OK\r\n\r\nabc"}});
    const std::string noLength = unsized.Url("/c.bin");
    const struct {
        std::string url;
        std::string failure;
    } cases[] = {
        {refused, refused + ": connection refused"},
        {missing, missing + ": HTTP 404 Not Found"},
        {noLength, noLength + ": HTTP 200 OK without a Content-Length"},
        {"http://127.0.0.1:65536/d.bin", "http://127.0.0.1:65536/d.bin: the port is not a number from 1 to 65535"},
        {"http:///e.bin", "http:///e.bin: no host in the URL"},
        {"http://zdr:s3cret@127.0.0.1:" + std::to_string(RefusedPort()) + "/f.bin",
         "http://zdr:s3cret@127.0.0.1:" + std::to_string(RefusedPort()) + "/f.bin: connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        recorder = Recorder();
        LogReset();
        checker->AddUrl(c.url.c_str());
        checker->Start();
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(checker->GetFailure(), c.failure);
        // The log names the URL and the cause, never a password.
        const std::string log = ReadLog();
        EXPECT_NE(log.find(c.failure.substr(c.failure.rfind(": ") + 2)), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    }
}

TEST_F(SizeCheckTest, UnusableUrlIsUnreachableAtOnce)
{
    checker->AddUrl("ftp://127.0.0.1/a.bin");
    checker->AddUrl("http://127.0.0.1:1/b.bin");
    checker->Start();
    EXPECT_EQ(recorder.unreachable, 1);
    EXPECT_EQ(checker->SessionCount(), 0u);
    EXPECT_NE(ReadLog().find("] [MeshpullLib] CLCS HU(file:0) ftp://127.0.0.1/a.bin: not an http:// or https:// URL\r\n"),
              std::string::npos);
    EXPECT_EQ(checker->GetFailure(), "ftp://127.0.0.1/a.bin: not an http:// or https:// URL");
}

TEST_F(SizeCheckTest, RedirectsOfEveryKindAndADeadFirstMirrorStillGiveTheSize)
{
    NginxProcess nginx;
    ASSERT_TRUE(nginx.Start(std::string(getenv("HOME")) + "/nginx-redirects"));
    std::filesystem::create_directories(nginx.Root() + "/files");
    std::ofstream(nginx.Root() + "/files/a.bin", std::ios::binary) << std::string(1234, 'a');
    const std::string entries[] = {
        nginx.Url("/moved/files/a.bin"),
        nginx.Url("/temporary/files/a.bin"),
        nginx.Url("/permanent/files/a.bin"),
        nginx.Url("/redirect/moved/temporary/files/a.bin"),
        // Nothing listens on port 1: the mirror is dead, the file is not.
        "http://127.0.0.1:1/files/a.bin|" + nginx.Url("/files/a.bin"),
    };
    for (const std::string& entry : entries) checker->AddUrl(entry.c_str());
    checker->Start();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(recorder.done, std::vector<int64_t>{5 * 1234});
    EXPECT_TRUE(recorder.failed.empty());
    EXPECT_EQ(recorder.unreachable, 0);
}

TEST_F(SizeCheckTest, ALengthThatCannotBeTrustedIsNoSize)
{
    // Each answer is given three times: the file fails only after its attempts.
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length-Hint: 100\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 200\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        recorder = Recorder();
        ScriptedHttpServer server({{answer}, {answer}, {answer}});
        const std::string url = server.Url("/a.bin");
        checker->AddUrl(url.c_str());
        checker->Start();
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(recorder.failed, std::vector<std::string>{url});
        EXPECT_TRUE(recorder.done.empty());
    }
}
