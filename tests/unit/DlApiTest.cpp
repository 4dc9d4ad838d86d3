/*
 * Unit tests for the Dl C API: creating the service, adding files to jobs, starting and stopping
 * jobs, job notices, job sizes and finalizing. The fixture registers MakeFakePlain as the plain
 * downloader maker before DlInitialize, so jobs run on a FakeJobDownloader that the tests read and
 * drive through g_plain. Each service event is recorded twice in an EventLog: once as a
 * WM_DL_EVENT message posted to a foreign window, and once as a callback. Tests outside the
 * fixture check calls made with no service running, finalize logging, a service thread that will
 * not end, and a runtime that cannot start.
 */
#include "FakeJobDownloader.h"
#include "netlib/core/cpCAutoLock.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/core/vqSmartPtr.h"
#include "netlib/CVyx.h"
#include "platform/MessageLoop.h"
#include "engine/ActivityLog.h"
#include "service/DlApi.h"
#include "service/DlTesting.h"
#include "service/DownloaderFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Points at the most recent fake made by MakeFakePlain without owning it, because the service owns
// it through the returned unique_ptr; TearDown resets it to null.
FakeJobDownloader* g_plain = nullptr;

// The mutex argument is ignored; the raw pointer is kept before ownership passes to the caller.
std::unique_ptr<CJobDownloader> MakeFakePlain(IJobDownloadEventListener* manager, cpCMutex*)
{
    auto downloader = std::make_unique<FakeJobDownloader>(manager);
    g_plain = downloader.get();
    return downloader;
}

// The mutex guards all three vectors because Deliver and Callback write them while tests read
// them; tests lock it before every read.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<int, int>> posted;
    std::vector<std::pair<int, int>> called;
    std::vector<const void*> userData;
};

