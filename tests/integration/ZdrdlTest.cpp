// zdrdl as a user runs it: a real process against the demo portal.

#include "AgentServerProcess.h"
#include "DemoPortal.h"
#include "LoopbackSockets.h"
#include "NginxProcess.h"
#include "ScriptedHttpServer.h"
#include "ScriptedProxy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawnp takes an explicit environment array, so Run rebuilds one from the process's own
// environ and merges the extra entries into it.
extern char** environ;

namespace {

// What one zdrdl run left behind: its exit status, everything it wrote to standard output and
// standard error, and how long it took.
struct Outcome {
    // Stays -1 when the process could not be spawned at all, so every status assertion fails on
    // that case.
    int status = -1;
    std::string out;
    std::string err;
    // Measured from the signal when Run interrupts the child, otherwise from just after the spawn,
    // so it covers the whole run.
    double seconds = 0;
};

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, which the
// tests treat as "not written".
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test spawns zdrdl through Run and inspects its exit status, its output, the files it wrote
// and its logs; all paths hang off the HOME directory the fixture reads.
class ZdrdlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Every output, log and download folder below is built from this, so HOME must be set
        // before the test starts.
        home = getenv("HOME");
        // zdrdl inherits it: these tests are about the plain path.
        setenv("ZDR_NO_ENGINE", "1", 1);
    }
    // Runs argv with extra environment; interruptAfterMs > 0 sends the
    // signal (SIGINT unless told) once the download is under way.
    Outcome Run(std::vector<std::string> args, const std::vector<std::string>& env, int interruptAfterMs = 0,
                int signal = SIGINT)
    {
        // The child's standard output and standard error go to these two files, truncated on each
        // call, so a second Run in one test overwrites the first run's text.
        const std::string out = home + "/out.txt", err = home + "/err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The extra entries replace inherited ones of the same name.
        std::vector<std::string> environment;
        // Inherited entries are copied unless an extra entry sets the same name; a variable can
        // therefore be emptied by passing "NAME=".
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The name keeps its '=', so HTTP_PROXY does not match HTTP_PROXY_X; an entry without
            // '=' gives an empty name, which every extra matches, so it is dropped whenever any
            // extra is given.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            // rfind(name, 0) == 0 is a prefix test: the extra entry starts with "NAME=".
            for (const std::string& extra : env) replaced = replaced || extra.rfind(name, 0) == 0;
            if (!replaced) environment.push_back(entry);
        }
        // Extras go last, after the inherited entries that survived the filter.
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> argv, envp;
        // args is taken by value so data() yields writable buffers that outlive the spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        Outcome outcome;
        // On a spawn failure the default Outcome returns at once, with status -1 and empty text.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return outcome;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Only the sign of interruptAfterMs matters: the wait ends at the first '%' in standard
        // error, at 60 seconds, or when the child exits on its own.
        if (interruptAfterMs > 0) {
            // Interrupt only once the download is under way (progress goes
            // to standard error).
            while (ReadFile(err).find("%") == std::string::npos &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(60) && waitpid(pid, &status, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The signal goes out even if the 60-second cap was reached without progress, so a run
            // that never started downloading is still stopped.
            kill(pid, signal);
        }
        // Taken after the signal, so seconds measures how long zdrdl took to stop, not how long
        // the download ran.
        const auto interrupted = std::chrono::steady_clock::now();
        waitpid(pid, &status, 0);
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
        // A death by signal is reported as 128 plus the signal number, the shell's convention:
        // SIGINT gives 130 and SIGTERM gives 143.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        return outcome;
    }
    // The value of HOME as SetUp read it.
    std::string home;
};

} // namespace

// The full demo client is fetched through the portal named by ZDR_PORTAL_HOST, and each of the
// five files must match byte for byte what the portal served.
TEST_F(ZdrdlTest, DownloadsTheDemoClient)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string folder = home + "/client";
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", folder}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"data1.bin", "data2.bin", "data3.bin", "data4.bin", "ZDRSetup.exe"}) {
        const std::string served = portal.Served(std::string("/download/vx2/zdrdownload/client/") + name);
        // An empty served body would make the comparison below pass on a missing file, so each
        // name must have been served.
        ASSERT_FALSE(served.empty()) << name;
        EXPECT_TRUE(ReadFile(folder + "/" + name) == served) << name;
    }
    // Standard error is a file here, not a terminal, so progress arrives as plain lines and the
    // final "100%" can be searched for.
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err; // progress lines, no terminal: plain lines
    EXPECT_NE(run.out.find("Download complete: 5 files"), std::string::npos) << run.out;
}

