// The fault matrix of the engine path: a job through the service interface,
// run by the real engine program installed from a signed update site (a
// real nginx), its file fetched from a server that misbehaves in one way
// per row. Unless a row says otherwise the fault is shown to the engine
// alone (its user agent) while the plain downloader is served the file: a
// row then shows whether the engine copes by itself (the job completes with
// no notice) or gives the job up to the plain path (notice 518) and the
// job still completes there. Faults of the network and the disk meet both
// paths. Every row also checks that no file is reported done that differs
// from the server's, that nothing is written outside the job's folder, and
// that beside a completed file nothing the engine kept for a resume stays.

#include "AgentServerProcess.h"
#include "EngineProcess.h"
#include "EngineSite.h"
#include "FaultMatrix.h"
#include "FaultPeer.h"
#include "JobNotices.h"
#include "LoopbackSockets.h"
#include "NginxProcess.h"
#include "RangeAnswer.h"
#include "engine/IGetPath.h"
#include "platform/Connectivity.h"
#include "service/DlApi.h"
#include "ServiceEvents.h"
#include "TestFiles.h"
#include "tools/engine-client/EngineClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Size of the random file most rows serve and compare against; the expected log lines quoting
// 300000 and 150000 (half of it) follow from this value, so changing it means changing those rows
// too.
constexpr size_t kFileSize = 300000;
// FromEngine matches this as a prefix of User-Agent; the redirect-loop row's nginx rule matches
// the same text in its own regex, so the two must be kept in step.
constexpr const char* kEngineAgent = "ZDRDownloadV32/";
// The engine's stall limit in these tests (ZDR_ENGINE_STALL_SECONDS).
constexpr int kStallSeconds = 2;
// The engine's first retry back-off in these tests (ZDR_ENGINE_BACKOFF_MS):
// rows that fail every attempt reach their end sooner; a server's
// Retry-After is still waited for.
constexpr int kBackoffMs = 10;

// Declared ahead because Setup and the rows' lambdas take the fixture by reference before the
// class is defined.
class EngineFaultMatrixTest;

// How a row's file is reached: the URL the job names, after whatever the
// row has to set up (servers, mounts, the job's folder).
typedef std::function<std::string(EngineFaultMatrixTest& test)> Setup;

// One line of the matrix: fault names the row in the table and in the test name, setup returns the
// URL the job is given, and completes says whether event 516 and a file done are expected.
struct EngineRow {
    const char* fault;
    Setup setup;
    bool completes;
    // The notices the job gets, in order.
    std::vector<int> notices;
    // In the activity log; "" none.
    std::string log;
    // DlAddJobFile's answer (DL_OK: the job starts).
    int addResult = DL_OK;
    // The fault is on a connection the engine kept and used again: the
    // peer must have seen a request on a connection that had answered one.
    bool reusesConnection = false;
};

// Text for the matrix table; any code without its own case is printed as a bare number.
std::string NoticeName(int code)
{
    switch (code) {
    case DL_NOTICE_DISK_FULL: return "513 (disk full)";
    case DL_NOTICE_DOWNLOAD_FAILED: return "517 (download failed)";
    case DL_NOTICE_ENGINE_GAVE_UP: return "518 (engine gave up: plain path)";
    default: return std::to_string(code);
    }
}

// Turns a row's expectations into the table's outcome text; for example notices {518, 517} with
// completes false give "notice 518 (engine gave up: plain path), notice 517 (download failed); no
// event 516, no file done".
FaultOutcome OutcomeOf(const EngineRow& row)
{
    FaultOutcome outcome;
    outcome.completes = row.completes;
    if (row.addResult != DL_OK) {
        outcome.signal = "DlAddJobFile answers " + std::to_string(row.addResult) + ", event 528 (download path failed)";
    } else {
        std::string notices;
        // The first code gets the "notice " prefix and each later one ", notice ", so the text
        // reads as a list.
        for (int code : row.notices) notices += (notices.empty() ? "notice " : ", notice ") + NoticeName(code);
        outcome.signal = notices.empty() ? "no notice" : notices;
        outcome.signal += row.completes ? "; event 516 (job complete)" : "; no event 516, no file done";
    }
    outcome.log = row.log;
    return outcome;
}

// Declared here so MatrixRows can call it; the rows are defined further down, after the fixture
// they capture.
std::vector<EngineRow>& Rows();

// One table line per EngineRow in the same order, so the table's lines and the test indices match.
std::vector<FaultMatrixRow> MatrixRows()
{
    std::vector<FaultMatrixRow> rows;
    for (const EngineRow& row : Rows()) rows.push_back({row.fault, OutcomeOf(row)});
    return rows;
}

// Handed to SetConnectivityCheckForTesting in SetUp and always reports a connection, so no row's
// outcome depends on the machine's own network.
bool Connected()
{
    return true;
}

// rfind with position 0 is a prefix test: true only when the User-Agent header begins with
// kEngineAgent, which sends every other client to the honest branch of EngineOnly.
bool FromEngine(const std::string& request)
{
    return FaultPeer::Header(request, "User-Agent").rfind(kEngineAgent, 0) == 0;
}