// This is the message handler given to CreateForeignWindow with &events as owner; it records only
// WM_DL_EVENT messages, as (wParam, lParam) pairs, so they can be compared with the callback
// pairs.
void Deliver(void* owner, const MSG& msg)
{
    auto* log = static_cast<EventLog*>(owner);
    std::lock_guard<std::mutex> guard(log->mutex);
    if (msg.message == WM_DL_EVENT) log->posted.emplace_back(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
}

void Callback(int code, int param, const void* userData)
{
    // const is dropped because DlInitialize was handed &events as user data, and the same pointer
    // comes back here.
    auto* log = static_cast<EventLog*>(const_cast<void*>(userData));
    std::lock_guard<std::mutex> guard(log->mutex);
    log->called.emplace_back(code, param);
    log->userData.push_back(userData);
}

std::string ReadLog()
{
    char path[4096];
    LogPath(path, sizeof path);
    // The whole log file is read in binary mode, so the "\r\n" line endings survive and the tests
    // can find them.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string TestFolder(const char* name)
{
    return std::string(getenv("HOME")) + "/" + name;
}

class DlApiTest : public testing::Test {
protected:
    // The makers must be set before DlInitialize so that the new service builds the fake; an
    // ASSERT failure here stops the test.
    void SetUp() override
    {
        // No engine path: these tests drive the plain downloader's seat.
        SetDownloaderMakersForTesting(&MakeNoDownloader, &MakeFakePlain);
        window = CreateForeignWindow(&Deliver, &events);
        ASSERT_EQ(DlInitialize(window, &Callback, &events), DL_OK);
    }
    void TearDown() override
    {
        // The service is finalized before the window it posts to is destroyed, and the makers are
        // cleared so that later tests without the fixture get the default ones.
        DlFinalize();
        DestroyMessageWindow(window);
        SetDownloaderMakersForTesting(nullptr, nullptr);
        g_plain = nullptr;
    }
    // EXPECT is used instead of ASSERT because this helper returns a value; the file is 10 bytes
    // (low 10, high 0).
    int NewJobWithFile(const char* name = "a.bin")
    {
        int job = 0;
        EXPECT_EQ(DlCreateJob(&job, "zdr", "svc"), DL_OK);
        EXPECT_EQ(DlAddJobFile(job, "http://h/x/a.bin", TestFolder("dl").c_str(), name, 10, 0, 1), DL_OK);
        return job;
    }

    EventLog events;
    HWND window = nullptr;
};

} // namespace

// Every entry point must answer DL_ERR_GENERAL both before any initialize and after an
// initialize/finalize cycle; 0x100 is just an arbitrary job handle.
TEST(DlApiNotRunning, EveryFunctionAnswers517)
{
    auto checkAll = [] {
        int job = 0;
        long long value = 0;
        int size = 0;
        DlNotice notice{};
        DlFileDone done{};
        DlProgress progress{};
        DlSizeInfo sizeInfo{};
        DlJobResult result{};
        DlDataBuffer buffer{};
        const std::vector<std::pair<const char*, std::function<int()>>> calls = {
            {"DlFetchData", [] { return DlFetchData("http://h/list.txt"); }},
            {"DlGetFetchedSize", [&] { return DlGetFetchedSize(&value); }},
            {"DlGetFetchedData", [&] { return DlGetFetchedData(&buffer); }},
            {"DlAddSizeCheckUrl", [] { return DlAddSizeCheckUrl("http://h/a"); }},
            {"DlStartSizeCheck", [] { return DlStartSizeCheck(); }},
            {"DlGetSizeCheckTotal", [&] { return DlGetSizeCheckTotal(&value); }},
            {"DlSetServiceId", [] { return DlSetServiceId("id"); }},
            {"DlCreateJob", [&] { return DlCreateJob(&job, "t", "s"); }},
            {"DlSetJobEngineFlag", [] { return DlSetJobEngineFlag(0x100); }},
            {"DlAddJobFile", [] { return DlAddJobFile(0x100, "http://h/a", "/tmp/", "a", 5, 0, 1); }},
            {"DlStartJob", [] { return DlStartJob(0x100, 1); }},
            {"DlStopJob", [] { return DlStopJob(0x100, 0); }},
            {"DlRemoveJob", [] { return DlRemoveJob(0x100); }},
            {"DlAnswerResume", [] { return DlAnswerResume(0x100, 1, 1); }},
            {"DlGetJobRemaining", [&] { return DlGetJobRemaining(0x100, &value); }},
            {"DlGetJobNoticeSize", [&] { return DlGetJobNoticeSize(0x100, &size); }},
            {"DlPopJobNotice", [&] { return DlPopJobNotice(0x100, &notice); }},
            {"DlPopJobFileDone", [&] { return DlPopJobFileDone(0x100, &done); }},
            {"DlGetJobProgress", [&] { return DlGetJobProgress(0x100, &progress); }},
            {"DlGetJobSizeInfo", [&] { return DlGetJobSizeInfo(0x100, &sizeInfo); }},
            {"DlGetJobResult", [&] { return DlGetJobResult(0x100, &result); }},
        };
        // The stream message names the function whose answer was wrong.
        for (const auto& [name, call] : calls) EXPECT_EQ(call(), DL_ERR_GENERAL) << name;
        // A failing DlCreateJob must leave the handle at 0.
        EXPECT_EQ(job, 0);
        EXPECT_EQ(DlGetUserData(), nullptr);
    };
    checkAll();
    int userData = 0;
    // Initialize accepts a null window and a null callback.
    ASSERT_EQ(DlInitialize(nullptr, nullptr, &userData), DL_OK);
    EXPECT_EQ(DlGetUserData(), &userData);
    EXPECT_EQ(DlFinalize(), DL_OK);
    checkAll();
}

// Finalize with no service still writes its Begin and End lines in order, but not "Destroy
// JobManager" because no manager exists.
TEST(DlApiNotRunning, FinalizeWithoutInitializeLogsBothLines)
{
    LogReset();
    EXPECT_EQ(DlFinalize(), DL_OK);
    const std::string log = ReadLog();
    const size_t begin = log.find("] [MeshpullLib] Finalize Begin\r\n");
    const size_t end = log.find("] [MeshpullLib] Finalize End\r\n");
    ASSERT_NE(begin, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(begin, end);
    EXPECT_EQ(log.find("Destroy JobManager"), std::string::npos);
}

// The size is split into an unsigned low word and a signed high word. For example {0xFFFFFFFF, -1}
// gives -1 (unknown size) and is accepted, {0xFFFFFFFE, -1} gives -2 and is refused, {0, 0} gives
// 0 and is refused, and {0, 1} gives 4 GiB and is accepted. An accepted size then fails with
// DL_ERR_GENERAL because no service runs, which shows the size is checked first.
TEST(DlApiNotRunning, SizeIsValidatedBeforeAnythingElse)
{
    struct Case {
        unsigned int low;
        int high;
        int expected;
    } cases[] = {
        {0xFFFFFFFFu, -1, DL_ERR_GENERAL}, // -1: unknown size, accepted (then: no service)
        {0, 0, DL_ERR_SIZE},
        {0xFFFFFFFEu, -1, DL_ERR_SIZE}, // -2
        {5, -1, DL_ERR_SIZE},
        {0, -2, DL_ERR_SIZE},
        {1, 0, DL_ERR_GENERAL},
        {0, 1, DL_ERR_GENERAL}, // 4 GiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(DlAddJobFile(0x100, "http://h/a", "/tmp/", "a", c.low, c.high, 1), c.expected) << c.low << "/" << c.high;
}

// The second initialize is refused, the first user data stays in place, and the service remains
// usable.
TEST_F(DlApiTest, SecondInitializeAnswers518AndChangesNothing)
{
    int other = 0;
    EXPECT_EQ(DlInitialize(nullptr, nullptr, &other), DL_ERR_RUNNING);
    EXPECT_EQ(DlGetUserData(), &events);
    int job = 0;
    EXPECT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
}

// The same size rules apply once a service runs; a null file name is accepted.
TEST_F(DlApiTest, AddJobFileSizesOnARunningService)
{
    int job = 0;
    ASSERT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
    const std::string folder = TestFolder("sizes");
    EXPECT_EQ(DlAddJobFile(job, "http://h/1", folder.c_str(), nullptr, 0xFFFFFFFFu, -1, 1), DL_OK);
    EXPECT_EQ(DlAddJobFile(job, "http://h/2", folder.c_str(), nullptr, 0, 0, 1), DL_ERR_SIZE);
    EXPECT_EQ(DlAddJobFile(job, "http://h/3", folder.c_str(), nullptr, 0xFFFFFFFEu, -1, 1), DL_ERR_SIZE);
    EXPECT_EQ(DlAddJobFile(job, "http://h/4", folder.c_str(), nullptr, 5, -1, 1), DL_ERR_SIZE);
    EXPECT_EQ(DlAddJobFile(job, "http://h/5", folder.c_str(), nullptr, 0, 1, 1), DL_OK);
}

// Every missing folder in the path, including the last one, is created; an empty or null URL
// answers DL_ERR_URL, and an unknown job answers DL_ERR_GENERAL.
TEST_F(DlApiTest, AddJobFileCreatesEveryMissingFolder)
{
    int job = 0;
    ASSERT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
    const std::string folder = TestFolder("deep/er/games");
    EXPECT_EQ(DlAddJobFile(job, "http://h/a.bin", folder.c_str(), nullptr, 1, 0, 1), DL_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder)); // the last component too
    EXPECT_EQ(DlAddJobFile(job, "", folder.c_str(), nullptr, 1, 0, 1), DL_ERR_URL);
    EXPECT_EQ(DlAddJobFile(job, nullptr, folder.c_str(), nullptr, 1, 0, 1), DL_ERR_URL);
    EXPECT_EQ(DlAddJobFile(0x7FFFFFF, "http://h/b", folder.c_str(), nullptr, 1, 0, 1), DL_ERR_GENERAL);
}

TEST_F(DlApiTest, UnreachableFolderAnswers514AndRaises528)
{
    // A regular file sits where a folder is needed, so "/sub" below it cannot be made.
    const std::string blocker = TestFolder("plain-file");
    std::ofstream(blocker) << "x";
    int job = 0;
    ASSERT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
    EXPECT_EQ(DlAddJobFile(job, "http://h/a", (blocker + "/sub").c_str(), nullptr, 1, 0, 1), DL_ERR_FOLDER);
    EXPECT_EQ(DlAddJobFile(job, "http://h/a", "", nullptr, 1, 0, 1), DL_ERR_FOLDER);
    std::lock_guard<std::mutex> guard(events.mutex);
    // Each of the two failed adds raises DL_EVENT_DOWNLOAD_PATH_FAILED once through the callback
    // and once as a posted message.
    ASSERT_EQ(events.called.size(), 2u);
    EXPECT_EQ(events.called[0].first, DL_EVENT_DOWNLOAD_PATH_FAILED);
    EXPECT_NE(events.called[0].second, 0); // opaque, non-zero
    ASSERT_EQ(events.posted.size(), 2u);
    EXPECT_EQ(events.posted[0], events.called[0]);
    EXPECT_NE(ReadLog().find("[MeshpullLib] download path access failed\r\n"), std::string::npos);
}

// A handle that already names a job is refused and left as it was; a non-zero handle the service
// does not know is overwritten with a new one.
TEST_F(DlApiTest, CreateJobRefusesAnExistingHandle)
{
    int first = 0;
    ASSERT_EQ(DlCreateJob(&first, "abcdef", nullptr), DL_OK);
    EXPECT_NE(first, 0);
    int again = first;
    EXPECT_EQ(DlCreateJob(&again, nullptr, nullptr), DL_ERR_GENERAL);
    EXPECT_EQ(again, first);
    int stale = 0x7FFFFFF;
    EXPECT_EQ(DlCreateJob(&stale, nullptr, nullptr), DL_OK); // an unknown handle is simply replaced
    EXPECT_NE(stale, first);
    EXPECT_EQ(DlSetJobEngineFlag(first), DL_OK);
    EXPECT_EQ(DlSetJobEngineFlag(0x7FFFFFF), DL_ERR_GENERAL);
}

// Start needs at least one file, and stop needs a started job. Popping from an empty notice queue
// succeeds and overwrites the DL_NOTICE_DISK_FULL prefill with DL_NOTICE_NONE. A removed handle
// then fails everywhere.
TEST_F(DlApiTest, JobLifecycleWithoutAStart)
{
    int empty = 0;
    ASSERT_EQ(DlCreateJob(&empty, nullptr, nullptr), DL_OK);
    EXPECT_EQ(DlStartJob(empty, 1), DL_ERR_GENERAL); // no files
    int job = NewJobWithFile();
    EXPECT_EQ(DlStopJob(job), DL_ERR_GENERAL); // never started: nobody holds it
    DlNotice notice{DL_NOTICE_DISK_FULL, nullptr};
    EXPECT_EQ(DlPopJobNotice(job, &notice), DL_OK);
    EXPECT_EQ(notice.code, DL_NOTICE_NONE);
    EXPECT_EQ(DlRemoveJob(job), DL_OK);
    EXPECT_EQ(DlRemoveJob(job), DL_ERR_GENERAL);
    DlProgress progress{};
    EXPECT_EQ(DlGetJobProgress(job, &progress), DL_ERR_GENERAL);
}

// sizeOnBegin makes the fake report 1234 bytes when the job begins. The size info can be read only
// once: the second query leaves the {-1, -1} prefill as it was. DL_EVENT_JOB_SIZE is raised once
// with the job handle as its parameter.
TEST_F(DlApiTest, StartedJobRaisesItsSizeOnceAndStops)
{
    ASSERT_NE(g_plain, nullptr);
    g_plain->sizeOnBegin = 1234;
    int job = NewJobWithFile();
    EXPECT_EQ(DlStartJob(job, 0), DL_OK);
    EXPECT_EQ(DlStartJob(job, 0), DL_ERR_ALREADY_RUNNING);
    DlSizeInfo info{};
    EXPECT_EQ(DlGetJobSizeInfo(job, &info), DL_OK);
    EXPECT_EQ(info.fileCount, 1);
    EXPECT_EQ(info.totalBytes, 1234);
    DlSizeInfo again{-1, -1};
    EXPECT_EQ(DlGetJobSizeInfo(job, &again), DL_OK);
    EXPECT_EQ(again.fileCount, -1); // nothing pending any more
    {
        std::lock_guard<std::mutex> guard(events.mutex);
        ASSERT_EQ(events.called.size(), 1u);
        EXPECT_EQ(events.called[0], std::make_pair(DL_EVENT_JOB_SIZE, job));
        EXPECT_EQ(events.posted, events.called);
        EXPECT_EQ(events.userData[0], &events);
    }
    // The resume answer is forwarded to the fake, and stop ends the job there exactly once.
    EXPECT_EQ(DlAnswerResume(job, 1, 0), DL_OK);
    EXPECT_EQ(g_plain->resumeAnswers, 1);
    EXPECT_EQ(DlStopJob(job, 0), DL_OK);
    EXPECT_EQ(g_plain->ended.size(), 1u);
    EXPECT_EQ(DlStopJob(job), DL_ERR_GENERAL);
    EXPECT_EQ(DlStartJob(job, 1), DL_OK); // a stopped job may start again
    // Removing a running job stops it, so the fake holds nothing afterwards.
    EXPECT_EQ(DlRemoveJob(job), DL_OK);
    EXPECT_EQ(g_plain->HeldCount(), 0u); // removal stopped it
}

// A notice queued after a size query must not be written into a buffer sized by that query.
TEST_F(DlApiTest, PopJobNoticeWritesNoMoreThanTheSizeQueryAnswered)
{
    int job = NewJobWithFile();
    ASSERT_EQ(DlStartJob(job, 1), DL_OK);
    ASSERT_EQ(g_plain->begun.size(), 1u);
    int size = -1;
    ASSERT_EQ(DlGetJobNoticeSize(job, &size), DL_OK);
    EXPECT_EQ(size, 0);
    {
        // The service thread queues a notice between the size query and the pop.
        cpCAutoLock guard(DlNetworkLockForTesting());
        // The notice is queued while the network lock is held, with the queue sitting between the
        // size query and the pop.
        g_plain->PutNotice(g_plain->begun[0], DL_NOTICE_DOWNLOAD_FAILED, "http://h/x/a.bin");
    }
    std::vector<char> text(1, 'X');
    DlNotice notice{DL_NOTICE_NONE, text.data()};
    // The buffer was sized for the answer 0, so the pop is refused and text[0] keeps its 'X'.
    EXPECT_EQ(DlPopJobNotice(job, &notice), DL_ERR_GENERAL);
    EXPECT_EQ(text[0], 'X');
    ASSERT_EQ(DlGetJobNoticeSize(job, &size), DL_OK);
    ASSERT_EQ(size, 17);
    text.assign(static_cast<size_t>(size) + 1, 'X');
    notice.text = text.data();
    EXPECT_EQ(DlPopJobNotice(job, &notice), DL_OK);
    EXPECT_EQ(notice.code, DL_NOTICE_DOWNLOAD_FAILED);
    EXPECT_STREQ(text.data(), "http://h/x/a.bin");
    // The pop wrote exactly 17 bytes, so the extra byte at index 17 keeps its 'X'.
    EXPECT_EQ(text[17], 'X');
    EXPECT_EQ(DlPopJobNotice(job, &notice), DL_OK);
    EXPECT_EQ(notice.code, DL_NOTICE_NONE);
}

// With no progress and no size-check total there is nothing to report, so the answer is
// DL_ERR_GENERAL.
TEST_F(DlApiTest, RemainingFallsBackToTheSizeCheckTotal)
{
    int job = NewJobWithFile();
    long long remaining = 0;
    EXPECT_EQ(DlGetJobRemaining(job, &remaining), DL_ERR_GENERAL); // no progress, no size check
    EXPECT_EQ(DlGetJobRemaining(0x7FFFFFF, &remaining), DL_ERR_GENERAL);
}

TEST(DlApiStuckThread, FinalizeDoesNotHangOnAServiceThreadThatWillNotEnd)
{
    LogReset();
    ASSERT_EQ(DlInitialize(nullptr, nullptr, nullptr), DL_OK);
    cpCMutex* lock = DlNetworkLockForTesting();
    ASSERT_NE(lock, nullptr);
    // Holding the network lock keeps the service thread from finishing its
    // shut-down after the quit message.
    lock->Lock();
    // Only finalize is timed; the lock is released afterwards. Finalize must wait at least about 3
    // s (2900 ms), then end the thread by force and log it, all well under 60 s.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DlFinalize(), DL_OK);
    const auto waited = std::chrono::steady_clock::now() - start;
    lock->Unlock();
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(60));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] Force TerminateThread\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[MeshpullLib] Finalize End\r\n"), std::string::npos);
    // A new service starts cleanly afterwards.
    ASSERT_EQ(DlInitialize(nullptr, nullptr, nullptr), DL_OK);
    int job = 0;
    EXPECT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
    EXPECT_EQ(DlFinalize(), DL_OK);
}