// With no --folder, zdrdl takes the folder saved under key VX2 in DownloadPath in the config
// folder; XDG_CONFIG_HOME must be set, since the test builds a string from it.
TEST_F(ZdrdlTest, WithoutAFolderTheFolderChosenLastIsUsed)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    // The trailing slash lets the checks below append a file name directly: saved + "data1.bin".
    const std::string saved = home + "/chosen-earlier/";
    const std::string keyFolder = std::string(getenv("XDG_CONFIG_HOME")) + "/Ostrel Inc.";
    std::filesystem::create_directories(keyFolder);
    std::ofstream(keyFolder + "/DownloadPath", std::ios::binary) << "VX2=" << saved << "\n";
    Outcome run = Run({ZDR_ZDRDL_PATH}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"data1.bin", "ZDRSetup.exe"}) {
        const std::string served = portal.Served(std::string("/download/vx2/zdrdownload/client/") + name);
        EXPECT_TRUE(ReadFile(saved + name) == served) << name;
    }
    // Nothing may land in this other folder when a saved choice exists.
    EXPECT_FALSE(std::filesystem::exists(home + "/tollan/VX2/data1.bin"));
}

// Port 1 on loopback is expected to refuse; the run must end with status 3, the list-failure
// message, and within 15 seconds rather than retrying for long.
TEST_F(ZdrdlTest, DeadPortalFailsWithTheListMessage)
{
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/x", "http://127.0.0.1:1/list.txt"}, {});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("下載檔案目錄失敗"), std::string::npos) << run.err;
    EXPECT_LT(run.seconds, 15);
}

TEST_F(ZdrdlTest, FileListWithAMissingFileFailsTheSizeCheck)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    // The list names one real file and one the portal does not have; the lines end in CRLF, as a
    // list served from another system might.
    portal.Publish("/lists/missing.txt", portal.Url("/download/vx2/zdrdownload/client/data1.bin") + "\r\n" +
                                             portal.Url("/download/vx2/zdrdownload/client/gone.bin") + "\r\n");
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/x", portal.Url("/lists/missing.txt")}, {});
    // Status 4 is the size-check failure: the missing file fails before any transfer.
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("檔案大小確認失敗"), std::string::npos) << run.err;
    // The message names the log, and the log says what the server answered.
    const std::string log = home + "/.local/state/zdr-downloader/service.log";
    EXPECT_NE(run.err.find("activity log " + log), std::string::npos) << run.err;
    // The log must record the 404 the server gave for gone.bin, since the message only points to
    // the log.
    EXPECT_NE(ReadFile(log).find("ResCode:404"), std::string::npos) << ReadFile(log);
}

TEST_F(ZdrdlTest, BinaryFileAsListIsRefused)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    // A binary file read as a list: a line of 1024 bytes or more.
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/x", portal.Url("/download/vx2/zdrdownload/client/data1.bin")},
                      {});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("輸入了錯誤的URL"), std::string::npos) << run.err;
}

