// The engine update end to end: zdr-update-site builds a signed site from an
// engine folder, a real nginx serves it, and CEngineLauncher brings a
// private engine folder (XDG_DATA_HOME) up to date and starts the engine
// (the test child, installed as the engine executable). Faults are made by
// changing the served site after it was built.

#include "LoopbackSockets.h"
#include "NginxProcess.h"
#include "engine/ActivityLog.h"
#include "engine/CDownloader.h"
#include "engine/CEngineLauncher.h"
#include "engine/DigestList.h"
#include "engine/IGetPath.h"
#include "engine/ILauncherEventListener.h"
#include "engine/UpdateDescription.h"
#include "engine/UpdateSignature.h"
#include "netlib/core/cpCAutoLock.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/CVyx.h"
#include "platform/MessageLoop.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// End-to-end tests of the engine update. A fixture makes a release folder from the test child,
// runs the site builder into the web root and starts a local nginx. It then creates a
// CEngineLauncher and pumps the message loop until a Recorder sees an ending event. The tests
// check the engine folder, the activity log, nginx's access log and the launcher's Failure() text.
// The fixture shares a mutex between CVyx and each launcher and hands state to the launcher and
// the test child through environment variables. Tests that loop reset the launcher, recorder, log
// and site between passes.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSiteFolder = "/ostrel/zdrdownload/update/v3_32/";






class Recorder : public ILauncherEventListener {
public:
    std::vector<std::string> events;
    // Read by RunUpdate to decide when a server that was down may be started.
    int offline = 0;
    void OnUpdateBegin(const char* url, uint32_t, uint32_t) override { events.push_back(std::string("begin ") + url); }
    void OnUpdateProgress(const char*, uint32_t, uint32_t) override {}
    void OnEngineReady() override { events.push_back("ready"); }
    void OnEngineFailed() override { events.push_back("failed"); }
    void OnOffline() override { ++offline; }
    // The kind is appended in decimal, giving strings such as "path failed 1" that tests compare
    // against.
    void OnPathFailed(int kind) override { events.push_back("path failed " + std::to_string(kind)); }
    bool Ended() const
    {
        // rfind with position 0 is a prefix test. An empty list is never an end, so RunUpdate
        // keeps pumping until the first callback arrives.
        return !events.empty() && (events.back() == "ready" || events.back() == "failed" ||
                                   events.back().rfind("path failed", 0) == 0);
    }
};

class EngineUpdateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so pattern holds the created folder's path
        // afterwards.
        char pattern[] = "/tmp/zdr-engine-update-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // mkdtemp creates the folder 0700. Widening it lets processes of other users reach the
        // site beneath it, which is also why BuildSite adds read and exec bits for others.
        chmod(pattern, 0755);
        m_base = std::string(pattern) + "/";
        // Must be set before any path lookup or launcher runs: it places the private engine folder
        // under m_base + "data".
        setenv("XDG_DATA_HOME", (m_base + "data").c_str(), 1);
        // Each test runs in a process of its own, so the log's path follows.
        LogReset();
        // The test child creates this file when it runs; EngineRan() only checks that it exists.
        m_marker = m_base + "engine-ran";
        setenv("ZDR_TEST_CHILD_MARKER", m_marker.c_str(), 1);
        // "ready" is the default behaviour of the child. One test switches it to "exit" before
        // running the update.
        setenv("ZDR_TEST_CHILD_MODE", "ready", 1);
        // The mutex is created first because both CVyx and every CEngineLauncher are built with
        // it, each while it is held.
        ASSERT_TRUE(m_lock.CreateInstance(CLSID_cpCMutex));
        cpCAutoLock lock(m_lock.As<cpCMutex>());
        m_network = std::make_unique<CVyx>(m_lock.As<cpCMutex>());
    }
    void TearDown() override
    {
        // Children are ended before the folder their executable lives in is removed. The launcher
        // is released before the network object.
        StopStartedEngines();
        m_launcher.reset();
        m_network.reset();
        // Cleanup errors are ignored so a half-built folder cannot fail TearDown.
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    // The engine the update started stays up (the test child waits 30 s):
    // end our own children that run from the private engine folder.
    void StopStartedEngines()
    {
        std::error_code error;
        // Walks /proc and treats only all-digit entry names as processes.
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ignored;
            // A process that exits mid-scan gives an empty path here (the error is ignored), and
            // the prefix test below then skips it.
            const std::string exe = fs::read_symlink(entry.path() / "exe", ignored).string();
            // Only programs whose executable lies under this test's temporary folder are
            // candidates.
            if (exe.rfind(m_base, 0) != 0) continue;
            std::istringstream stat(ReadFile(entry.path().string() + "/stat"));
            std::string pid, command, state;
            pid_t parent = 0;
            // /proc/<pid>/stat begins with pid, command, state and parent pid. Reading four fields
            // gives the parent.
            stat >> pid >> command >> state >> parent;
            // Only direct children of this test process get SIGTERM, so engines started by other
            // processes are left alone.
            if (parent == getpid()) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
        }
    }

    // An engine release: the test child as the engine executable (version
    // note 1.0.0.10) and `extra` more files beside it.
    std::string MakeRelease(int extra)
    {
        // Always the same folder, so a later call overwrites the files an earlier call wrote
        // there.
        const std::string folder = m_base + "release/";
        fs::create_directories(folder);
        fs::copy_file(ZDR_TEST_CHILD_PATH, folder + "ZDRDownloadV32.exe", fs::copy_options::overwrite_existing);
        for (int i = 0; i < extra; ++i) {
            std::string bytes;
            // Sizes grow with i: part0.dat has 5000 bytes and part1.dat has 75001. Byte j is (7j +
            // i) & 0xff, so the contents are deterministic.
            for (int j = 0; j < 5000 + i * 70001; ++j) bytes += static_cast<char>((j * 7 + i) & 0xff);
            WriteFile(folder + "part" + std::to_string(i) + ".dat", bytes);
        }
        return folder;
    }
    // Builds the site into nginx's root; false when the builder failed.
    // sequence: empty takes the builder's default.
    bool BuildSite(NginxProcess& nginx, const std::string& release, const std::string& key = ZDR_DEMO_SIGNING_KEY,
                   const std::string& format = "zip", const std::string& sequence = std::string())
    {
        // nginx serves <folder>/www once started on m_base + "site".
        std::vector<std::string> command = {ZDR_UPDATE_SITE_PATH, "--key", key, "--engine", release, "--out",
                                            m_base + "site/www", "--base-url", nginx.Url(""), "--format", format};
        // The flag is added only for a non-empty sequence. An explicit empty value is refused by
        // the builder, as BuilderHelpAndRefusals shows.
        if (!sequence.empty()) command.insert(command.end(), {"--sequence", sequence});
        const int status = RunProgram(command);
        if (status != 0) return false;
        // The builder's output may lack read bits for others. They are added to every entry so the
        // server can read the whole site.
        for (const auto& entry : fs::recursive_directory_iterator(m_base + "site"))
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        return true;
    }
    bool StartNginx(NginxProcess& nginx) { return nginx.Start(m_base + "site"); }
    // The file on disk behind a served URL. Writing or removing it changes what nginx answers from
    // then on, which is how faults are injected after signing.
    std::string Served(NginxProcess& nginx, const std::string& name) const
    {
        return nginx.Root() + kSiteFolder + name;
    }
    std::string EngineFolder() const { return GetPathProvider()->GetEngineFolder(); }
    std::string EngineExe() const { return GetPathProvider()->GetEngineExePath(); }
    // Copies the same test child the release uses, so the installed version equals the release's
    // and no transfer is due.
    void InstallEngine()
    {
        fs::create_directories(EngineFolder());
        fs::copy_file(ZDR_TEST_CHILD_PATH, EngineExe(), fs::copy_options::overwrite_existing);
    }

    // Runs one launcher against host until it reports its end.
    bool RunUpdate(const std::string& host, int seconds = 60, NginxProcess* later = nullptr,
                   const std::string& laterRoot = std::string())
    {
        // Read by the launcher, so it is set before the launcher is constructed.
        setenv("ZDR_UPDATE_HOST", host.c_str(), 1);
        {
            cpCAutoLock lock(m_lock.As<cpCMutex>());
            // Built under the shared lock, like CVyx. The listener is attached before any message
            // is pumped, so no callback is missed.
            m_launcher = std::make_unique<CEngineLauncher>(m_lock.As<cpCMutex>());
            m_launcher->SetListener(&m_recorder);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!m_recorder.Ended()) {
            // Only the deadline returns false. Failed updates still return true and are judged by
            // the recorded events.
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The late server starts once: only after the launcher reported offline and the log
            // holds three "Session Error" lines. Clearing later prevents a second start.
            if (later && m_recorder.offline > 0 && Count(ReadLog(), "Session Error") >= 3) {
                if (!later->Start(laterRoot)) return false;
                later = nullptr;
            }
            MSG msg;
            // Waits up to 20 ms for one message, so the deadline and the late-start check are
            // re-evaluated often.
            if (GetMessageTimeout(&msg, 20)) DispatchMessage(&msg);
        }
        return true;
    }
    bool EngineRan() const { return fs::exists(m_marker); }
    // Nothing of the release reached the engine folder.
    bool NothingInstalled() const
    {
        // A missing folder counts as nothing installed. Folders inside it are ignored; only
        // regular files count.
        if (!fs::exists(EngineFolder())) return true;
        for (const auto& entry : fs::directory_iterator(EngineFolder()))
            if (entry.is_regular_file()) return false;
        return true;
    }

    std::string m_base;
    std::string m_marker;
    vqSmartPtr m_lock;
    std::unique_ptr<CVyx> m_network;
    std::unique_ptr<CEngineLauncher> m_launcher;
    Recorder m_recorder;
};