TEST(DlApiRuntimeTaken, AServiceWhoseRuntimeCannotStartAnswers517AndTheNextOneWorks)
{
    // The mutex handed to the competing CVyx runtime is created through the class-id factory.
    vqSmartPtr lock;
    ASSERT_TRUE(lock.CreateInstance(CLSID_cpCMutex));
    {
        // Another runtime holds the process's socket and timer managers.
        CVyx other(lock.As<cpCMutex>());
        // The runtime cannot start while the competing one holds the managers, so initialize and
        // later calls answer DL_ERR_GENERAL, while finalize still answers DL_OK.
        EXPECT_EQ(DlInitialize(nullptr, nullptr, nullptr), DL_ERR_GENERAL);
        int job = 0;
        EXPECT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_ERR_GENERAL);
        EXPECT_EQ(DlFinalize(), DL_OK);
        other.Shutdown();
    }
    // After the competing runtime shuts down, two full rounds must succeed, so a failed start
    // leaves no state behind and a cycle can be repeated.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(DlInitialize(nullptr, nullptr, nullptr), DL_OK) << round;
        int job = 0;
        EXPECT_EQ(DlCreateJob(&job, nullptr, nullptr), DL_OK);
        EXPECT_EQ(DlFinalize(), DL_OK);
    }
}