TEST_F(ZdrdlTest, TooSmallVolumeGivesTheDiskSpaceMessage)
{
    // unshare -rm makes a user and mount namespace so an unprivileged test can mount tmpfs; where
    // that is not allowed the test is skipped.
    if (system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string folder = home + "/small";
    std::filesystem::create_directories(folder);
    // A 4 MiB tmpfs is mounted over the folder, then exec replaces the shell with zdrdl so the
    // status Run sees is zdrdl's own.
    const std::string command = "mount -t tmpfs -o size=4m tmpfs '" + folder + "' && exec '" + ZDR_ZDRDL_PATH +
                                "' --folder '" + folder + "'";
    Outcome run = Run({"unshare", "-rm", "sh", "-c", command}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    // Status 5 means zdrdl refused for lack of space; the absence of "done:" on standard output
    // shows that no file was reported as finished.
    EXPECT_EQ(run.status, 5) << run.out << run.err;
    EXPECT_NE(run.err.find("的空間不足"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("done:"), std::string::npos) << run.out;
}

TEST_F(ZdrdlTest, CtrlCStopsAndFinalisesWithinThreeSeconds)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    // Mode 0 keeps the download slow enough to be interrupted in the middle.
    Outcome run = Run({ZDR_ZDRDL_PATH, "--no-engine-consent", "--folder", home + "/slow"},
                      {"ZDR_PORTAL_HOST=" + portal.Host()}, 1);
    // 130 is 128 plus SIGINT's 2, whether zdrdl exits with it or dies of the signal.
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_LT(run.seconds, 3.0);
    char path[4096];
    snprintf(path, sizeof path, "%s/.local/state/zdr-downloader/service.log", home.c_str());
    // Finalisation must have run to its end, as the service log shows, within the three seconds
    // allowed after the signal.
    EXPECT_NE(ReadFile(path).find("[MeshpullLib] Finalize End"), std::string::npos);
}

TEST_F(ZdrdlTest, EveryRunsReportsReachTheAgentServerThoughItFinalizesAtOnce)
{
    // zdrdl finalizes right after the completion event: the reports that
    // completion queued must still arrive, run after run.
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    AgentServerProcess agent;
    const std::string output = home + "/zdrdl-agent.jsonl";
    unlink(output.c_str());
    ASSERT_TRUE(agent.Start(output));
    // Three runs, each of the five demo files, should give 3 * 5 = 15 report lines in the agent's
    // output.
    const int runs = 3;
    for (int i = 0; i < runs; ++i) {
        Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/reported-" + std::to_string(i)},
                          {"ZDR_PORTAL_HOST=" + portal.Host(), "ZDR_AGENT_HOST=127.0.0.1:" + std::to_string(agent.Port())});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
    const std::string reports = agent.Output();
    size_t lines = 0;
    // Counts newline characters, that is complete lines; a report cut off without its newline is
    // not counted.
    for (size_t at = reports.find('\n'); at != std::string::npos; at = reports.find('\n', at + 1)) ++lines;
    // Fewer than 15 lines means some run's queued reports were lost when it finalised.
    EXPECT_EQ(lines, static_cast<size_t>(runs) * 5) << reports;
}

TEST_F(ZdrdlTest, ListsThatWouldMisleadAreRefusedNamingTheirLine)
{
    // One malformed list per case, with the text the refusal message must contain.
    struct Case {
        const char* name;
        std::string list;
        std::string message;
    };
    const Case cases[] = {
        {"a NUL byte", std::string("http://127.0.0.1:1/a.bin\nhttp://127.0.0.1:1/b") + std::string(1, '\0') + ".exe\n", "line 2 of the file list holds a NUL byte"},
        {"one name twice", "http://127.0.0.1:1/x/a.bin\nhttp://127.0.0.1:1/y/a.bin|\n",
         "lines 1 and 2 of the file list both name a.bin"},
        {"one name twice, blank lines between", "\n \t\nhttp://127.0.0.1:1/x/a.bin\n  \nhttp://127.0.0.1:1/y/a.bin\n",
         "lines 3 and 5 of the file list both name a.bin"},
        {"only blank lines", " \n\t\n \n", "(the file list names no file)"},
        {"a host alone", "http://127.0.0.1:1/a.bin\n\nhttp://127.0.0.1:1\n",
         "(line 3 of the file list names no file it may write: http://127.0.0.1:1)"},
        {"names that differ in letter case only", "http://127.0.0.1:1/Same.bin\nhttp://127.0.0.1:1/same.bin\n",
         "(lines 1 and 2 of the file list name Same.bin and same.bin, one file here: letter case is not told apart)"},
        {"a folder", "http://127.0.0.1:1/dir/\n", "(line 1 of the file list names no file it may write: http://127.0.0.1:1/dir/)"},
        {"control bytes in a name", "http://127.0.0.1:1/\x1b[2Ja.bin\nhttp://127.0.0.1:1/z/\x1b[2Ja.bin\n",
         "both name \\x1B[2Ja.bin"},
        {"a name of a temporary file", "http://127.0.0.1:1/a.bin\nhttp://127.0.0.1:1/b.bin\nhttp://127.0.0.1:1/a.bin.zdrpart\n",
         "line 3 of the file list names a.bin.zdrpart, a temporary file of line 1"},
        {"a name whose temporary is listed first", "http://127.0.0.1:1/a.bin.part.state\nhttp://127.0.0.1:1/a.bin\n",
         "line 1 of the file list names a.bin.part.state, a temporary file of line 2"},
    };
    // Each case gets its own one-response server; SCOPED_TRACE names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Content-Length comes from list.size(), which counts the NUL byte, so the whole list
        // including it is sent.
        ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.list.size()) + "\r\n\r\n" + c.list}});
        Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/misled", server.Url("/list.txt")}, {});
        // Every refused list ends with status 3, the same as a list that could not be fetched.
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Nothing the server sent reaches the terminal as a control byte.
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    }
}