// Host and port without a scheme, the form ZDR_UPDATE_HOST takes.
std::string HostOf(NginxProcess& nginx)
{
    return "127.0.0.1:" + std::to_string(nginx.Port());
}

} // namespace

TEST_F(EngineUpdateTest, RoundTripIntoAnEmptyEngineFolder)
{
    // Each format is a full pass. The end of the loop stops engines and resets the launcher and
    // recorder. It also deletes the engine folder, log, marker, site and release, so the 7z pass
    // starts from an empty engine folder.
    for (const char* format : {"zip", "7z"}) {
        SCOPED_TRACE(format);
        NginxProcess nginx;
        ASSERT_TRUE(StartNginx(nginx));
        const std::string release = MakeRelease(1);
        ASSERT_TRUE(BuildSite(nginx, release, ZDR_DEMO_SIGNING_KEY, format));
        ASSERT_TRUE(RunUpdate(HostOf(nginx)));
        EXPECT_EQ(m_recorder.events.back(), "ready");
        for (const char* name : {"ZDRDownloadV32.exe", "part0.dat"})
            EXPECT_TRUE(ReadFile(EngineFolder() + name) == ReadFile(release + name)) << name << " differs";
        EXPECT_TRUE(EngineRan());
        const std::string log = ReadLog();
        // The current version is blank because the engine folder is empty.
        EXPECT_NE(log.find("[MeshpullLib] Current Version:  / New Version: 1.0.0.10\r\n"), std::string::npos) << log;
        // Two files: the executable and part0.dat made by MakeRelease(1).
        EXPECT_NE(log.find("[MeshpullLib] Update File (Count: 2)\r\n"), std::string::npos);
        EXPECT_NE(log.find("[MeshpullLib] Patch Success\r\n"), std::string::npos);
        // The update's steps, in order.
        const std::string url = nginx.Url(kSiteFolder);
        // at only moves forward, so each line must appear after the one before it, not just
        // somewhere in the log.
        size_t at = 0;
        for (const std::string& line :
             {std::string("[MeshpullLib] Initialize Downloader"), std::string("[MeshpullLib] Begin Update"),
              "[MeshpullLib] Download Completed (URL: " + url + "zdrdownload_updater.xml)(Code: 0)",
              "[MeshpullLib] Download Completed (URL: " + url + "files/all." + format + ")(Code: 0)",
              std::string("[MeshpullLib] Patch Success")}) {
            at = log.find(line + "\r\n", at);
            ASSERT_NE(at, std::string::npos) << line;
        }
        // Two files listed, two chosen: the package only.
        const std::string package = std::string("/files/all.") + format + " ";
        // Waits for the package request line, since nginx may log it after the client is done.
        const std::string access = nginx.AccessLogWith(package, 1);
        EXPECT_NE(access.find(package), std::string::npos);
        EXPECT_EQ(access.find("/files/ZDRDownloadV32.exe."), std::string::npos);
        EXPECT_EQ(m_recorder.offline, 0);
        // The next run of the same release finds nothing to do.
        StopStartedEngines();
        m_launcher.reset();
        // A fresh recorder, so the exact {"ready"} below shows that no update began on the second
        // run.
        m_recorder = Recorder();
        fs::remove(m_marker);
        ASSERT_TRUE(RunUpdate(HostOf(nginx)));
        EXPECT_EQ(m_recorder.events, std::vector<std::string>{"ready"});
        EXPECT_TRUE(EngineRan());
        StopStartedEngines();
        m_launcher.reset();
        m_recorder = Recorder();
        fs::remove_all(EngineFolder());
        LogReset();
        fs::remove(m_marker);
        nginx.Stop();
        fs::remove_all(m_base + "site");
        fs::remove_all(release);
    }
}