// The engine's size probe of a file the job gives without a size.
bool IsProbe(const std::string& request)
{
    // An exact match on a one-byte range; any other Range, or none, is a transfer request.
    return FaultPeer::Header(request, "Range") == "bytes=0-0";
}

// The file as a server that honours Range answers it.
FaultPeer::Answer ServeContent(const std::string& request, const std::string& content, bool honourRange = true)
{
    // Every answer built here carries ETag "m1"; passing false gives the answer of a server that
    // ignores Range, which the row expecting a 200 to a continuing request relies on.
    return {RangeAnswer(request, content, "\"m1\"", honourRange, false)};
}

// The answer on a connection that stays open for the next request.
FaultPeer::Answer KeptAlive(FaultPeer::Answer answer)
{
    // The answer must contain this line: if find returns npos, erase throws std::out_of_range.
    const std::string close = "Connection: close\r\n";
    answer.bytes.erase(answer.bytes.find(close), close.size());
    // The peer is told to keep the connection, which is what lets peer->Reused() count a second
    // request on it.
    answer.keepAlive = true;
    return answer;
}

// The probe sees an older copy of the file (its own ETag); every other
// request of the engine's, on the same connection, the file as it is now.
FaultPeer::Answer ChangedAfterTheProbe(const std::string& request, const std::string& older, const std::string& now)
{
    // Only the probe sees the older bytes, under ETag "m0"; both answers are kept alive, so the
    // probe and the transfer can share one connection, as the rows using this require.
    if (IsProbe(request)) return KeptAlive({RangeAnswer(request, older, "\"m0\"", true, false)});
    return KeptAlive(ServeContent(request, now));
}

using Events = ServiceEvents;

// The parameter is an index into Rows(); each instance runs one row.
class EngineFaultMatrixTest : public testing::TestWithParam<size_t> {
public:
    void SetUp() override
    {
        // Cleared so an outside setting of this variable cannot apply to the run.
        unsetenv("ZDR_NO_ENGINE");
        // Everything lives under $HOME/matrix; root is the folder in which nothing but target may
        // appear, which the test body checks at the end.
        base = std::string(getenv("HOME")) + "/matrix";
        root = base + "/download/";
        target = root + "job/";
        fs::create_directories(target);
        // The agent goes first because its port is what ZDR_AGENT_HOST points at.
        ASSERT_TRUE(agent.Start(base + "/reports.jsonl"));
        setenv("ZDR_AGENT_HOST", ("127.0.0.1:" + std::to_string(agent.Port())).c_str(), 1);
        // A free port, asked from NginxProcess, for the engine to use.
        setenv("ZDR_ENGINE_PORT", std::to_string(NginxProcess::FreePort()).c_str(), 1);
        setenv("ZDR_ENGINE_STALL_SECONDS", std::to_string(kStallSeconds).c_str(), 1);
        setenv("ZDR_ENGINE_BACKOFF_MS", std::to_string(kBackoffMs).c_str(), 1);
        // The connectivity file is created empty; its path is what ZDR_ENGINE_CONNECTIVITY_FILE
        // names.
        WriteFile(base + "/online", "");
        setenv("ZDR_ENGINE_CONNECTIVITY_FILE", (base + "/online").c_str(), 1);
        SetConnectivityCheckForTesting(&Connected);
        // Seed 7 makes the content the same on every run; rows may replace it before serving, and
        // the final comparison uses whatever content holds then.
        content = RandomBytes(kFileSize, 7);
    }
    void TearDown() override
    {
        // The service is finalized before the engines are stopped; the mounts are detached lazily
        // (MNT_DETACH), so a mount still in use does not stop the teardown.
        DlFinalize();
        StopEngines();
        SetConnectivityCheckForTesting(nullptr);
        for (const std::string& mount : mounts) umount2(mount.c_str(), MNT_DETACH);
        // ZDR_ENGINE_NO_DATA_SECONDS is set by one row only, but it is cleared here on every run
        // so it cannot reach the next row.
        for (const char* name : {"ZDR_AGENT_HOST", "ZDR_ENGINE_PORT", "ZDR_ENGINE_CONNECTIVITY_FILE", "ZDR_UPDATE_HOST",
                                 "ZDR_ENGINE_STALL_SECONDS", "ZDR_ENGINE_NO_DATA_SECONDS", "ZDR_ENGINE_BACKOFF_MS"})
            unsetenv(name);
        // The peer is released before the servers it may redirect to are stopped.
        peer.reset();
        tls.Stop();
        nginx.Stop();
        agent.Stop();
    }