TEST_F(ZdrdlTest, EveryFailureOfTheListOrTheSizeCheckSaysItsUrlAndCause)
{
    // Cases built on this port expect "connection refused" when it is reached.
    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort());
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer missing({{notFound}});
    const std::string list = refused + "/a.bin\n";
    // This server serves a list that names a file behind the refusing port, so the list fetch
    // succeeds and the size check fails.
    ScriptedHttpServer lister({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list}});
    const struct {
        const char* name;
        std::string url;
        int status;
        std::string message;
    } cases[] = {
        {"list refused", refused + "/list.txt", 3,
         "下載檔案目錄失敗 (the file list could not be fetched: " + refused + "/list.txt: connection refused)"},
        {"list not found", missing.Url("/list.txt"), 3,
         "(the file list could not be fetched: " + missing.Url("/list.txt") + ": HTTP 404 Not Found)"},
        {"list URL without a host", "http:///list.txt", 3, "http:///list.txt: no host in the URL)"},
        {"a listed file refused", lister.Url("/list.txt"), 4,
         "檔案大小確認失敗 (the size check failed): " + refused + "/a.bin: connection refused; each file's answer is in"},
    };
    // One zdrdl run per case, all using the same download folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/causes", c.url}, {});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A folder that cannot be used, whether it is a file, lies under a file, or sits on a read-only
// mount, gives status 6 with a reason.
TEST_F(ZdrdlTest, AFolderThatCannotBeUsedSaysWhy)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string file = home + "/a-file";
    std::ofstream(file) << "x";
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", file}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    EXPECT_EQ(run.status, 6) << run.err;
    // The path passed is a regular file, so it cannot serve as the download folder.
    EXPECT_NE(run.err.find("the download folder cannot be created: " + file + " is a file, not a folder"), std::string::npos)
        << run.err;
    run = Run({ZDR_ZDRDL_PATH, "--folder", file + "/under"}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    EXPECT_EQ(run.status, 6) << run.err;
    // Under a file the path gets a trailing slash, followed by the operating system's reason after
    // ": ".
    EXPECT_NE(run.err.find("the download folder cannot be created: " + file + "/under/: "), std::string::npos) << run.err;

    // The two checks above still run when the namespace is missing; only the read-only case is
    // skipped.
    if (system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
    const std::string readOnly = home + "/read-only";
    std::filesystem::create_directories(readOnly);
    // A tmpfs mounted read-only over the folder makes writing fail with EROFS, which the message
    // must spell out.
    const std::string command = "mount -t tmpfs -o ro tmpfs '" + readOnly + "' && exec '" + ZDR_ZDRDL_PATH +
                                "' --folder '" + readOnly + "'";
    run = Run({"unshare", "-rm", "sh", "-c", command}, {"ZDR_PORTAL_HOST=" + portal.Host()});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find("the download folder cannot be written: " + readOnly + "/: Read-only file system"),
              std::string::npos)
        << run.err;
}