// InstallEngine makes the installed version equal the release's, so the description is fetched but
// no file is.
TEST_F(EngineUpdateTest, EqualVersionAndExecutablePresentTransfersNothing)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    ASSERT_TRUE(BuildSite(nginx, MakeRelease(1)));
    InstallEngine();
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    EXPECT_EQ(m_recorder.events, std::vector<std::string>{"ready"});
    EXPECT_TRUE(EngineRan());
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] Current Version: 1.0.0.10 / New Version: 1.0.0.10\r\n"), std::string::npos);
    EXPECT_NE(log.find("[MeshpullLib] Update File (Count: 0)\r\n"), std::string::npos);
    EXPECT_NE(log.find("[MeshpullLib] Patch Success\r\n"), std::string::npos);
    EXPECT_EQ(nginx.AccessLog().find("/files/"), std::string::npos);
    // The signature is requested exactly once: one attempt, no retries.
    EXPECT_EQ(Count(nginx.AccessLogWith("zdrdownload_updater.xml.sig ", 1), "zdrdownload_updater.xml.sig "), 1u);
}

TEST_F(EngineUpdateTest, ChangedVersionWithThreeFilesFetchesOnlyTheExecutable)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    const std::string release = MakeRelease(2);
    ASSERT_TRUE(BuildSite(nginx, release));
    // An older engine: the same program without a version note reads as ""
    // which differs from 1.0.0.10.
    fs::create_directories(EngineFolder());
    // A script without a version note reads as a blank version, so an update is due even though
    // part files are absent locally.
    WriteFile(EngineExe(), "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    EXPECT_EQ(m_recorder.events.back(), "ready");
    EXPECT_TRUE(ReadFile(EngineExe()) == ReadFile(release + "ZDRDownloadV32.exe"));
    // Only the executable is fetched on its own, and the missing part file is not created.
    EXPECT_FALSE(fs::exists(EngineFolder() + "part0.dat"));
    const std::string access = nginx.AccessLogWith("/files/ZDRDownloadV32.exe.zip ", 1);
    EXPECT_NE(access.find("/files/ZDRDownloadV32.exe.zip "), std::string::npos);
    EXPECT_EQ(access.find("/files/all.zip"), std::string::npos);
    EXPECT_NE(ReadLog().find("[MeshpullLib] Update File (Count: 2)\r\n"), std::string::npos);
    EXPECT_TRUE(EngineRan());
}