    // nginx with the update site, the file under /files/, and the row's
    // extra configuration.
    void StartNginx(const std::string& extraConfig = "")
    {
        // Extra configuration has to be added before Start, since it only takes effect when nginx
        // starts.
        nginx.AddServerConfig(extraConfig);
        ASSERT_TRUE(nginx.Start(base + "/nginx"));
        // ZDR_UPDATE_HOST sends the engine's update check to this nginx.
        setenv("ZDR_UPDATE_HOST", ("127.0.0.1:" + std::to_string(nginx.Port())).c_str(), 1);
        // The site is built after Start because its URLs need the port nginx was given.
        ASSERT_TRUE(EngineSite::Build(nginx.Root(), nginx.Url(""), base + "/release"));
        Publish("/files/a.bin");
    }
    // The file at this path of nginx's root too.
    void Publish(const std::string& path)
    {
        // Writes the current content, so a row that replaces content must do so before nginx is
        // started or a path is published.
        WriteFile(nginx.Root() + path, content);
        EngineSite::AllowNginx(base);
    }
    // A scripted peer: the fault for the engine, the file for the rest.
    std::string EngineOnly(const std::function<FaultPeer::Answer(const std::string& request, int engineIndex)>& fault)
    {
        // A shared pointer, so the copy of the lambda stored in the peer keeps the counter; only
        // the engine's requests are counted, and index 0 is its first one (the probe when the job
        // names no size).
        auto engineRequests = std::make_shared<int>(0);
        peer = std::make_unique<FaultPeer>([this, fault, engineRequests](const std::string& request, int) {
            // The plain downloader, and anything else that is not the engine, always gets the
            // whole file, honouring Range.
            if (!FromEngine(request)) return ServeContent(request, content);
            return fault(request, (*engineRequests)++);
        });
        return peer->Url("/files/a.bin");
    }
    // A tmpfs at the given path with the given options; the path is recorded so TearDown detaches
    // it even when a later assertion fails.
    void Mount(const std::string& where, const std::string& options)
    {
        fs::create_directories(where);
        ASSERT_EQ(RunProgram({"mount", "-t", "tmpfs", "-o", options, "tmpfs", where}), 0) << where;
        mounts.push_back(where);
    }
    std::vector<int> Notices(int job) { return PopNoticeCodes(job); }
    void StopEngines() { EngineSite::StopEngines(GetPathProvider()->GetEngineExePath()); }

    std::string base;
    // Existing member comments cover root and target; mounts holds every tmpfs mounted by a row.
    std::string root;   // nothing may appear outside target under it
    std::string target; // the job's folder
    // The bytes every server serves and the completed file must equal.
    std::string content;
    std::vector<std::string> mounts;
    NginxProcess nginx;
    NginxProcess tls;
    AgentServerProcess agent;
    std::unique_ptr<FaultPeer> peer;
    Events events;
};

// A 200 head ending in Connection: close, with no Content-Length when lengthLine is ""; the caller
// appends the body, so Head("") + body is an answer whose body ends only when the connection
// closes.
std::string Head(const std::string& lengthLine)
{
    return "HTTP/1.1 200 OK\r\n" + lengthLine + "Connection: close\r\n\r\n";
}