TEST_F(ZdrdlTest, AListUrlsPasswordIsSentButNeverShownNorLogged)
{
    // Two lines both naming a.bin make zdrdl refuse right after the list fetch, so the list
    // request is the only one.
    const std::string list = "http://127.0.0.1:1/a.bin\nhttp://127.0.0.1:1/x/a.bin\n";
    ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list}});
    std::string url = server.Url("/list.txt");
    // User and password go in right after the scheme, in the form user:password@host.
    url.insert(std::string("http://").size(), "zdr:s3cret@");
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/credentials", url}, {});
    EXPECT_EQ(run.status, 3) << run.err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The credentials must reach the server as a Basic Authorization header, exactly the encoded
    // value given here.
    EXPECT_NE(requests[0].find("\r\nAuthorization: Basic emRyOnMzY3JldA==\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(run.out.find("File list: http://127.0.0.1:"), std::string::npos) << run.out;
    char log[4096];
    snprintf(log, sizeof log, "%s/.local/share/Ostrel/zdrDownloadV32/config/service.log", home.c_str());
    // The password must not appear on standard output, on standard error, or in the service log
    // under the share config folder.
    for (const std::string& shown : {run.out, run.err, ReadFile(log)}) EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
}

TEST_F(ZdrdlTest, DownloadsTheDemoClientOverHttpsFromAPortalItsCertificateAuthorityTrusts)
{
    DemoPortal portal;
    // Start(true) serves the portal over TLS; SSL_CERT_FILE points zdrdl at the authority that
    // signed its certificate.
    ASSERT_TRUE(portal.Start(true));
    const std::string folder = home + "/tls-client";
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", folder, portal.FileListUrl()}, {"SSL_CERT_FILE=" + portal.CaFile()});
    char log[4096];
    snprintf(log, sizeof log, "%s/.local/state/zdr-downloader/service.log", home.c_str());
    // The log is printed on failure because a TLS problem is described there in most detail.
    ASSERT_EQ(run.status, 0) << run.out << run.err << ReadFile(log);
    for (const char* name : {"data1.bin", "data2.bin", "data3.bin", "data4.bin", "ZDRSetup.exe"}) {
        const std::string served = portal.Served(std::string("/download/vx2/zdrdownload/client/") + name);
        EXPECT_TRUE(ReadFile(folder + "/" + name) == served) << name;
    }
}

TEST_F(ZdrdlTest, AnHttpsPortalWhoseCertificateIsNotTrustedGivesNothing)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start(true));
    const std::string folder = home + "/untrusted";
    // An empty trust store: the portal's own authority is unknown.
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", folder, portal.FileListUrl()}, {"SSL_CERT_FILE=/dev/null"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("下載檔案目錄失敗"), std::string::npos) << run.err;
    // The message carries the verifier's reason, not only the log.
    EXPECT_NE(run.err.find(": TLS certificate of 127.0.0.1 not accepted: verify result "), std::string::npos) << run.err;
    // No file may be written when the list could not be fetched.
    EXPECT_FALSE(std::filesystem::exists(folder + "/data1.bin"));
    char path[4096];
    snprintf(path, sizeof path, "%s/.local/state/zdr-downloader/service.log", home.c_str());
    EXPECT_NE(ReadFile(path).find("TLS certificate of 127.0.0.1 not accepted: verify result"), std::string::npos)
        << ReadFile(path);
}

TEST_F(ZdrdlTest, NoResumeStartsOverAPartThatWouldOtherwiseBeResumed)
{
    // A part an earlier run left, with a record the server still confirms:
    // a normal run would resume it. Its bytes are not the server's, so only a
    // fresh start gives the server's file.
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string path = "/download/vx2/zdrdownload/client/data1.bin";
    const std::string served = portal.Served(path);
    // At least 3 bytes, so half the size below is at least 1 byte and the part is not empty.
    ASSERT_GT(served.size(), 2u);
    std::string entry;
    std::istringstream list(portal.Served("/download/vx2/zdrdownload/filelist.txt"));
    for (std::string line; std::getline(list, line);)
        if (line.find("/data1.bin") != std::string::npos) entry = line.substr(0, line.find_last_not_of("\r") + 1);
    ASSERT_FALSE(entry.empty());
    std::string etag;
    // A HEAD request through curl reads the ETag the portal sends for data1.bin; curl must be
    // installed for this test.
    FILE* head = popen(("curl -sI '" + portal.Url(path) + "'").c_str(), "r");
    ASSERT_NE(head, nullptr);
    for (char line[512]; fgets(line, sizeof line, head);)
        if (strncasecmp(line, "ETag:", 5) == 0) etag = std::string(line + 5).substr(1, strcspn(line + 6, "\r\n"));
    pclose(head);
    ASSERT_FALSE(etag.empty());

    const std::string folder = home + "/no-resume";
    std::filesystem::create_directories(folder);
    const std::string part = folder + "/data1.bin.part";
    // Half the file's length of 'x' bytes: plausible as progress, but not the server's bytes, so
    // resuming it would leave a wrong file.
    std::ofstream(part, std::ios::binary) << std::string(served.size() / 2, 'x');
    // The record names the list entry, the full size and the live ETag, everything a normal run
    // checks before resuming.
    std::ofstream(part + ".state", std::ios::binary)
        << "url=" << entry << "\ntotal=" << served.size() << "\nvalidator=" << etag << "\n";

    Outcome run = Run({ZDR_ZDRDL_PATH, "--no-resume", "--folder", folder, portal.FileListUrl()}, {});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // --no-resume must say so, yield the server's exact file, and remove both the part and its
    // state record.
    EXPECT_NE(run.out.find("Partial download discarded"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadFile(folder + "/data1.bin") == served);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(part + ".state"));
}