TEST_F(EngineUpdateTest, BadAnswersAreThreeFailedAttempts)
{
    for (const char* fault : {"404", "length 0", "digest list 404"}) {
        SCOPED_TRACE(fault);
        NginxProcess nginx;
        ASSERT_TRUE(StartNginx(nginx));
        ASSERT_TRUE(BuildSite(nginx, MakeRelease(1)));
        const std::string package = Served(nginx, "files/all.zip");
        const std::string what = fault;
        // The URL that should be retried. When its digest list is missing, the list is what fails;
        // otherwise the package itself fails.
        const std::string transfer = what == "digest list 404" ? "/files/all.zip.md4" : "/files/all.zip";
        if (what == "404") fs::remove(package);
        if (what == "length 0") WriteFile(package, "");
        if (what == "digest list 404") fs::remove(package + ".md4");
        ASSERT_TRUE(RunUpdate(HostOf(nginx)));
        // Three requests and three Code 4 log lines show three failed attempts on that one
        // transfer.
        EXPECT_EQ(Count(nginx.AccessLogWith(transfer + " ", 3), transfer + " "), 3u);
        EXPECT_EQ(Count(ReadLog(), transfer + ")(Code: 4)"), 3u);
        // Verification is never dropped: without its list the data is not
        // even fetched.
        if (what == "digest list 404") {
            // The package is never requested when its list cannot be had.
            EXPECT_EQ(Count(nginx.AccessLog(), "/files/all.zip "), 0u);
        }
        EXPECT_TRUE(NothingInstalled());
        // The package was dropped: no engine, and the update is not ok.
        EXPECT_FALSE(EngineRan());
        EXPECT_NE(ReadLog().find("[MeshpullLib] Patch Fail\r\n"), std::string::npos);
        EXPECT_EQ(m_recorder.events.back(), "failed");
        // The user is told both why no engine runs and what the server did.
        const std::string failure = m_launcher->Failure();
        EXPECT_EQ(failure.rfind("no engine is installed", 0), 0u) << failure;
        // The cause names the failed transfer and the server's answer: an empty body gets its own
        // wording, and both other faults give the 404 text.
        EXPECT_NE(failure.find(transfer + ": " + (what == "length 0" ? "an answer without a positive Content-Length"
                                                                      : "HTTP 404 Not Found")),
                  std::string::npos)
            << failure;
        EXPECT_NE(ReadLog().find("Engine Update Cause: " + failure), std::string::npos);
        // Reset before the next fault so each pass sees only its own events and log.
        m_launcher.reset();
        m_recorder = Recorder();
        LogReset();
        nginx.Stop();
        fs::remove_all(m_base + "site");
        fs::remove_all(m_base + "release");
    }
}

TEST_F(EngineUpdateTest, UnreachableServerPausesUntilItComesUp)
{
    NginxProcess nginx;
    // A free port is chosen first because the site's base URL must name it before nginx listens.
    nginx.SetPort(NginxProcess::FreePort());
    // The site is built for the port before anything listens on it.
    ASSERT_TRUE(BuildSite(nginx, MakeRelease(1)));
    // The server is started from inside RunUpdate once the launcher has gone offline, so the
    // launcher must resume by itself.
    ASSERT_TRUE(RunUpdate(HostOf(nginx), 90, &nginx, m_base + "site"));
    // Offline is reported once, however many connects failed meanwhile.
    EXPECT_EQ(m_recorder.offline, 1);
    EXPECT_EQ(m_recorder.events.back(), "ready");
    EXPECT_TRUE(ReadFile(EngineExe()) == ReadFile(m_base + "release/ZDRDownloadV32.exe"));
    const std::string log = ReadLog();
    // More failed connects than the three counted attempts (the pause does
    // not count them), fewer than the answers that give the server up.
    EXPECT_GE(Count(log, "zdrdownload_updater.xml.sig)(Code: 7)"), 3u);
    EXPECT_NE(log.find("[MeshpullLib] Patch Success\r\n"), std::string::npos);
}

TEST_F(EngineUpdateTest, AnUpdateServerThatStaysUnreachableIsGivenUpAndTheInstalledEngineRuns)
{
    // The installed case runs first. The end of the loop removes the engine folder so the second
    // pass has none.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "an engine installed" : "no engine");
        if (installed) InstallEngine();
        // A port that refuses connections, so every try fails fast.
        ASSERT_TRUE(RunUpdate("127.0.0.1:" + std::to_string(RefusedPort()))) << ReadLog();
        EXPECT_EQ(m_recorder.offline, 1);
        EXPECT_EQ(m_recorder.events.back(), installed ? "ready" : "failed");
        EXPECT_EQ(EngineRan(), installed);
        const std::string log = ReadLog();
        // The number of failed signature fetches equals the downloader's limit of unreachable
        // answers.
        EXPECT_EQ(Count(log, "zdrdownload_updater.xml.sig)(Code: 7)"), static_cast<size_t>(CDownloader::kUnreachableAnswers));
        EXPECT_NE(log.find("[MeshpullLib] Update Server Unreachable (URL: http://127.0.0.1:"), std::string::npos) << log;
        EXPECT_NE(log.find("[MeshpullLib] Patch Fail\r\n"), std::string::npos);
        const std::string failure = m_launcher->Failure();
        EXPECT_NE(failure.find("the update site cannot be reached (" + std::to_string(CDownloader::kUnreachableAnswers) +
                               " tries): http://127.0.0.1:"),
                  std::string::npos)
            << failure;
        EXPECT_NE(failure.find("connection refused"), std::string::npos) << failure;
        // The "no engine is installed" prefix appears exactly when there was nothing to fall back
        // to.
        EXPECT_EQ(failure.rfind("no engine is installed", 0) == 0, !installed) << failure;
        StopStartedEngines();
        m_launcher.reset();
        m_recorder = Recorder();
        fs::remove_all(EngineFolder());
        fs::remove(m_marker);
        LogReset();
    }
}