// Built once into a static vector; a row's position fixes its test name and its table line, so
// adding a row in the middle renumbers every row after it.
std::vector<EngineRow>& Rows()
{
    typedef EngineFaultMatrixTest T;
    typedef FaultPeer::Answer A;
    // The expectations shared by rows in which the engine gives up once and the plain path then
    // completes the job.
    static const std::vector<int> kGaveUp = {DL_NOTICE_ENGINE_GAVE_UP};
    static const std::string kGaveUpLog = "[MeshpullLib] CEngineDownloader Job Given Up (1): plain path";
    static std::vector<EngineRow> rows = {
        {"connection refused",
         [](T&) { return "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/files/a.bin"; }, false,
         {DL_NOTICE_ENGINE_GAVE_UP, DL_NOTICE_DOWNLOAD_FAILED}, kGaveUpLog},
        {"reset at accept (every connection)",
         [](T& t) {
             // Every connection gets an empty answer from a peer built with true, so no request is
             // ever answered: both paths fail, hence 518 and then 517.
             t.peer = std::make_unique<FaultPeer>([](const std::string&, int) { return A{}; }, true);
             return t.peer->Url("/files/a.bin");
         },
         false, {DL_NOTICE_ENGINE_GAVE_UP, DL_NOTICE_DOWNLOAD_FAILED}, kGaveUpLog},
        {"reset mid-header",
         [](T& t) { return t.EngineOnly([](const std::string&, int) { return A{"HTTP/1.1 200 OK\r\nContent-Le", std::string::npos, 0, true}; }); },
         true, kGaveUp, kGaveUpLog},
        {"stall mid-header (the engine's stall limit ends it)",
         [](T& t) { return t.EngineOnly([](const std::string&, int) { return A{"HTTP/1.1 200 OK\r\nContent-Le", std::string::npos, 60000}; }); },
         true, kGaveUp, kGaveUpLog},
        {"stall mid-body (the engine's stall limit ends it)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 A answer = ServeContent(request, t.content);
                 // The cut falls in the middle of the whole answer, head included, and the
                 // 60-second stall is far past the 2-second stall limit set in SetUp.
                 answer.cutAfter = answer.bytes.size() / 2;
                 answer.stallMs = 60000;
                 return answer;
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"a trickle of 100 bytes a second (the engine's speed floor ends it)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 A answer = ServeContent(request, t.content);
                 // Ten bytes every 100 ms is 100 bytes a second; 300000 bytes would take 3000 s,
                 // far past the 150-second deadline, so only the engine's speed floor can end the
                 // transfer in time.
                 answer.trickleMs = 100;
                 answer.trickleBytes = 10;
                 return answer;
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"close mid-body (every answer cut after 100 KB; continued by ranges)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 A answer = ServeContent(request, t.content);
                 // The head ends at "\r\n\r\n" (4 bytes), so each answer, including each range
                 // answer, carries 100000 bytes of body; answers from bytes 0, 100000 and 200000
                 // cover the 300000-byte file, the last one cut exactly at its end.
                 answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                 return answer;
             });
         },
         true, {}, ""},
        {"reset mid-body (every answer; continued by ranges)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 A answer = ServeContent(request, t.content);
                 answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                 // Same cut as the row above, but the connection ends in a reset instead of a
                 // plain close.
                 answer.reset = true;
                 return answer;
             });
         },
         true, {}, ""},
        {"body longer than Content-Length",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 // The Content-Length is exact and junk follows it; the row expects no notice, so
                 // the extra bytes must not reach the file.
                 return A{Head("Content-Length: " + std::to_string(t.content.size()) + "\r\n") + t.content + "trailing junk"};
             });
         },
         true, {}, ""},
        {"Content-Length missing (body ends at close)",
         [](T& t) { return t.EngineOnly([&t](const std::string&, int) { return A{Head("") + t.content}; }); }, true, {}, ""},
        {"Content-Length negative",
         [](T& t) { return t.EngineOnly([&t](const std::string&, int) { return A{Head("Content-Length: -5\r\n") + t.content}; }); },
         true, kGaveUp, kGaveUpLog},
        {"Content-Length not a number",
         [](T& t) { return t.EngineOnly([&t](const std::string&, int) { return A{Head("Content-Length: lots\r\n") + t.content}; }); },
         true, kGaveUp, kGaveUpLog},
        {"Content-Length twice with two values",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 return A{Head("Content-Length: " + std::to_string(t.content.size()) + "\r\nContent-Length: 1000\r\n") + t.content};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"Content-Length above 2^63",
         [](T& t) {
             // This value is just past the largest signed 64-bit number, so it cannot be held in a
             // signed 64-bit length.
             return t.EngineOnly([&t](const std::string&, int) { return A{Head("Content-Length: 9223372036854775809\r\n") + t.content}; });
         },
         true, kGaveUp, kGaveUpLog},
        {"chunked answer",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 std::string body;
                 // 40000-byte chunks with hexadecimal sizes: 300000 bytes make seven full chunks
                 // and one of 20000, followed by the zero-size chunk that ends the body.
                 for (size_t at = 0; at < t.content.size(); at += 40000) {
                     const std::string chunk = t.content.substr(at, 40000);
                     char size[32];
                     snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                     body += size + chunk + "\r\n";
                 }
                 return A{Head("Transfer-Encoding: chunked\r\n") + body + "0\r\n\r\n"};
             });
         },
         true, {}, ""},
        {"200 to a Range request (nginx, max_ranges 0)",
         [](T& t) {
             // max_ranges 0 makes nginx ignore Range and answer 200 with the whole file; the file
             // is published under /whole/ so only this location is affected.
             t.StartNginx("    location /whole/ { max_ranges 0; }\n");
             t.Publish("/whole/a.bin");
             return t.nginx.Url("/whole/a.bin");
         },
         true, {}, ""},
        {"200 to the Range request that continues a cut answer",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 // false makes every answer a whole-file 200 even to a Range request.
                 A answer = ServeContent(request, t.content, false);
                 // The first answer is cut; the continuation gets the whole file.
                 if (FaultPeer::Header(request, "Range").empty() || FaultPeer::Header(request, "Range") == "bytes=0-0")
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                 // The continuing Range request gets the whole file again with status 200, which
                 // the engine has to handle without a notice.
                 return answer;
             });
         },
         true, {}, ""},
        {"206 with a wrong Content-Range to the continuing request",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 // Any Range request, the probe's bytes=0-0 included, falls to the answer below.
                 const std::string range = FaultPeer::Header(request, "Range");
                 if (range.empty()) {
                     A answer = ServeContent(request, t.content);
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                     return answer;
                 }
                 // Ranges answered from byte 0 onwards whatever was asked.
                 return ServeContent("GET / HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", t.content);
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"416 to every request",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 return A{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(t.content.size()) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"301, 302, 307, 308 chain (nginx, absolute Locations)",
         [](T& t) {
             t.StartNginx();
             // The path ends at the published /files/a.bin; the redirect steps come from the
             // prefixes in front of it.
             return t.nginx.Url("/moved/redirect/temporary/permanent/files/a.bin");
         },
         true, {}, ""},
        {"303 (nginx)",
         [](T& t) {
             // The regex captures the rest of the path, so /seeother/files/a.bin is answered 303
             // with Location /files/a.bin.
             t.StartNginx("    location ~ ^/seeother(/.*)$ { return 303 $1; }\n");
             return t.nginx.Url("/seeother/files/a.bin");
         },
         true, {}, ""},
        {"relative Locations (nginx, absolute_redirect off)",
         [](T& t) {
             // absolute_redirect off makes nginx send the Location as the bare path:
             // /relative/redirect/files/a.bin is answered 302 to /redirect/files/a.bin.
             t.StartNginx("    location ~ ^/relative(/.*)$ { absolute_redirect off; return 302 $1; }\n");
             return t.nginx.Url("/relative/redirect/files/a.bin");
         },
         true, {}, ""},
        {"redirect loop (nginx)",
         [](T& t) {
             // Only a User-Agent starting with the engine's name is sent back to the same URI, so
             // the loop exists for the engine alone while the plain downloader is served the file
             // published at /loop/a.bin.
             t.StartNginx("    location /loop/ { if ($http_user_agent ~ \"^ZDRDownloadV32\") { return 302 $uri; } }\n");
             t.Publish("/loop/a.bin");
             return t.nginx.Url("/loop/a.bin");
         },
         true, kGaveUp, kGaveUpLog},
        {"redirect chain of 9 (one more than allowed)",
         [](T& t) {
             t.StartNginx();
             std::string path = "/files/a.bin";
             // Even i adds /temporary and odd i adds /moved, each on the outside, so nine passes
             // give nine prefixes with /temporary outermost.
             for (int i = 0; i < 9; ++i) path = (i % 2 ? "/moved" : "/temporary") + path;
             return t.nginx.Url(path);
         },
         true, kGaveUp, kGaveUpLog},
        {"Location to another port",
         [](T& t) {
             t.StartNginx();
             const std::string there = t.nginx.Url("/files/a.bin");
             // Every client, the plain downloader included, is sent from the peer's port to
             // nginx's port.
             t.peer = std::make_unique<FaultPeer>([there](const std::string&, int) {
                 return A{"HTTP/1.1 302 Found\r\nLocation: " + there + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
             });
             return t.peer->Url("/files/a.bin");
         },
         true, {}, ""},
        {"500 to every request",
         [](T& t) {
             return t.EngineOnly([](const std::string&, int) {
                 return A{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"503 with Retry-After: 1 to every request",
         [](T& t) {
             return t.EngineOnly([](const std::string&, int) {
                 return A{"HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"503 with Retry-After: 1 three times, then the file",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int index) {
                 // index counts only the engine's requests: 0, 1 and 2 get 503 and the fourth gets
                 // the file, so at least three seconds are spent waiting on Retry-After.
                 if (index < 3) return A{"HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
                 return ServeContent(request, t.content);
             });
         },
         true, {}, ""},
        {"503 with Retry-After: 86400 (longer than a file may go without data: given up at once)",
         [](T& t) {
             return t.EngineOnly([](const std::string&, int) {
                 // 86400 seconds is a day, far past any bound set for this run.
                 return A{"HTTP/1.1 503 Busy\r\nRetry-After: 86400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"eight mirrors that accept and never answer (the file's silence bound, 4 s here, ends it)",
         [](T& t) {
             // Cleared again in TearDown.
             setenv("ZDR_ENGINE_NO_DATA_SECONDS", "4", 1);
             // An empty answer with a 60-second stall: the connection is accepted and nothing is
             // sent.
             std::string entry = t.EngineOnly([](const std::string&, int) { return A{"", std::string::npos, 60000}; });
             // The job's URL lists eight entries separated by "|", all on this one peer:
             // /files/a.bin plus /m2 through /m8; a non-engine request gets the file whatever the
             // path.
             for (int i = 2; i <= 8; ++i) entry += "|" + t.peer->Url("/m" + std::to_string(i) + "/a.bin");
             return entry;
         },
         true, kGaveUp, kGaveUpLog},
        {"a 1 MiB header line",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 // 1 << 20 gives a header value of 1048576 bytes.
                 return A{"HTTP/1.1 200 OK\r\nX-Huge: " + std::string(1 << 20, 'h') + "\r\n" +
                          "Content-Length: " + std::to_string(t.content.size()) + "\r\nConnection: close\r\n\r\n" + t.content};
             });
         },
         true, kGaveUp, kGaveUpLog},
        {"10,000 header lines",
         [](T& t) {
             return t.EngineOnly([&t](const std::string&, int) {
                 std::string head = "HTTP/1.1 200 OK\r\n";
                 // Ten thousand small headers before the real ones; the row expects the engine to
                 // cope with no notice.
                 for (int i = 0; i < 10000; ++i) head += "X-Line-" + std::to_string(i) + ": x\r\n";
                 return A{head + "Content-Length: " + std::to_string(t.content.size()) + "\r\nConnection: close\r\n\r\n" +
                          t.content};
             });
         },
         true, {}, ""},
        {"full disk during the write (1 MiB tmpfs, 2 MiB file of unknown length)",
         [](T& t) {
             // The target becomes a 1 MiB tmpfs and the file grows to 2 MiB (seed 8), so neither
             // path can fit it; content is replaced before any server serves it.
             t.Mount(t.target, "size=1m");
             t.content = RandomBytes(2 << 20, 8);
             // The engine learns the length only at the end; the plain
             // downloader is told it.
             t.peer = std::make_unique<FaultPeer>([&t](const std::string& request, int) {
                 // The engine gets no Content-Length and learns the length only at the close; the
                 // plain downloader is served with a length.
                 return FromEngine(request) ? A{Head("") + t.content} : ServeContent(request, t.content);
             });
             return t.peer->Url("/files/a.bin");
         },
         // The engine keeps what it wrote, for a resume; the plain path's
         // size check then finds no room and drops the job.
         false, {DL_NOTICE_DISK_FULL, DL_NOTICE_ENGINE_GAVE_UP, DL_NOTICE_DISK_FULL},
         "[MeshpullLib] CEngineDownloader Job Given Up (2): plain path"},
        {"no room left for the control file (1 MiB tmpfs, a 1 MiB part laid out in it, data in 32 KiB steps for 3 s)",
         [](T& t) {
             // A 1 MiB file in a 1 MiB tmpfs: the data itself takes all the room.
             t.Mount(t.target, "size=1m");
             t.content = RandomBytes(1 << 20, 9);
             t.peer = std::make_unique<FaultPeer>([&t](const std::string& request, int) {
                 if (!FromEngine(request)) return ServeContent(request, t.content);
                 A answer{Head("Content-Length: " + std::to_string(t.content.size()) + "\r\n") + t.content};
                 // 32 KiB every 100 ms: 1 MiB arrives in 32 steps, about 3.2 s, so the transfer is
                 // still running while the disk is full.
                 answer.trickleMs = 100;
                 answer.trickleBytes = 32 << 10;
                 return answer;
             });
             return t.peer->Url("/files/a.bin");
         },
         true, {}, ""},
        {"the folder is a file",
         [](T& t) {
             // The job's folder is replaced by a plain file named job; the URL is never fetched
             // because DlAddJobFile refuses the job with DL_ERR_FOLDER.
             fs::remove_all(t.target);
             WriteFile(t.root + "job", "a file");
             return "http://127.0.0.1:1/files/a.bin";
         },
         false, {}, "", DL_ERR_FOLDER},
        {"the folder is read-only (read-only mount)",
         [](T& t) {
             t.StartNginx();
             // A read-only tmpfs on the target: neither path can write, so the row expects 518 and
             // then 517.
             t.Mount(t.target, "ro,size=1m");
             return t.nginx.Url("/files/a.bin");
         },
         false, {DL_NOTICE_ENGINE_GAVE_UP, DL_NOTICE_DOWNLOAD_FAILED}, kGaveUpLog},
        {"HTTPS with a self-signed certificate",
         [](T& t) {
             // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function
             // and can only be used in one returning void, not in this lambda returning a string.
             EXPECT_TRUE(t.tls.Start(t.base + "/tls", {{"localhost", "DNS:localhost", "self-signed"}}));
             WriteFile(t.tls.Root("localhost") + "/files/a.bin", t.content);
             // Read and execute permission for other users is added to every entry under the TLS
             // folder.
             for (const auto& entry : fs::recursive_directory_iterator(t.base + "/tls"))
                 fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
             return t.tls.Url("localhost", "/files/a.bin");
         },
         false, {DL_NOTICE_ENGINE_GAVE_UP, DL_NOTICE_DOWNLOAD_FAILED}, kGaveUpLog},
        {"200 without Content-Length to every request, closed after half the file (the probe told the size)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 // The probe is answered honestly and so learns the real size; the transfers then
                 // get a 200 without length cut after 150000 bytes, the number the expected log
                 // line quotes.
                 if (IsProbe(request)) return ServeContent(request, t.content);
                 A answer{Head("") + t.content};
                 answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + t.content.size() / 2;
                 return answer;
             });
         },
         true, kGaveUp, "a.bin: the server's length 150000 is not the file's size 300000"},
        {"200 without Content-Length and longer than the file (the probe told the size)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 if (IsProbe(request)) return ServeContent(request, t.content);
                 // 70000 bytes past the file make an answer of 370000 bytes against the probed
                 // size of 300000.
                 return A{Head("") + t.content + std::string(70000, 'x')};
             });
         },
         true, kGaveUp, "a.bin: the server's answer runs past the file's size 300000"},
        {"200 with Content-Length 0 to every request (the probe told the size)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 if (IsProbe(request)) return ServeContent(request, t.content);
                 // A 200 with an empty body, against a probed size of 300000.
                 return A{Head("Content-Length: 0\r\n")};
             });
         },
         true, kGaveUp, "a.bin: the server's length 0 is not the file's size 300000"},
        {"206 claiming a total of 4 GiB to the continuing request (a 1 MiB disk)",
         [](T& t) {
             t.Mount(t.target, "size=1m");
             return t.EngineOnly([&t](const std::string& request, int) {
                 if (IsProbe(request)) return ServeContent(request, t.content);
                 A answer = ServeContent(request, t.content);
                 // The first transfer is cut 100000 bytes into the body, so a continuing Range
                 // request follows.
                 if (FaultPeer::Header(request, "Range").empty()) {
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                     return answer;
                 }
                 // Finds "/300000\r\n" in the 206's Content-Range and swaps the digits after the
                 // slash for 4294967296 (2^32, 4 GiB); the probe returns earlier, so its total
                 // stays true.
                 const size_t total = answer.bytes.find("/" + std::to_string(t.content.size()) + "\r\n");
                 answer.bytes.replace(total + 1, std::to_string(t.content.size()).size(), "4294967296");
                 return answer;
             });
         },
         true, kGaveUp, "a.bin: the server's length 4294967296 is not the file's size 300000"},
        {"206 shorter than asked to every continuing request (40,000 bytes each)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 const std::string range = FaultPeer::Header(request, "Range");
                 if (range.empty()) {
                     A answer = ServeContent(request, t.content);
                     // The first answer is cut after only 10000 bytes of body.
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 10000;
                     return answer;
                 }
                 long long first = 0;
                 sscanf(range.c_str(), "bytes=%lld", &first);
                 // Every Range request, the probe included, gets only 40000 bytes from its first
                 // byte: a continuation from 10000 gets 10000-49999, so about eight continuations
                 // are needed.
                 const std::string shorter = "bytes=" + std::to_string(first) + "-" + std::to_string(first + 39999);
                 return ServeContent("GET / HTTP/1.1\r\nRange: " + shorter + "\r\n\r\n", t.content);
             });
         },
         true, {}, ""},
        {"a kept-alive connection closed mid-answer (the probe's connection, cut 100 KB into the transfer it carries)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int index) {
                 A answer = KeptAlive(ServeContent(request, t.content));
                 // index 0 is the engine's probe and index 1 its transfer; both are kept alive, so
                 // the transfer arrives on the probe's connection and is cut 100000 bytes into its
                 // body.
                 if (index == 1) answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                 return answer;
             });
         },
         true, {}, "", DL_OK, true},
        {"a kept-alive connection reset mid-answer (the same, ended by a reset)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int index) {
                 A answer = KeptAlive(ServeContent(request, t.content));
                 if (index == 1) {
                     // The same cut as the row above, but ended by a reset.
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                     answer.reset = true;
                 }
                 return answer;
             });
         },
         true, {}, "", DL_OK, true},
        {"the file changed between the probe and the transfer (another length, another ETag)",
         [](T& t) {
             // Seed 11 and 1000 bytes fewer, so the probe sees another length and another ETag.
             const std::string older = RandomBytes(kFileSize - 1000, 11);
             return t.EngineOnly([&t, older](const std::string& request, int) {
                 return ChangedAfterTheProbe(request, older, t.content);
             });
         },
         true, {}, "", DL_OK, true},
        {"the file changed between the probe and the transfer (the same length, another ETag)",
         [](T& t) {
             // Seed 12 and the full length: only the bytes and the ETag differ.
             const std::string older = RandomBytes(kFileSize, 12);
             return t.EngineOnly([&t, older](const std::string& request, int) {
                 return ChangedAfterTheProbe(request, older, t.content);
             });
         },
         true, {}, "", DL_OK, true},
        {"no length but in a 206 shorter than asked (200s without Content-Length, the first reset)",
         [](T& t) {
             return t.EngineOnly([&t](const std::string& request, int) {
                 const std::string range = FaultPeer::Header(request, "Range");
                 // A request without Range, or the probe, gets a 200 without length, reset 100000
                 // bytes into the body.
                 if (range.empty() || range == "bytes=0-0") {
                     A answer{Head("") + t.content};
                     answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
                     answer.reset = true;
                     return answer;
                 }
                 long long first = 0;
                 sscanf(range.c_str(), "bytes=%lld", &first);
                 // Each continuation gets a 206 of 100000 bytes from its first byte: from 100000
                 // it gets 100000-199999.
                 const std::string shorter = "bytes=" + std::to_string(first) + "-" + std::to_string(first + 99999);
                 return ServeContent("GET / HTTP/1.1\r\nRange: " + shorter + "\r\n\r\n", t.content);
             });
         },
         true, {}, ""},
    };
    return rows;
}