TEST_F(ZdrdlTest, SigtermStopsWithTheUsualStatusAndKeepsThePartsForResume)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::string folder = home + "/terminated";
    // SIGTERM goes out once progress shows, while a file is in transfer.
    Outcome run = Run({ZDR_ZDRDL_PATH, "--no-engine-consent", "--folder", folder}, {"ZDR_PORTAL_HOST=" + portal.Host()}, 1,
                      SIGTERM);
    // 143 is 128 plus SIGTERM's 15, timed from the signal like the SIGINT case.
    EXPECT_EQ(run.status, 143) << run.out << run.err;
    EXPECT_LT(run.seconds, 3.0);
    EXPECT_NE(run.err.find("zdrdl: interrupted"), std::string::npos) << run.err;
    // The part of the file under way stays for the next run.
    bool part = false;
    // Any file ending in .part shows that the interrupted transfer was kept for the next run.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        part = part || entry.path().extension() == ".part";
    EXPECT_TRUE(part);
}

// A bad command line: one line naming the fault and where help is, not the
// whole usage. --version: every part's version.
TEST_F(ZdrdlTest, ABadOptionGetsOneLineAndVersionNamesEachPart)
{
    Outcome bad = Run({ZDR_ZDRDL_PATH, "--bogus"}, {});
    EXPECT_EQ(bad.status, 1);
    // Exactly two lines, naming the option and pointing to --help; standard output stays empty.
    EXPECT_EQ(bad.err, "zdrdl: unknown option --bogus\nzdrdl: try --help\n");
    EXPECT_EQ(bad.out, "");
    Outcome version = Run({ZDR_ZDRDL_PATH, "--version"}, {});
    EXPECT_EQ(version.status, 0) << version.err;
    // rfind with position 0 is a prefix test: the version text must start with "zdrdl ".
    EXPECT_EQ(version.out.rfind("zdrdl ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\ndownload service "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\ndownload engine"), std::string::npos) << version.out;
}

// --no-report: the run's transfers are not reported (the next run's are, to
// the same agent server, so it was there to hear them).
TEST_F(ZdrdlTest, NoReportSendsNothingToTheAgentServer)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    AgentServerProcess agent;
    const std::string output = home + "/zdrdl-no-report.jsonl";
    unlink(output.c_str());
    ASSERT_TRUE(agent.Start(output));
    const std::vector<std::string> env = {"ZDR_PORTAL_HOST=" + portal.Host(),
                                          "ZDR_AGENT_HOST=127.0.0.1:" + std::to_string(agent.Port())};
    // The first run has --no-report; the log must say that reporting was switched off.
    Outcome quiet = Run({ZDR_ZDRDL_PATH, "--no-report", "--folder", home + "/unreported"}, env);
    ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    char log[4096];
    snprintf(log, sizeof log, "%s/.local/state/zdr-downloader/service.log", home.c_str());
    EXPECT_NE(ReadFile(log).find("[MeshpullLib] Report off (ZDR_NO_REPORT)"), std::string::npos);
    // The second run reports to the same agent, which proves the agent was listening during the
    // first run.
    Outcome reported = Run({ZDR_ZDRDL_PATH, "--folder", home + "/reported"}, env);
    ASSERT_EQ(reported.status, 0) << reported.out << reported.err;
    const std::string reports = agent.Output();
    size_t lines = 0;
    for (size_t at = reports.find('\n'); at != std::string::npos; at = reports.find('\n', at + 1)) ++lines;
    // Five lines means only the second run's five files were reported and the first run sent
    // nothing.
    EXPECT_EQ(lines, 5u) << reports;
}

// -q: nothing but what went wrong; --progress=none: the messages without
// the status lines.
TEST_F(ZdrdlTest, QuietAndProgressNoneLeaveOutWhatTheySay)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    const std::vector<std::string> env = {"ZDR_PORTAL_HOST=" + portal.Host()};
    // -q on a run that succeeds must leave both streams empty.
    Outcome quiet = Run({ZDR_ZDRDL_PATH, "-q", "--folder", home + "/quiet"}, env);
    ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // --progress=none keeps the completion message on standard output but writes nothing to
    // standard error, where progress goes.
    Outcome silent = Run({ZDR_ZDRDL_PATH, "--progress=none", "--folder", home + "/no-progress"}, env);
    ASSERT_EQ(silent.status, 0) << silent.out << silent.err;
    EXPECT_NE(silent.out.find("Download complete: 5 files"), std::string::npos) << silent.out;
    EXPECT_EQ(silent.err, "");
}