TEST_F(EngineUpdateTest, AnEngineThatEndsBeforeItIsReadyIsNoSuccess)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    const std::string release = MakeRelease(1);
    ASSERT_TRUE(BuildSite(nginx, release));
    // The child now ends right away instead of waiting, so the launcher sees it end before it is
    // ready.
    setenv("ZDR_TEST_CHILD_MODE", "exit", 1);
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    // The update itself went well: the verified release is in place.
    EXPECT_TRUE(ReadFile(EngineExe()) == ReadFile(release + "ZDRDownloadV32.exe"));
    // The marker shows the child did start. The failure comes from its early end, not from the
    // update.
    EXPECT_TRUE(EngineRan());
    EXPECT_EQ(m_recorder.events.back(), "failed");
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] Run Binary (ended before ready) "), std::string::npos) << log;
    EXPECT_NE(log.find("[MeshpullLib] Patch Fail\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Patch Success"), std::string::npos) << log;
    EXPECT_EQ(m_launcher->Failure().rfind("the engine ended before it was ready (exit ", 0), 0u) << m_launcher->Failure();
}

TEST_F(EngineUpdateTest, UnauthenticatedSitesAreNeverInstalled)
{
    const std::string otherKey = m_base + "other-key.pem";
    // A second valid ed25519 key, so the first case's signature is well-formed but from the wrong
    // key.
    ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", otherKey}), 0);
    struct Case {
        const char* label;
        // why is looked for in the log; cause is looked for in Failure().
        const char* why;   // in the log
        const char* cause; // in what the user is told
    } cases[] = {
        {"signed with another key", "(signature does not match)", "zdrdownload_updater.xml: the update description was rejected"},
        {"unsigned", "(no signature)", "signature cannot be fetched: http://"},
        {"changed after signing", "(signature does not match)", "zdrdownload_updater.xml: the update description was rejected"},
        {"sha256 differs while the MD4 list matches", "(sha256)", "all.zip: the file does not match its digest list"},
        {"MD4 list does not match", "(md4)", "all.zip: the file does not match its digest list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string label = c.label;
        NginxProcess nginx;
        ASSERT_TRUE(StartNginx(nginx));
        ASSERT_TRUE(BuildSite(nginx, MakeRelease(1), label == "signed with another key" ? otherKey : ZDR_DEMO_SIGNING_KEY));
        const std::string description = Served(nginx, "zdrdownload_updater.xml");
        const std::string package = Served(nginx, "files/all.zip");
        // Without the .sig file the signature fetch itself fails.
        if (label == "unsigned") fs::remove(description + ".sig");
        if (label == "changed after signing") {
            std::string text = ReadFile(description);
            // Both strings are eight characters, so only the version text changes, after the
            // signature was made.
            text.replace(text.find("1.0.0.10"), 8, "1.0.0.11");
            WriteFile(description, text);
        }
        // Both digest cases serve a different but well-formed zip in the package's place.
        if (label.rfind("sha256", 0) == 0 || label.rfind("MD4", 0) == 0) {
            // Another archive of the same kind, served in the package's place.
            const std::string swapped = m_base + "swapped.zip";
            fs::create_directories(m_base + "swapped");
            WriteFile(m_base + "swapped/ZDRDownloadV32.exe", "#!/bin/sh\necho swapped\n");
            ASSERT_EQ(RunProgram({"zip", "-q", "-j", swapped, m_base + "swapped/ZDRDownloadV32.exe"}), 0);
            const std::string bytes = ReadFile(swapped);
            WriteFile(package, bytes);
            // The sha256 case rebuilds the MD4 list for the new bytes, so only the sha256 in the
            // signed description disagrees. The MD4 case keeps the old list, which then fails
            // first.
            if (label.rfind("sha256", 0) == 0) {
                const std::vector<unsigned char> list =
                    BuildDigestList(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
                WriteFile(package + ".md4", std::string(list.begin(), list.end()));
            }
        }
        ASSERT_TRUE(RunUpdate(HostOf(nginx)));
        EXPECT_TRUE(NothingInstalled());
        EXPECT_FALSE(EngineRan());
        const std::string log = ReadLog();
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        EXPECT_NE(m_launcher->Failure().find(c.cause), std::string::npos) << m_launcher->Failure();
        EXPECT_NE(log.find("[MeshpullLib] Patch Fail\r\n"), std::string::npos);
        EXPECT_EQ(m_recorder.events.back(), "failed");
        if (label.rfind("sha256", 0) == 0 || label.rfind("MD4", 0) == 0) {
            // Three verified attempts, then the record is dropped (nginx may
            // log the last request after the client is done with it).
            EXPECT_EQ(Count(nginx.AccessLogWith("/files/all.zip ", 3), "/files/all.zip "), 3u);
        }
        m_launcher.reset();
        m_recorder = Recorder();
        nginx.Stop();
        fs::remove_all(m_base + "site");
        fs::remove_all(m_base + "release");
        // The engine folder is cleared too, so NothingInstalled in the next pass sees only that
        // pass's result.
        fs::remove_all(EngineFolder());
        LogReset();
    }
}

TEST_F(EngineUpdateTest, AnOlderSignedDescriptionIsNeverInstalledAgain)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    const std::string release = MakeRelease(1);
    // Sequence 1000 is installed first, so the launcher has a newer sequence on record.
    ASSERT_TRUE(BuildSite(nginx, release, ZDR_DEMO_SIGNING_KEY, "zip", "1000"));
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    EXPECT_EQ(m_recorder.events.back(), "ready");
    StopStartedEngines();
    m_launcher.reset();
    m_recorder = Recorder();
    // An older release, validly signed in its day, served again: a part
    // that was dropped since would come back with it.
    fs::remove_all(m_base + "site/www");
    // A file that exists only in the older site. Its absence afterwards shows that site was
    // refused, not partly applied.
    WriteFile(release + "old-part.dat", "from an older release");
    ASSERT_TRUE(BuildSite(nginx, release, ZDR_DEMO_SIGNING_KEY, "zip", "999"));
    std::string description = ReadFile(Served(nginx, "zdrdownload_updater.xml"));
    // With the executable removed, an install would be visible. Its absence after the run shows
    // nothing was written.
    fs::remove(EngineExe());
    LogReset();
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("zdrdownload_updater.xml)(sequence 999 older than 1000)"), std::string::npos) << log;
    EXPECT_NE(log.find("[MeshpullLib] Patch Fail\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(EngineExe()));
    EXPECT_FALSE(fs::exists(EngineFolder() + "old-part.dat"));
    // Only the first run fetched a package.
    EXPECT_EQ(Count(nginx.AccessLogWith("zdrdownload_updater.xml ", 2), "/files/all.zip "), 1u);
    EXPECT_EQ(m_recorder.events.back(), "failed");
    // The builder wrote the sequence into what it signed.
    EXPECT_NE(description.find("<update sequence=\"999\">"), std::string::npos) << description;
}

TEST_F(EngineUpdateTest, BuilderHelpAndRefusals)
{
    const std::string out = m_base + "help.txt";
    // Run through sh so the help text is redirected into a file the test can read.
    EXPECT_EQ(RunProgram({"sh", "-c", std::string(ZDR_UPDATE_SITE_PATH) + " --help > " + out}), 0);
    EXPECT_NE(ReadFile(out).find("zdrdownload_updater.xml.sig"), std::string::npos);
    // An engine without version note cannot be published.
    fs::create_directories(m_base + "bare");
    WriteFile(m_base + "bare/ZDRDownloadV32.exe", "#!/bin/sh\n");
    // The bare engine is a script without a version note. The builder exits with 1 and writes no
    // description.
    EXPECT_EQ(RunProgram({ZDR_UPDATE_SITE_PATH, "--key", ZDR_DEMO_SIGNING_KEY, "--engine", m_base + "bare", "--out",
                          m_base + "bare-site", "--base-url", "http://127.0.0.1:1"}),
              1);
    EXPECT_FALSE(fs::exists(m_base + "bare-site" + kUpdateDescriptionPath));
    // A sequence is a decimal number the service can read back.
    const std::string release = MakeRelease(0);
    // Empty, non-digit, negative and twenty-digit values are each expected to exit with 2.
    for (const char* sequence : {"", "12a", "-1", "99999999999999999999"}) {
        SCOPED_TRACE(sequence);
        EXPECT_EQ(RunProgram({ZDR_UPDATE_SITE_PATH, "--key", ZDR_DEMO_SIGNING_KEY, "--engine", release, "--out",
                              m_base + "numbered-site", "--base-url", "http://127.0.0.1:1", "--sequence", sequence}),
                  2);
    }
    EXPECT_FALSE(fs::exists(m_base + "numbered-site" + kUpdateDescriptionPath));
}

TEST_F(EngineUpdateTest, PackageThatCannotBeUnpackedGivesThePathUp)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    ASSERT_TRUE(BuildSite(nginx, MakeRelease(1)));
    // A package that is authentic (listed, hashed and signed as the builder
    // would) but no archive.
    const std::string package = Served(nginx, "files/all.zip");
    // 4096 bytes that are no archive.
    const std::string bytes(4096, 'x');
    // The old sha256 is taken before the package is overwritten, so it can be found and replaced
    // in the description.
    const std::string oldSha = Sha256Hex(ReadFile(package).data(), ReadFile(package).size());
    WriteFile(package, bytes);
    // The digest list, sha256 and signature are all redone for the new bytes, so every check
    // passes and only unpacking can fail.
    const std::vector<unsigned char> list = BuildDigestList(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    WriteFile(package + ".md4", std::string(list.begin(), list.end()));
    const std::string description = Served(nginx, "zdrdownload_updater.xml");
    std::string text = ReadFile(description);
    ASSERT_NE(text.find(oldSha), std::string::npos);
    text.replace(text.find(oldSha), oldSha.size(), Sha256Hex(bytes.data(), bytes.size()));
    WriteFile(description, text);
    // Re-signed with the demo key over the edited text, so the signature matches the changed
    // description.
    WriteFile(description + ".sig", SignEd25519(ReadFile(ZDR_DEMO_SIGNING_KEY), text.data(), text.size()));
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    // Unpacking fails after verification, which ends the path with kind 1 rather than a plain
    // failure.
    EXPECT_EQ(m_recorder.events.back(), "path failed 1");
    EXPECT_NE(ReadLog().find("[MeshpullLib] 엔진 다운로드 실패 result : 5\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(EngineExe()));
    EXPECT_FALSE(EngineRan());
}

TEST_F(EngineUpdateTest, APackageThatFailsMidwayLeavesTheInstalledEngineWhole)
{
    NginxProcess nginx;
    ASSERT_TRUE(StartNginx(nginx));
    ASSERT_TRUE(BuildSite(nginx, MakeRelease(1)));
    // An older engine whose folder holds a folder where the release has
    // part0.dat: the package's executable (first in the archive) can take
    // its place, part0.dat cannot.
    fs::create_directories(EngineFolder() + "part0.dat");
    WriteFile(EngineFolder() + "part0.dat/old.txt", "old");
    const std::string older = "#!/bin/sh\nexit 0\n";
    WriteFile(EngineExe(), older);
    // Made executable so RunProgram can run it at the end.
    chmod(EngineExe().c_str(), 0755);
    ASSERT_TRUE(RunUpdate(HostOf(nginx)));
    EXPECT_EQ(m_recorder.events.back(), "path failed 1");
    EXPECT_NE(ReadLog().find("[MeshpullLib] 엔진 다운로드 실패 result : 5\r\n"), std::string::npos);
    // Nothing of the release arrived: the installed engine is as it was and
    // still runs.
    EXPECT_TRUE(ReadFile(EngineExe()) == older);
    EXPECT_EQ(ReadFile(EngineFolder() + "part0.dat/old.txt"), "old");
    // The old engine still starts and exits with 0.
    EXPECT_EQ(RunProgram({EngineExe()}), 0);
}