// Registered during static initialization from MatrixRows, so the table and the test instances
// come from the same rows.
FaultMatrixTable engineTransferTable("6. Engine transfer (the engine program, through Dl)", MatrixRows());

std::string RowName(const testing::TestParamInfo<size_t>& info)
{
    // The gtest name comes from the row's index and its fault text.
    return FaultMatrixTestName(info.param, Rows()[info.param].fault);
}

} // namespace

TEST_P(EngineFaultMatrixTest, Row)
{
    const EngineRow& row = Rows()[GetParam()];
    SCOPED_TRACE(row.fault);
    // The update site is needed in any case; a row may have started it with
    // configuration of its own.
    const std::string url = row.setup(*this);
    if (!nginx.Accepts()) StartNginx();
    // An ASSERT failing inside StartNginx or Mount only returns from that helper, so the test
    // stops here instead.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DlInitialize(nullptr, &Events::Callback, &events), DL_OK);
    ASSERT_EQ(DlSetServiceId("svc-matrix"), DL_OK);
    int job = 0;
    ASSERT_EQ(DlCreateJob(&job, "zdr", "svc-job"), DL_OK);
    // 0xFFFFFFFFu and -1 are passed as they stand for every row; the answer must equal the row's
    // addResult.
    ASSERT_EQ(DlAddJobFile(job, url.c_str(), target.c_str(), "a.bin", 0xFFFFFFFFu, -1, 1), row.addResult);
    if (row.addResult != DL_OK) {
        // A refused job gets event 528 and must leave the file that stands where the folder should
        // be untouched.
        EXPECT_TRUE(events.WaitFor(DL_EVENT_DOWNLOAD_PATH_FAILED, 1, 10));
        EXPECT_TRUE(fs::is_regular_file(root + "job"));
        return;
    }
    const auto started = Clock::now();
    ASSERT_EQ(DlStartJob(job, 1), DL_OK);
    // The end: the job complete, or every expected notice in; then a window
    // for anything that should not come (a further notice, a file done), not
    // a wait for something that does.
    const auto deadline = started + std::chrono::seconds(150);
    while (Clock::now() < deadline && events.Count(DL_EVENT_JOB_COMPLETE) == 0 &&
           (row.completes || events.Count(DL_EVENT_NOTICE) < static_cast<int>(row.notices.size())))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A settling window, longer for rows that do not complete, in which a notice or a file done
    // that should not come would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(row.completes ? 100 : 1500));
    const std::string log = ReadLog();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(events.Count(DL_EVENT_JOB_COMPLETE), row.completes ? 1 : 0) << log;
    EXPECT_EQ(Notices(job), row.notices) << log;
    EXPECT_EQ(events.Count(DL_EVENT_FILE_DONE), row.completes ? 1 : 0);
    // Installed and verified, whatever became of the transfer. Under a full
    // parallel run the word came once only after a job of a few milliseconds
    // had ended, so it is waited for (bounded).
    EXPECT_TRUE(events.WaitFor(DL_EVENT_UPDATE_SUCCEEDED, 1, 10));
    EXPECT_EQ(events.Count(DL_EVENT_UPDATE_SUCCEEDED), 1);
    if (row.reusesConnection) {
        EXPECT_GT(peer->Reused(), 0) << "no request came on a kept-alive connection";
    }
    if (row.completes) {
        // Compared with content as it stands after setup, so rows that replaced the file are
        // checked against their own bytes.
        EXPECT_TRUE(ReadFile(target + "a.bin") == content) << "the file differs from the server's";
        // Whichever path completed it, nothing the engine kept for a resume stays beside it.
        EXPECT_FALSE(fs::exists(target + "a.bin.zdrpart"));
        EXPECT_FALSE(fs::exists(target + "a.bin.zdrctl"));
    } else {
        EXPECT_FALSE(fs::exists(target + "a.bin"));
    }
    if (!row.log.empty()) {
        // The row's expected line must appear somewhere in the activity log.
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
    // Given up or not: never a word of giving up when there was no notice.
    if (row.notices.empty()) {
        // A row that expects no notice must leave no give-up line in the log either.
        EXPECT_EQ(log.find("Job Given Up"), std::string::npos) << log;
    }
    // Nothing outside the job's folder, and no temporary left in it.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Every path under root must begin with root + "job".
        EXPECT_EQ(entry.path().string().rfind(root + "job", 0), 0u) << entry.path();
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // The row's duration, from the job's start, is recorded as a test property.
    RecordProperty("seconds", std::to_string(seconds));
    DlRemoveJob(job);
}

// One test per row, indices 0 to Rows().size() - 1, named by RowName.
INSTANTIATE_TEST_SUITE_P(EngineTransfer, EngineFaultMatrixTest, testing::Range<size_t>(0, Rows().size()), RowName);

// The engine alone, which the service's fallback hides: a Content-Length
// that is no number, too large, or said twice with two values was taken
// as the file's size (a file cut at the second value reported done; a size
// past 2^63 reported as no disk space). Now such an answer is not used: a
// probe learns nothing from it and a transfer asks again, and the third
// answer, a sound one, completes the file.
TEST(EngineUntrustedLength, ALengthThatIsNoNumberTooLargeOrSaidTwiceIsNeverUsed)
{
    // Seed 5 gives this test its own bytes.
    const std::string content = RandomBytes(kFileSize, 5);
    const std::string folder = std::string(getenv("HOME")) + "/untrusted/";
    const std::string lines[] = {
        "Content-Length: " + std::to_string(content.size()) + "\r\nContent-Length: 1000\r\n",
        "Content-Length: 9223372036854775809\r\n",
        "Content-Length: 1000x\r\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Each line gets an emptied folder and a fresh engine, so nothing carries over from one
        // line to the next.
        fs::remove_all(folder);
        EngineProcess engine;
        ASSERT_TRUE(engine.Start());
        FaultPeer peer([&](const std::string& request, int index) {
            // index counts every request here, with no check of User-Agent: the first two answers
            // carry the bad length line and the third is served with Range honoured.
            if (index < 2) return FaultPeer::Answer{Head(line) + content};
            return ServeContent(request, content);
        });
        EngineClient client;
        ASSERT_TRUE(client.Connect(engine.Port()));
        // One file with size 0, so the engine has to learn the length from the server.
        ASSERT_TRUE(client.SendJob(1, kLocalOptionsHighSpeed, {{folder, "a.bin", peer.Url("/files/a.bin"), 0}}));
        std::vector<uint16_t> codes;
        vqLOCALJOBFINISHED finished{};
        EngineClient::Message message;
        // Messages are read, each within 30000 ms, until the job-finished message arrives; every
        // code seen is kept for the counts below.
        while (client.Next(&message, 30000)) {
            codes.push_back(message.code);
            if (message.code != kLocalJobFinished) continue;
            ASSERT_TRUE(nwCDNLocalCodec::DecodeJobFinished(message.payload.data(),
                                                           static_cast<uint32_t>(message.payload.size()), &finished));
            break;
        }
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kLocalJobError), 0);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kLocalFileDone), 1);
        EXPECT_EQ(finished.valueB, 0);
        EXPECT_TRUE(ReadFile(folder + "a.bin") == content);
        // Exactly three requests: the two answers with the bad line and the sound third one that
        // completes the file.
        EXPECT_EQ(peer.Requests().size(), 3u);
    }
}