// Every netlib path over IPv6: the list, the size checks and the files from
// a portal on [::1], the reports to an agent server on ::1.
TEST_F(ZdrdlTest, DownloadsFromAPortalOnIpv6AndReportsToAnAgentServerOnIpv6)
{
    NginxProcess portal;
    // Only ::1 is listened on, so any IPv4 fallback in zdrdl would fail to connect.
    portal.SetListenAddress("[::1]");
    ASSERT_TRUE(portal.Start(home + "/v6-portal"));
    // 150000 bytes gives a file large enough to take more than one read, beside a tiny installer.
    const std::string a(150000, 'a'), b = "installer";
    std::ofstream(portal.Root() + "/a.bin", std::ios::binary) << a;
    std::ofstream(portal.Root() + "/ZDRSetup.exe", std::ios::binary) << b;
    std::ofstream(portal.Root() + "/filelist.txt") << portal.Url("/a.bin") << "\n" << portal.Url("/ZDRSetup.exe") << "\n";
    // Checks that the portal URLs really carry the bracketed IPv6 literal the list is built from.
    ASSERT_EQ(portal.Url("/").rfind("http://[::1]:", 0), 0u);
    AgentServerProcess agent;
    const std::string output = home + "/zdrdl-agent-v6.jsonl";
    unlink(output.c_str());
    ASSERT_TRUE(agent.Start(output, {"--bind", "::1"}));
    const std::string folder = home + "/v6-client";
    // No ZDR_PORTAL_HOST here: the list URL is given directly, and the agent is addressed as [::1]
    // with a port.
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", folder, portal.Url("/filelist.txt")},
                      {"ZDR_AGENT_HOST=[::1]:" + std::to_string(agent.Port())});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(ReadFile(folder + "/a.bin") == a);
    EXPECT_EQ(ReadFile(folder + "/ZDRSetup.exe"), b);
    // The agent is stopped before its output file is read.
    agent.Stop();
    const std::string reports = ReadFile(output);
    EXPECT_NE(reports.find("a.bin"), std::string::npos) << reports;
    EXPECT_NE(reports.find("ZDRSetup.exe"), std::string::npos) << reports;
    const std::string log = portal.AccessLogWith("ZDRSetup.exe", 1);
    // The portal's access log for ZDRSetup.exe must show a client at ::1.
    EXPECT_NE(log.find("::1"), std::string::npos) << log;
}

namespace {

// The proxy variables of a run: the test's, none inherited.
std::vector<std::string> ProxyEnvironment(const std::string& httpProxy, const std::string& httpsProxy,
                                          const std::string& noProxy)
{
    // Each variable is set in lower case and emptied in upper case, so a proxy set in the test's
    // own environment cannot leak in under either spelling.
    return {"http_proxy=" + httpProxy, "HTTP_PROXY=", "https_proxy=" + httpsProxy, "HTTPS_PROXY=",
            "no_proxy=" + noProxy, "NO_PROXY="};
}

} // namespace

// Every netlib path through the proxy: the list, the size checks and the
// files as absolute-form requests, the reports in a CONNECT tunnel; the
// proxy's password goes to the proxy only.
TEST_F(ZdrdlTest, EveryPathGoesThroughTheProxyAndItsPasswordStaysThere)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    AgentServerProcess agent;
    const std::string output = home + "/zdrdl-agent-proxy.jsonl";
    unlink(output.c_str());
    ASSERT_TRUE(agent.Start(output));
    ScriptedProxy proxy;
    // One HTTP proxy with a user and password; https_proxy and no_proxy are set empty.
    std::vector<std::string> env = ProxyEnvironment("http://zdr:pr0xy@" + proxy.Address(), "", "");
    env.push_back("ZDR_AGENT_HOST=127.0.0.1:" + std::to_string(agent.Port()));
    const std::string folder = home + "/proxied";
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", folder, portal.FileListUrl()}, env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The list request must reach the proxy exactly once, in absolute form with the full URL.
    EXPECT_EQ(proxy.CountLines("GET " + portal.FileListUrl() + " "), 1u);
    for (const char* name : {"data1.bin", "data2.bin", "data3.bin", "data4.bin", "ZDRSetup.exe"}) {
        const std::string path = std::string("/download/vx2/zdrdownload/client/") + name;
        EXPECT_TRUE(ReadFile(folder + "/" + name) == portal.Served(path)) << name;
        // The size check and the transfer: at least two requests each.
        EXPECT_GE(proxy.CountLines("GET " + portal.Url(path) + " "), 2u) << name;
    }
    agent.Stop();
    // Reports to the agent must go through a CONNECT tunnel to the agent's port.
    EXPECT_GE(proxy.CountLines("CONNECT 127.0.0.1:" + std::to_string(agent.Port()) + " "), 1u);
    EXPECT_NE(ReadFile(output).find("ZDRSetup.exe"), std::string::npos);
    for (const std::string& request : proxy.Requests()) {
        // Every request the proxy saw carries the Basic proxy credentials, and none uses the
        // origin form "GET /" meant for a direct server.
        EXPECT_NE(request.find("\r\nProxy-Authorization: Basic emRyOnByMHh5\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("GET /"), std::string::npos) << request;
    }
    char log[4096];
    snprintf(log, sizeof log, "%s/.local/share/Ostrel/zdrDownloadV32/config/service.log", home.c_str());
    // The proxy password must not appear in the output, the errors or the log.
    for (const std::string& shown : {run.out, run.err, ReadFile(log)}) EXPECT_EQ(shown.find("pr0xy"), std::string::npos) << shown;
}

TEST_F(ZdrdlTest, NoProxyNamesTheHostsReachedDirectly)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    ScriptedProxy proxy;
    // Three no_proxy forms are tried in turn: a bare IP, "*", and a comma list with a host:port
    // entry for the portal.
    for (const std::string& noProxy : {std::string("127.0.0.1"), std::string("*"), "localhost, 127.0.0.1:" + std::to_string(portal.Port())}) {
        SCOPED_TRACE(noProxy);
        // --no-report keeps reporting out of these runs, so only portal traffic could reach the
        // proxy.
        Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/direct", "--no-report", portal.FileListUrl()},
                          ProxyEnvironment("http://" + proxy.Address(), "", noProxy));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    // The proxy must not have received a single request over all three runs.
    EXPECT_TRUE(proxy.Requests().empty());
}

// A proxy that cannot be reached or that refuses is named, with its answer,
// in zdrdl's message.
TEST_F(ZdrdlTest, AProxyThatRefusesIsNamedWithItsAnswer)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start());
    // The expected message for this proxy carries the 407 status line.
    ScriptedProxy authenticating("407 Proxy Authentication Required");
    // A proxy address expected to refuse connections.
    const std::string refused = "127.0.0.1:" + std::to_string(RefusedPort());
    const struct {
        const char* name;
        std::string proxy;
        std::string message;
    } cases[] = {
        {"refused", refused, portal.FileListUrl() + ": proxy " + refused + ": connection refused)"},
        {"407", authenticating.Address(),
         portal.FileListUrl() + ": HTTP 407 Proxy Authentication Required (through proxy " +
             authenticating.Address() + "))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/refused", "--no-report", portal.FileListUrl()},
                          ProxyEnvironment("http://" + c.proxy, "", ""));
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// HTTPS goes through a CONNECT tunnel; the certificate is still checked
// against the portal's own name, and a proxy refusing CONNECT is named.
TEST_F(ZdrdlTest, HttpsGoesThroughACONNECTTunnelAndARefusedTunnelIsNamed)
{
    DemoPortal portal;
    ASSERT_TRUE(portal.Start(true));
    ScriptedProxy proxy;
    // Only https_proxy is set, so every request to the TLS portal must go through a tunnel.
    std::vector<std::string> env = ProxyEnvironment("", "http://" + proxy.Address(), "");
    env.push_back("SSL_CERT_FILE=" + portal.CaFile());
    Outcome run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/tunnelled", "--no-report", portal.FileListUrl()}, env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // At least six tunnels to the portal's port: one for the list and one for each of the five
    // files.
    EXPECT_GE(proxy.CountLines("CONNECT 127.0.0.1:" + std::to_string(portal.Port()) + " "), 6u);
    // No GET may reach the proxy itself, since every request travels inside a tunnel.
    EXPECT_EQ(proxy.CountLines("GET "), 0u);

    // The expected message for this proxy shows it answering CONNECT with 403.
    ScriptedProxy forbidding("403 Forbidden");
    env = ProxyEnvironment("", "http://" + forbidding.Address(), "");
    env.push_back("SSL_CERT_FILE=" + portal.CaFile());
    run = Run({ZDR_ZDRDL_PATH, "--folder", home + "/forbidden", "--no-report", portal.FileListUrl()}, env);
    EXPECT_EQ(run.status, 3) << run.err;
    // The message must say that the proxy, not the portal, refused the tunnel.
    EXPECT_NE(run.err.find("proxy " + forbidding.Address() + " answered CONNECT with HTTP 403 Forbidden"),
              std::string::npos)
        << run.err;
}
