// The engine downloader on a scripted engine connection (the real client
// layer on a scripted context) with an injected clock and connectivity, and
// no launcher: the tests play the launcher's events. What reaches the wire
// is decoded frame by frame with the protocol's codec.

#include "ScriptedConnection.h"
#include "engine/ActivityLog.h"
#include "engine/CEngineLauncher.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/layers/nwCDNLocalCodec.h"
#include "platform/Connectivity.h"
#include "service/CEngineDownloader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives CEngineDownloader against ScriptedConnection, with its clock, connectivity check,
// launcher factory and port-owner lookup replaced by the globals and functions here. Tests move
// time by changing g_now and cut the network with g_online. SetUp resets these globals, sets the
// engine port to 40123 through the environment, clears the log and builds a downloader. The
// downloader's manager holds a pointer to the fixture's unique_ptr, so giving the engine path up
// destroys the downloader mid-call, and tests check for that by testing the pointer for null.
// Tests play the launcher by calling OnEngineReady and its siblings, answer as the engine through
// Answer, and decode what was written with Frames.
int64_t g_now = 1000;
int64_t Clock()
{
    return g_now;
}

bool g_online = true;
bool Connectivity()
{
    return g_online;
}

// No launcher is ever made, so no engine process starts; the tests call the launcher's events
// themselves.
std::unique_ptr<CEngineLauncher> NoLauncher(cpCMutex*)
{
    return nullptr;
}

// Who holds the engine's port, as the kernel's socket table would say, and
// which ports were looked up.
long g_portOwner = 0;
std::vector<std::pair<uint16_t, uint16_t>> g_ownerLookups;
// Records every lookup as (peer port, local port) and answers g_portOwner. SetUp sets that to this
// process's effective uid; tests set another uid or -1 to stand for a foreign or unknown holder.
long PortOwner(uint16_t peerPort, uint16_t localPort)
{
    g_ownerLookups.emplace_back(peerPort, localPort);
    return g_portOwner;
}

std::vector<std::pair<int, int>> g_events;
// The event callback given to each job; it keeps the code and the param, which the tests compare
// with the job's handle.
void Record(int code, int param, const void*)
{
    g_events.emplace_back(code, param);
}

std::string ReadLog()
{
    char path[4096];
    LogPath(path, sizeof path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // Searching again from at + 1 counts overlapping matches, so aa occurs twice in aaa.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Opens BeginJob for the second-start case.
class TestableEngineDownloader : public CEngineDownloader {
public:
    using CEngineDownloader::BeginJob;
    using CEngineDownloader::CEngineDownloader;
};

// The job manager's side: records the calls; giving the engine path up
// destroys the downloader, as the real manager does.
class Manager : public IJobDownloadEventListener {
public:
    // Points at the fixture's downloader, so OnEngineUnavailable can destroy it as the real
    // manager does.
    std::unique_ptr<TestableEngineDownloader>* owner = nullptr;
    std::vector<std::string> calls;
    void OnEngineUpdateBegin(const char* name, unsigned int low, int) override
    {
        calls.push_back(std::string("update begin ") + name + " " + std::to_string(low));
    }
    void OnEngineUpdateProgress(const char* url, unsigned int low, int) override
    {
        calls.push_back(std::string("update progress ") + url + " " + std::to_string(low));
    }
    void OnEngineUpdateSucceeded(const char*) override { calls.push_back("update succeeded"); }
    void OnEngineUpdateFailed(const char*) override { calls.push_back("update failed"); }
    void OnEngineUnavailable() override
    {
        calls.push_back("unavailable");
        // Runs inside the downloader's own call, so after it returns the fixture's pointer is null
        // and the test must not touch the downloader.
        owner->reset();
    }
    void OnJobFallback(int job) override { calls.push_back("fallback " + std::to_string(job)); }
    void OnPathAccessFailed(int kind) override { calls.push_back("path failed " + std::to_string(kind)); }
    void OnEngineStatus(int status) override { calls.push_back("status " + std::to_string(status)); }
};

struct Frame {
    uint16_t type;
    uint16_t code;
    std::vector<unsigned char> payload;
};

// Cuts the client's bytes into frames (14-byte header, padded payload).
std::vector<Frame> Frames(const std::string& wire)
{
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 14 <= wire.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(wire.data() + at);
        Frame frame;
        // Type and code are little-endian 16-bit values in bytes 0-1 and 2-3. Bytes 4 to 9 are not
        // read.
        frame.type = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        frame.code = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
        // The payload length is a little-endian 32-bit value in bytes 10-13. Casting the top byte
        // to uint32_t keeps the shift by 24 out of int's sign bit.
        const uint32_t length = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | static_cast<uint32_t>(bytes[13]) << 24;
        frame.payload.assign(bytes + 14, bytes + 14 + length);
        frames.push_back(std::move(frame));
        at += 14 + length;
    }
    // The walk must end exactly at the end of the wire; leftover bytes shorter than a header fail
    // this check.
    EXPECT_EQ(at, wire.size()) << "a frame is cut short";
    return frames;
}

std::vector<uint16_t> Codes(const std::vector<Frame>& frames)
{
    std::vector<uint16_t> codes;
    for (const Frame& frame : frames) codes.push_back(frame.code);
    return codes;
}

class EngineDownloaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The scripted context is installed before anything can open a connection.
        ScriptedConnection::Install();
        SetConnectivityCheckForTesting(&Connectivity);
        // The downloader reads its engine port from ZDR_ENGINE_PORT; tests expect 40123 in
        // connects, owner lookups and log lines.
        setenv("ZDR_ENGINE_PORT", "40123", 1);
        g_now = 1000;
        g_online = true;
        g_events.clear();
        // By default the port's holder is this user, so the listener passes the ownership check.
        g_portOwner = static_cast<long>(geteuid());
        g_ownerLookups.clear();
        LogReset();
        folder = std::string(getenv("HOME")) + "/dl/";
        ASSERT_TRUE(lock.CreateInstance(CLSID_cpCMutex));
        // The owner pointer is set before the downloader exists, so even its first call may give
        // the engine path up.
        manager.owner = &downloader;
        downloader =
            std::make_unique<TestableEngineDownloader>(&manager, lock.As<cpCMutex>(), &Clock, &NoLauncher, &PortOwner);
    }
    void TearDown() override
    {
        // The downloader goes before the jobs, since it may still hold pointers to them.
        downloader.reset();
        jobs.clear();
        unsetenv("ZDR_ENGINE_PORT");
        SetConnectivityCheckForTesting(nullptr);
        ScriptedConnection::Uninstall();
    }
    CJob* NewJob(int files = 1, size_t urlLength = 20, const char* tag = "zdr")
    {
        CEventTarget target;
        target.callback = &Record;
        const int number = static_cast<int>(jobs.size());
        jobs.push_back(std::make_unique<CJob>(0x100 + number, number, tag, "svc-of-job", target));
        CJob* job = jobs.back().get();
        for (int i = 0; i < files; ++i) {
            std::string url = "http://files.test/" + std::to_string(i) + "/";
            url += std::string(urlLength - url.size(), 'u');
            EXPECT_EQ(job->AddFile(url.c_str(), folder.c_str(), ("f" + std::to_string(i)).c_str(), 100, 1, 0), DL_OK);
        }
        return job;
    }
    // The launcher reported ready and the engine accepted the connection.
    ScriptedConnection& Connect()
    {
        // OnEngineReady must open exactly one new connection.
        const size_t before = ScriptedConnection::Count();
        downloader->OnEngineReady();
        EXPECT_EQ(ScriptedConnection::Count(), before + 1);
        ScriptedConnection& connection = ScriptedConnection::At(before);
        // Playing the engine's accept runs the owner lookup and, for a listener of this user, lets
        // queued frames out.
        connection.PeerAccept();
        return connection;
    }
    void Answer(ScriptedConnection& connection, uint16_t code, const nwCDNLocalCodec::Bytes& payload)
    {
        const nwCDNLocalCodec::Bytes frame = nwCDNLocalCodec::Frame(kLocalFrameType, code, payload);
        connection.Answer(std::string(frame.begin(), frame.end()));
    }
    // Accepting gives the job its engine task number; total is the byte size the engine reports,
    // which raises the job's size event.
    void Accept(ScriptedConnection& connection, CJob* job, int32_t task, int64_t total = 100)
    {
        Answer(connection, kLocalJobAccepted,
               nwCDNLocalCodec::EncodeJobAccepted({job->Number(), task, static_cast<int32_t>(job->Files().size()), total}));
    }
    // Every file of the job on disk, of the job's size.
    void PutOnDisk(CJob* job)
    {
        for (const auto& file : job->Files()) {
            std::filesystem::create_directories(file->folder);
            // Truncates and writes exactly file->size bytes, so each file matches the size the job
            // expects.
            std::ofstream(file->LocalPath(), std::ios::binary | std::ios::trunc)
                << std::string(static_cast<size_t>(file->size), 'x');
        }
    }
    std::vector<int> Notices(CJob* job)
    {
        std::vector<int> codes;
        for (;;) {
            DlNotice notice{0, nullptr};
            // The text pointer is null, so only codes are taken; the loop ends at DL_NOTICE_NONE.
            job->PopNotice(&notice);
            if (notice.code == DL_NOTICE_NONE) return codes;
            codes.push_back(notice.code);
        }
    }

    vqSmartPtr lock;
    Manager manager;
    std::string folder;
    std::vector<std::unique_ptr<CJob>> jobs;
    std::unique_ptr<TestableEngineDownloader> downloader;
};

} // namespace

TEST_F(EngineDownloaderTest, AJobStartedBeforeTheConnectionIsSentOnConnectedAndASecondStartAnswers517)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    // Before the launcher reports ready, StartJob only queues the job; no connection exists.
    EXPECT_EQ(ScriptedConnection::Count(), 0u);
    downloader->SetServiceId("the-service");
    downloader->OnEngineReady();
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    ScriptedConnection& connection = ScriptedConnection::At(0);
    EXPECT_EQ(connection.connectedTo.ip, 0x0100007Fu);
    EXPECT_EQ(connection.connectedTo.port, 40123);
    EXPECT_EQ(connection.connectTimeout, 1);
    EXPECT_EQ(connection.openAction, 1);
    EXPECT_EQ(connection.eventMask, 1u);
    // Nothing is queued before the listener on the port proves to be ours.
    EXPECT_TRUE(connection.wire.empty());
    // OnEngineReady alone tells the manager the update succeeded.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"update succeeded"}));

    connection.PeerAccept();
    // One lookup on accept, with the engine port and the connection's local port.
    EXPECT_EQ(g_ownerLookups, (std::vector<std::pair<uint16_t, uint16_t>>{{40123, 50123}}));
    std::vector<Frame> frames = Frames(connection.wire);
    // The queued service id goes first, followed by the job's tag, its options and the job itself.
    ASSERT_EQ(Codes(frames), (std::vector<uint16_t>{kLocalServiceId, kLocalJobTag, kLocalJobOptions, kLocalJob}));
    std::string id;
    ASSERT_TRUE(nwCDNLocalCodec::DecodeServiceId(frames[0].payload.data(), frames[0].payload.size(), &id));
    EXPECT_EQ(id, "the-service");
    EXPECT_EQ(frames[3].type, kLocalJobFrameType);
    nwLocalJob sent;
    ASSERT_TRUE(nwCDNLocalCodec::DecodeJob(frames[3].payload.data(), frames[3].payload.size(), &sent));
    EXPECT_EQ(sent.jobNumber, job->Number());
    EXPECT_EQ(sent.serviceId, "svc-of-job");
    ASSERT_EQ(sent.files.size(), 1u);
    EXPECT_EQ(sent.files[0].folder, folder);
    EXPECT_EQ(sent.files[0].fileName, "f0");
    EXPECT_EQ(sent.files[0].url, job->Files()[0]->url);
    EXPECT_EQ(sent.files[0].size, 100);
    EXPECT_EQ(sent.files[0].flagA, 1);
    std::string tag;
    ASSERT_TRUE(nwCDNLocalCodec::DecodeJobTag(frames[1].payload.data(), frames[1].payload.size(), &tag));
    EXPECT_EQ(tag, "zdr");

    const size_t wire = connection.wire.size();
    // A job already held is refused by both entry points, and neither writes to the wire nor adds
    // a second request.
    EXPECT_EQ(downloader->BeginJob(job), DL_ERR_GENERAL);
    EXPECT_EQ(downloader->StartJob(job), DL_ERR_ALREADY_RUNNING);
    EXPECT_EQ(connection.wire.size(), wire);
    EXPECT_EQ(downloader->RequestCount(), 1u);
}

TEST_F(EngineDownloaderTest, TheJobsModeAndEngineFlagChooseWhatPrecedesTheJob)
{
    struct Case {
        int mode;
        bool engineFlag;
        const char* tag;
        uint8_t options;
        std::vector<uint16_t> codes;
    } cases[] = {
        {0, false, "zdr", kLocalOptionsPlain, {kLocalJobTag, kLocalJobOptions, kLocalJob}},
        {1, false, "zdr", kLocalOptionsHighSpeed, {kLocalJobTag, kLocalJobOptions, kLocalJob}},
        {2, false, "", kLocalOptionsHighSpeed, {kLocalJobOptions, kLocalJob}},
        {0, true, "", kLocalOptionsPlain, {kLocalJobOptions, kLocalEngineFlag, kLocalJob}},
    };
    // One connection serves all rows; the wire is cleared before each row so only that row's
    // frames are decoded.
    ScriptedConnection& connection = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CJob* job = NewJob(1, 20, c.tag);
        job->SetMode(c.mode);
        if (c.engineFlag) job->SetEngineFlag();
        connection.wire.clear();
        ASSERT_EQ(downloader->StartJob(job), DL_OK);
        const std::vector<Frame> frames = Frames(connection.wire);
        ASSERT_EQ(Codes(frames), c.codes);
        // The options frame sits at index 1 when a tag frame precedes it, and at index 0
        // otherwise.
        const Frame& options = frames[c.tag[0] ? 1 : 0];
        ASSERT_EQ(options.payload.size(), 18u); // 14 + 17 padded to a multiple of 8
        EXPECT_EQ(options.payload[0], c.options);
        // After the mode byte, bytes 1 to 16 must be zero. Byte 17 is padding and is not checked.
        for (size_t i = 1; i < 17; ++i) EXPECT_EQ(options.payload[i], 0) << i;
        if (c.engineFlag) {
            int32_t number = -1;
            ASSERT_TRUE(nwCDNLocalCodec::DecodeJobNumber(frames[1].payload.data(), frames[1].payload.size(), &number));
            EXPECT_EQ(number, job->Number());
        }
    }
}

TEST_F(EngineDownloaderTest, ALargeJobGoesAsHeaderFilesAndEndAndASmallerOneAsOneMessage)
{
    struct Case {
        int files;
        size_t urlLength;
        bool single;
    } cases[] = {
        {199, 120, true},                                // 41 + 199 * 651 = 129590
        {200, 120, false},                               // 41 + 200 * 651 = 130241
        {2, 64472, true},                                // 41 + 2 * 65003 = 130047, one below the limit
        {29, 3952, false},                               // 41 + 29 * 4483 = 130048, the limit
    };
    // Per the cases' comments, each file costs its URL length plus 531 bytes on top of 41 for the
    // job. For 120-character URLs that is 651 per file: 199 files make 129590 and fit one message,
    // while 200 make 130241 and are split. 130048 is the first size that is split.
    ScriptedConnection& connection = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files of " + std::to_string(c.urlLength));
        CJob* job = NewJob(c.files, c.urlLength, "");
        connection.wire.clear();
        ASSERT_EQ(downloader->StartJob(job), DL_OK);
        std::vector<Frame> frames = Frames(connection.wire);
        // The options frame always leads; it is removed so the remaining indexes start at the job
        // frames.
        ASSERT_EQ(frames.front().code, kLocalJobOptions);
        frames.erase(frames.begin());
        nwLocalJob sent;
        if (c.single) {
            ASSERT_EQ(Codes(frames), (std::vector<uint16_t>{kLocalJob}));
            ASSERT_TRUE(nwCDNLocalCodec::DecodeJob(frames[0].payload.data(), frames[0].payload.size(), &sent));
        } else {
            // A split job is one header, one frame per file and one end frame.
            ASSERT_EQ(frames.size(), static_cast<size_t>(c.files) + 2);
            EXPECT_EQ(frames.front().code, kLocalJobHeader);
            EXPECT_EQ(frames.back().code, kLocalJobEnd);
            ASSERT_TRUE(nwCDNLocalCodec::DecodeJobHeader(frames[0].payload.data(), frames[0].payload.size(), &sent));
            for (int i = 0; i < c.files; ++i) {
                const Frame& frame = frames[static_cast<size_t>(i) + 1];
                ASSERT_EQ(frame.code, kLocalJobFile);
                int32_t number = -1;
                int32_t index = -1;
                nwLocalJobFile file;
                ASSERT_TRUE(nwCDNLocalCodec::DecodeJobFile(frame.payload.data(), frame.payload.size(), &number, &index, &file));
                EXPECT_EQ(number, job->Number());
                EXPECT_EQ(index, i);
                sent.files.push_back(file);
            }
            int32_t end = -1;
            ASSERT_TRUE(nwCDNLocalCodec::DecodeJobNumber(frames.back().payload.data(), frames.back().payload.size(), &end));
            EXPECT_EQ(end, job->Number());
        }
        EXPECT_EQ(sent.fileCount, c.files);
        ASSERT_EQ(sent.files.size(), static_cast<size_t>(c.files));
        for (int i = 0; i < c.files; ++i) {
            EXPECT_EQ(sent.files[static_cast<size_t>(i)].url, job->Files()[static_cast<size_t>(i)]->url);
            EXPECT_EQ(sent.files[static_cast<size_t>(i)].fileName, "f" + std::to_string(i));
        }
    }
}

TEST_F(EngineDownloaderTest, TheEnginesReportsBecomeTheJobsEvents)
{
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob(2);
    // The files are written first because a done report is only accepted for a file on disk with
    // the job's size.
    PutOnDisk(job);
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    const int h = job->Handle();
    // A total of 200 is the byte size the engine reports; it raises the first event,
    // DL_EVENT_JOB_SIZE.
    Accept(connection, job, 77, 200);
    EXPECT_EQ(job->EngineTaskNumber(), 77);
    // Reports for another task of the job are not this request's.
    vqLOCALFILEDONE stray{job->Number(), 78, {}, {}, "elsewhere"};
    Answer(connection, kLocalFileDone, nwCDNLocalCodec::EncodeFileDone(stray));
    vqLOCALFILEDONE done{job->Number(), 77, {}, {}, "src"};
    const std::string first = folder + "f0";
    strcpy(done.localPath, first.c_str());
    Answer(connection, kLocalFileDone, nwCDNLocalCodec::EncodeFileDone(done));
    vqLOCALFILEDONEEX doneEx{job->Number(), 77, {}, {}, "second", "src2"};
    const std::string second = folder + "f1";
    strcpy(doneEx.localPath, second.c_str());
    strcpy(doneEx.secondText, "second");
    Answer(connection, kLocalFileDoneEx, nwCDNLocalCodec::EncodeFileDoneEx(doneEx));
    // Of the three errors, only the disk-space one becomes a notice; the other two appear only in
    // the log.
    Answer(connection, kLocalJobError, nwCDNLocalCodec::EncodeJobError({job->Number(), 77, kLocalErrorDiskSpace, "full", {}}));
    Answer(connection, kLocalJobError, nwCDNLocalCodec::EncodeJobError({job->Number(), 77, 3, "other", {}}));
    Answer(connection, kLocalJobError,
           nwCDNLocalCodec::EncodeJobError({job->Number(), 77, kLocalErrorTransfer, "/dl/f2: why it failed", {}}));
    Answer(connection, kLocalNetworkLost, nwCDNLocalCodec::EncodeNetworkNotice({}));
    Answer(connection, kLocalNetworkRestored, nwCDNLocalCodec::EncodeNetworkNotice({}));
    // A status report reaches the manager as status 4 and raises no job event.
    Answer(connection, kLocalStatus, nwCDNLocalCodec::EncodeStatus(4));
    Answer(connection, kLocalAskResume, nwCDNLocalCodec::EncodeAskResume(job->Number()));
    Answer(connection, kLocalJobFinished, nwCDNLocalCodec::EncodeJobFinished({job->Number(), 77, 0, 2, 0}));
    EXPECT_EQ(g_events, (std::vector<std::pair<int, int>>{{DL_EVENT_JOB_SIZE, h},
                                                          {DL_EVENT_FILE_DONE, h},
                                                          {DL_EVENT_FILE_DONE, h},
                                                          {DL_EVENT_NOTICE, h},
                                                          {DL_EVENT_NOTICE, h},
                                                          {DL_EVENT_NOTICE, h},
                                                          {DL_EVENT_ASK_RESUME, h},
                                                          {DL_EVENT_JOB_COMPLETE, h}}));
    EXPECT_EQ(Notices(job), (std::vector<int>{DL_NOTICE_DISK_FULL, DL_NOTICE_NETWORK_LOST, DL_NOTICE_NETWORK_RESTORED}));
    // Other errors are no notice; the log keeps their cause.
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Job Error (2): /dl/f2: why it failed"), std::string::npos);
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Job Error (3): other"), std::string::npos);
    DlFileDone record{};
    job->PopFileDone(&record);
    // A done record's text is the source, a comma, then the local path, or for the extended report
    // the source followed by the second text.
    EXPECT_STREQ(record.text, ("src," + first).c_str());
    job->PopFileDone(&record);
    EXPECT_STREQ(record.text, "src2,second");
    DlJobResult result{};
    job->TakeResult(&result);
    // The 2 in JobFinished's fourth field reaches the job's result as valueA.
    EXPECT_EQ(result.valueA, 2);
    EXPECT_EQ(manager.calls.back(), "status 4");
    // A finished job is released: not held, no request left, and the job completed.
    EXPECT_FALSE(downloader->Holds(job, false));
    EXPECT_EQ(downloader->RequestCount(), 0u);
    EXPECT_EQ(job->State(), JobState::Completed);
}

TEST_F(EngineDownloaderTest, AJobTheEngineRejectsOrGivesUpLeavesWithItsNotice)
{
    ScriptedConnection& connection = Connect();
    CJob* rejected = NewJob();
    CJob* givenUp = NewJob();
    ASSERT_EQ(downloader->StartJob(rejected), DL_OK);
    ASSERT_EQ(downloader->StartJob(givenUp), DL_OK);
    Answer(connection, kLocalJobRejected, nwCDNLocalCodec::EncodeJobRejected({rejected->Number(), 0, "bad folder", {}}));
    EXPECT_FALSE(downloader->Holds(rejected, false));
    DlNotice notice{0, nullptr};
    char text[64] = {};
    // The notice size is the 10 characters of bad folder plus the terminator.
    ASSERT_EQ(rejected->NoticeSize(), 11);
    notice.text = text;
    rejected->PopNotice(&notice);
    EXPECT_EQ(notice.code, DL_NOTICE_DOWNLOAD_FAILED);
    EXPECT_STREQ(text, "bad folder");

    Accept(connection, givenUp, 5);
    // A last field of 1 in JobFinished means the engine gave the job up: the job gets that notice
    // and goes to the plain path.
    Answer(connection, kLocalJobFinished, nwCDNLocalCodec::EncodeJobFinished({givenUp->Number(), 5, 0, 0, 1}));
    EXPECT_EQ(Notices(givenUp), (std::vector<int>{DL_NOTICE_ENGINE_GAVE_UP}));
    EXPECT_FALSE(downloader->Holds(givenUp, false));
    // With no job left held, the downloader stops ticking.
    EXPECT_FALSE(downloader->Ticking());
    EXPECT_EQ(manager.calls.back(), "fallback " + std::to_string(givenUp->Handle()));
    // The job stays Running, now to be carried on by the plain path.
    EXPECT_EQ(givenUp->State(), JobState::Running);
}

TEST_F(EngineDownloaderTest, ProgressIsBuiltStepByStep)
{
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob(3);
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    Accept(connection, job, 9, 3000);
    struct Step {
        int64_t elapsed;
        int32_t rate;
        int64_t present;
        int32_t filesCompleted;
        bool fileRecord;
        int32_t fileRate;
        // expected
        int32_t speed;
        int64_t remaining;
        int32_t percent;
        int32_t fileIndex;
        int64_t fileSpeed;
        int64_t fileRemaining;
    } steps[] = {
        // Speed 0: the remaining time is the bytes left.
        {0, 0, 0, 0, false, 0, 0, 3000, 0, 0, 0, 0},
        {1, 100, 100, 0, true, 50, 100, 29, 3, 0, 50, 18},
        {2, 300, 1000, 1, true, 150, 200, 10, 33, 1, 100, 9},
        // Samples older than ten seconds drop out of the means; the file's
        // speed is 0 then, and its remaining time its bytes left.
        {13, 600, 2950, 5, true, 0, 600, 0, 98, 2, 0, 900},
    };
    // Step 2: speed 100 and (3000 - 100) / 100 = 29 s left, 100 of 3000 is 3 percent, and the file
    // has 900 left at rate 50, so 18 s. Step 3: speeds average (100 + 300) / 2 = 200, giving 2000
    // / 200 = 10 s, and the file's (50 + 150) / 2 = 100 gives 9 s. Step 4: only the 600 sample is
    // within ten seconds, 50 / 600 rounds down to 0, and with 5 files completed the table expects
    // index 2, the last file.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.elapsed);
        vqLOCALPROGRESS record{};
        record.jobNumber = job->Number();
        record.taskNumber = 9;
        record.fileCount = 3;
        record.filesCompleted = s.filesCompleted;
        record.totalBytes = 3000;
        record.bytesPresent = s.present;
        record.rate = s.rate;
        record.elapsedSeconds = s.elapsed;
        std::vector<vqLOCALFILERECORD> files(1);
        files[0].fileSize = 1000;
        files[0].bytesPresent = 100;
        files[0].rate = s.fileRate;
        files[0].text = "";
        record.recordCount = s.fileRecord ? 1 : 0;
        record.records = s.fileRecord ? files.data() : nullptr;
        Answer(connection, kLocalJobProgress, nwCDNLocalCodec::EncodeProgress(record));
        const DlProgress& p = job->Progress();
        EXPECT_EQ(p.totalBytes, 3000);
        EXPECT_EQ(p.bytesPresent, s.present);
        EXPECT_EQ(p.fileCount, 3);
        EXPECT_EQ(p.filesDone, s.filesCompleted);
        EXPECT_EQ(p.elapsedSeconds, s.elapsed);
        EXPECT_EQ(p.speed, s.speed);
        EXPECT_EQ(p.remainingSeconds, s.remaining);
        EXPECT_EQ(p.percent, s.percent);
        EXPECT_EQ(p.fileIndex, s.fileIndex);
        EXPECT_STREQ(p.fileName, ("f" + std::to_string(s.fileIndex)).c_str());
        EXPECT_EQ(p.fileSize, s.fileRecord ? 1000 : 0);
        EXPECT_EQ(p.fileBytesPresent, s.fileRecord ? 100 : 0);
        EXPECT_EQ(p.filePercent, s.fileRecord ? 10 : 0);
        EXPECT_EQ(p.speed64, s.fileSpeed);
        EXPECT_EQ(p.remainingSeconds64, s.fileRemaining);
    }
}

TEST_F(EngineDownloaderTest, ResumeAnswersAndStopsGoToTheEngine)
{
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    Accept(connection, job, 31);
    connection.wire.clear();
    // The answer and the stop both carry the task number the engine gave on acceptance.
    EXPECT_EQ(downloader->HandleResumeAnswer(job, 1, 0), DL_OK);
    EXPECT_EQ(downloader->StopJob(job), DL_OK);
    const std::vector<Frame> frames = Frames(connection.wire);
    ASSERT_EQ(Codes(frames), (std::vector<uint16_t>{kLocalResumeAnswer, kLocalStopJob}));
    vqLOCALRESUMEANSWER answer{};
    ASSERT_TRUE(nwCDNLocalCodec::DecodeResumeAnswer(frames[0].payload.data(), frames[0].payload.size(), &answer));
    EXPECT_EQ(answer.taskNumber, 31);
    EXPECT_EQ(answer.jobNumber, job->Number());
    EXPECT_EQ(answer.resume, 1);
    EXPECT_EQ(answer.applyToAll, 0);
    int32_t number = -1;
    int32_t task = -1;
    ASSERT_TRUE(nwCDNLocalCodec::DecodeStopJob(frames[1].payload.data(), frames[1].payload.size(), &number, &task));
    EXPECT_EQ(number, job->Number());
    EXPECT_EQ(task, 31);
    // Stopping drops the job's request at once.
    EXPECT_EQ(downloader->RequestCount(), 0u);
    // Once the job is no longer held, an answer is refused and nothing is sent.
    connection.wire.clear();
    EXPECT_EQ(downloader->HandleResumeAnswer(job, 1, 1), DL_ERR_NOT_HELD);
    EXPECT_TRUE(connection.wire.empty());
}

TEST_F(EngineDownloaderTest, TheServiceIdentifierGoesOutAtOnceWhileConnected)
{
    ScriptedConnection& connection = Connect();
    connection.wire.clear();
    // While connected, a new service id is written immediately instead of waiting for the next
    // connection.
    downloader->SetServiceId("later");
    const std::vector<Frame> frames = Frames(connection.wire);
    ASSERT_EQ(Codes(frames), (std::vector<uint16_t>{kLocalServiceId}));
    std::string id;
    ASSERT_TRUE(nwCDNLocalCodec::DecodeServiceId(frames[0].payload.data(), frames[0].payload.size(), &id));
    EXPECT_EQ(id, "later");
}

TEST_F(EngineDownloaderTest, ALostConnectionRelaunchesAndSendsTheJobAgain)
{
    ScriptedConnection& first = Connect();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    Accept(first, job, 3);
    first.PeerClose();
    // A peer close counts as a launch attempt. The request is gone but the job is still held, to
    // be sent again on the next connection.
    EXPECT_EQ(downloader->LaunchAttempts(), 2);
    EXPECT_EQ(downloader->RequestCount(), 0u);
    EXPECT_TRUE(downloader->Holds(job, false));
    ScriptedConnection& second = Connect();
    const std::vector<Frame> frames = Frames(second.wire);
    EXPECT_EQ(Codes(frames), (std::vector<uint16_t>{kLocalServiceId, kLocalJobTag, kLocalJobOptions, kLocalJob}));
    // The close is logged once.
    EXPECT_EQ(Count(ReadLog(), "[MeshpullLib] localClosed()\r\n"), 1u);
}

TEST_F(EngineDownloaderTest, TheSixthCloseInARowGivesTheEnginePathUp)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    for (int close = 1; close <= 6; ++close) {
        SCOPED_TRACE(close);
        ASSERT_TRUE(downloader);
        // Before each round, the attempt count equals the number of closes so far plus one.
        EXPECT_EQ(downloader->LaunchAttempts(), close);
        downloader->OnEngineReady();
        // A refused connect: the time-out, then the close.
        ScriptedConnection::At(ScriptedConnection::Count() - 1).RefuseConnect();
    }
    EXPECT_FALSE(downloader);
    EXPECT_EQ(manager.calls.back(), "unavailable");
    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, "[MeshpullLib] localClosed()\r\n"), 6u);
    EXPECT_EQ(Count(log, "[MeshpullLib] CEngineDownloader MaxTry Over\r\n"), 1u);
    EXPECT_EQ(Count(log, "[MeshpullLib] CEngineDownloader Destroy\r\n"), 1u);
    // The give-up line is logged before the downloader's destruction.
    EXPECT_LT(log.find("MaxTry Over"), log.find("CEngineDownloader Destroy"));
}

TEST_F(EngineDownloaderTest, ACloseMoreThanThirtySecondsAfterAConnectionStartsTheCountAgain)
{
    struct Case {
        int64_t lasted;
        bool givenUpAtSixth;
    } cases[] = {{30, true}, {31, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lasted);
        downloader =
            std::make_unique<TestableEngineDownloader>(&manager, lock.As<cpCMutex>(), &Clock, &NoLauncher, &PortOwner);
        for (int close = 1; close <= 4; ++close) {
            downloader->OnEngineReady();
            ScriptedConnection::At(ScriptedConnection::Count() - 1).RefuseConnect();
        }
        ASSERT_EQ(downloader->LaunchAttempts(), 5);
        ScriptedConnection& lasting = Connect();
        g_now += c.lasted;
        lasting.PeerClose();
        ASSERT_TRUE(downloader);
        // A connection of 30 seconds keeps the count at 6, and the next refused connect gives the
        // engine path up. A connection of 31 seconds resets the count to 1, so the same refusal
        // leaves the downloader alive.
        EXPECT_EQ(downloader->LaunchAttempts(), c.givenUpAtSixth ? 6 : 1);
        downloader->OnEngineReady();
        ScriptedConnection::At(ScriptedConnection::Count() - 1).RefuseConnect();
        EXPECT_EQ(downloader == nullptr, c.givenUpAtSixth);
    }
}

TEST_F(EngineDownloaderTest, HeldJobsGiveAnEngineThatNeverBecomesReadyThirtySeconds)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    downloader->Tick();
    g_now += 29;
    downloader->Tick();
    ASSERT_TRUE(downloader);
    g_now += 1;
    // The wait started at 1000; 29 seconds later the downloader is still alive, and at 30 it is
    // given up.
    downloader->Tick();
    EXPECT_FALSE(downloader);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"unavailable"}));
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Engine Not Ready (30 s): jobs move to the plain path\r\n"),
              std::string::npos);
}

TEST_F(EngineDownloaderTest, AReadyEngineWhoseConnectionCannotBeSetUpIsGivenUpAfterTheBound)
{
    // The runtime's own context, without a socket manager: it cannot open.
    ScriptedConnection::Uninstall();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    downloader->OnEngineReady();
    // Without a socket manager the connection cannot open, so the downloader is never connected
    // and the same 30-second wait applies.
    EXPECT_FALSE(downloader->Connected());
    downloader->Tick();
    g_now += 30;
    downloader->Tick();
    EXPECT_FALSE(downloader);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] CEngineDownloader Connect Failed (connection set-up)\r\n"), std::string::npos);
    EXPECT_NE(log.find("[MeshpullLib] CEngineDownloader Engine Not Ready (30 s)"), std::string::npos);
    // Reinstalled so TearDown's Uninstall has something to remove.
    ScriptedConnection::Install();
}

TEST_F(EngineDownloaderTest, AReadyOrConnectedEngineStopsTheWaitingBound)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    downloader->Tick();
    g_now += 20;
    // Becoming ready at 20 seconds stops the first wait; the next 40 seconds pass with the
    // downloader alive while progress arrives each second.
    ScriptedConnection& connection = Connect();
    Accept(connection, job, 1);
    for (int i = 0; i < 40; ++i) {
        g_now += 1;
        // A working engine reports its job every second.
        vqLOCALPROGRESS record{};
        record.jobNumber = job->Number();
        record.taskNumber = 1;
        Answer(connection, kLocalJobProgress, nwCDNLocalCodec::EncodeProgress(record));
        downloader->Tick();
        ASSERT_TRUE(downloader);
    }
    // A new launcher (after a close) must become ready within its own bound.
    connection.PeerClose();
    // A close restarts the wait: 30 seconds after it with no new ready, the downloader is given
    // up.
    downloader->Tick();
    g_now += 29;
    downloader->Tick();
    ASSERT_TRUE(downloader);
    g_now += 1;
    downloader->Tick();
    EXPECT_FALSE(downloader);
}

TEST_F(EngineDownloaderTest, LauncherEventsReachTheManager)
{
    struct Case {
        const char* what;
        std::vector<std::string> calls;
        bool alive;
    } cases[] = {
        {"begin", {"update begin http://u/x 7"}, true},
        {"progress", {"update progress http://u/x 9"}, true},
        {"failed", {"update failed", "unavailable"}, false},
        {"path 1", {"path failed 1", "unavailable"}, false},
        {"path 2", {"path failed 2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager.calls.clear();
        // Each row gets a fresh downloader, since some rows destroy it.
        downloader =
            std::make_unique<TestableEngineDownloader>(&manager, lock.As<cpCMutex>(), &Clock, &NoLauncher, &PortOwner);
        const std::string what = c.what;
        if (what == "begin") downloader->OnUpdateBegin("http://u/x", 7, 0);
        if (what == "progress") downloader->OnUpdateProgress("http://u/x", 9, 0);
        if (what == "failed") downloader->OnEngineFailed();
        if (what == "path 1") downloader->OnPathFailed(1);
        if (what == "path 2") downloader->OnPathFailed(2);
        // A failed update or a failed path of kind 1 gives the engine path up; kind 2 is only
        // reported.
        EXPECT_EQ(manager.calls, c.calls);
        EXPECT_EQ(downloader != nullptr, c.alive);
    }
}

TEST_F(EngineDownloaderTest, OfflineAnnouncesItToEveryHeldJobAndHoldsNewOnes)
{
    ScriptedConnection& connection = Connect();
    CJob* first = NewJob();
    CJob* second = NewJob();
    ASSERT_EQ(downloader->StartJob(first), DL_OK);
    ASSERT_EQ(downloader->StartJob(second), DL_OK);
    g_online = false;
    // Two ticks offline still yield one network-lost notice per held job.
    downloader->Tick();
    downloader->Tick();
    EXPECT_EQ(Notices(first), (std::vector<int>{DL_NOTICE_NETWORK_LOST}));
    EXPECT_EQ(Notices(second), (std::vector<int>{DL_NOTICE_NETWORK_LOST}));
    g_online = true;
    downloader->Tick();
    EXPECT_EQ(Notices(first), (std::vector<int>{DL_NOTICE_NETWORK_RESTORED}));
    // The table expects the restored notice on the first job only.
    EXPECT_TRUE(Notices(second).empty());
    // The launcher's offline while a job starts: it waits for the next connection.
    downloader->OnOffline();
    CJob* third = NewJob();
    connection.wire.clear();
    ASSERT_EQ(downloader->StartJob(third), DL_OK); // starting clears the network-down state
    EXPECT_FALSE(connection.wire.empty());
}

TEST_F(EngineDownloaderTest, AFileTheEnginesFieldsCannotHoldMovesTheJobToThePlainPath)
{
    struct Case {
        const char* what;
        std::string url;
        std::string folder;
        std::string name;
    } cases[] = {
        {"folder", "http://files.test/a", folder + std::string(300, 'd'), "a"},
        {"name", "http://files.test/a", folder, std::string(260, 'n')},
        {"URL", "http://files.test/" + std::string(65536, 'u'), folder, "a"},
    };
    // A fitting file listed first does not keep the job on the engine; one file that does not fit
    // sends the whole job to the plain path before anything is written.
    ScriptedConnection& connection = Connect();
    int handle = 0x300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEventTarget target;
        ++handle;
        jobs.push_back(std::make_unique<CJob>(handle, handle, "", "", target));
        CJob* job = jobs.back().get();
        // Each job pairs a file that fits with the oversized case from the table.
        ASSERT_EQ(job->AddFile("http://files.test/fits", folder.c_str(), "fits", 1, 1, 0), DL_OK);
        ASSERT_EQ(job->AddFile(c.url.c_str(), c.folder.c_str(), c.name.c_str(), 1, 1, 0), DL_OK);
        connection.wire.clear();
        ASSERT_EQ(downloader->StartJob(job), DL_OK);
        EXPECT_FALSE(downloader->Holds(job, false));
        EXPECT_EQ(manager.calls.back(), "fallback " + std::to_string(handle));
        EXPECT_EQ(downloader->RequestCount(), 0u);
        EXPECT_TRUE(connection.wire.empty());
    }
}

TEST_F(EngineDownloaderTest, AJobOfMoreFilesThanTheEngineTakesMovesToThePlainPath)
{
    ScriptedConnection& connection = Connect();
    CEventTarget target;
    jobs.push_back(std::make_unique<CJob>(0x400, 0x400, "", "", target));
    CJob* job = jobs.back().get();
    // kLocalMaxJobFiles + 1 files, one more than the engine takes; the log line expects 16385.
    for (int i = 0; i <= kLocalMaxJobFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(job->AddFile(("http://files.test/" + name).c_str(), folder.c_str(), name.c_str(), 1, 1, 0), DL_OK);
    }
    connection.wire.clear();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    EXPECT_FALSE(downloader->Holds(job, false));
    EXPECT_EQ(manager.calls.back(), "fallback " + std::to_string(0x400));
    EXPECT_TRUE(connection.wire.empty());
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Job Does Not Fit The Engine (16385 files): plain path"),
              std::string::npos);
}

TEST_F(EngineDownloaderTest, NothingGoesToAListenerOfAnotherUserAndItsPortGivesTheEnginePathUpAtOnce)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    downloader->SetServiceId("the-service");
    g_portOwner = static_cast<long>(geteuid()) + 1;
    downloader->OnEngineReady();
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    ScriptedConnection& connection = ScriptedConnection::At(0);
    connection.PeerAccept();
    EXPECT_TRUE(connection.wire.empty());
    // A listener of another user gets nothing and is closed at once.
    EXPECT_TRUE(connection.closed);
    EXPECT_EQ(downloader, nullptr);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"update succeeded", "unavailable"}));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] CEngineDownloader Engine Port 40123 Held By Another User (uid " +
                       std::to_string(g_portOwner) + "): jobs move to the plain path\r\n"),
              std::string::npos)
        << log;
    // This gives the engine path up directly: no close is logged or counted.
    EXPECT_EQ(Count(log, "localClosed()"), 0u);
}

TEST_F(EngineDownloaderTest, AListenerThatCannotBeLookedUpIsAnotherCloseAndGetsNothing)
{
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    g_portOwner = -1;
    downloader->OnEngineReady();
    ScriptedConnection& connection = ScriptedConnection::At(0);
    connection.PeerAccept();
    EXPECT_TRUE(connection.wire.empty());
    EXPECT_TRUE(connection.closed);
    ASSERT_NE(downloader, nullptr);
    // An unknown holder counts as one more close: the attempt count goes to 2 and the job stays
    // held for the next connection.
    EXPECT_EQ(downloader->LaunchAttempts(), 2);
    EXPECT_TRUE(downloader->Holds(job, false));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] CEngineDownloader Engine Port 40123 Holder Unknown: connection closed\r\n"),
              std::string::npos);
    EXPECT_EQ(Count(log, "[MeshpullLib] localClosed()\r\n"), 1u);
}

TEST_F(EngineDownloaderTest, APeerThatSpeaksNoEngineProtocolGivesTheEnginePathUpAtOnce)
{
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    // An HTTP answer on the engine port is no engine frame, and it gives the engine path up at
    // once.
    connection.Answer("HTTP/1.1 400 Bad Request\r\nServer: nginx\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(downloader, nullptr);
    EXPECT_EQ(manager.calls.back(), "unavailable");
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] CEngineDownloader Engine Port 40123 Speaks No Engine Protocol: jobs move to "
                       "the plain path\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, "localClosed()"), 0u);
}

TEST_F(EngineDownloaderTest, AFileTheEngineCallsDoneMustBeOnDiskWithTheJobsSize)
{
    struct Case {
        const char* what;
        std::function<std::string(CJob*)> prepare; // answers the path the engine reports
        bool reported;
    };
    const Case cases[] = {
        {"on disk with its size", [&](CJob* job) { PutOnDisk(job); return job->Files()[0]->LocalPath(); }, true},
        {"nothing on disk", [&](CJob* job) { return job->Files()[0]->LocalPath(); }, false},
        {"a shorter file",
         [&](CJob* job) {
             PutOnDisk(job);
             // 99 bytes, one short of the job's 100.
             std::filesystem::resize_file(job->Files()[0]->LocalPath(), 99);
             return job->Files()[0]->LocalPath();
         },
         false},
        {"a folder in its place",
         [&](CJob* job) {
             std::filesystem::create_directories(job->Files()[0]->LocalPath());
             return job->Files()[0]->LocalPath();
         },
         false},
        {"a path that is no file of the job",
         [&](CJob* job) {
             PutOnDisk(job);
             std::ofstream(folder + "elsewhere") << std::string(100, 'x');
             return folder + "elsewhere";
         },
         false},
    };
    ScriptedConnection& connection = Connect();
    // Each row's job gets its own task number, starting at 41.
    int task = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without the download folder, so files from an earlier row cannot pass
        // the check.
        std::filesystem::remove_all(folder);
        g_events.clear();
        CJob* job = NewJob();
        const std::string path = c.prepare(job);
        ASSERT_EQ(downloader->StartJob(job), DL_OK);
        Accept(connection, job, ++task);
        connection.wire.clear();
        vqLOCALFILEDONE done{job->Number(), task, {}, {}, "src"};
        strcpy(done.localPath, path.c_str());
        Answer(connection, kLocalFileDone, nwCDNLocalCodec::EncodeFileDone(done));
        const int h = job->Handle();
        if (c.reported) {
            EXPECT_EQ(g_events.back(), std::make_pair(static_cast<int>(DL_EVENT_FILE_DONE), h));
            EXPECT_TRUE(downloader->Holds(job, false));
            continue;
        }
        EXPECT_EQ(std::count(g_events.begin(), g_events.end(), std::make_pair(static_cast<int>(DL_EVENT_FILE_DONE), h)),
                  0);
        EXPECT_EQ(Notices(job), (std::vector<int>{DL_NOTICE_ENGINE_GAVE_UP}));
        EXPECT_FALSE(downloader->Holds(job, false));
        EXPECT_EQ(manager.calls.back(), "fallback " + std::to_string(h));
        // After a rejected done report, the engine is told to stop the task, and nothing else is
        // written.
        EXPECT_EQ(Codes(Frames(connection.wire)), (std::vector<uint16_t>{kLocalStopJob}));
        EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader File Done Not On Disk (" + path + "): plain path\r\n"),
                  std::string::npos);
    }
}

TEST_F(EngineDownloaderTest, AJobFinishedWithoutItsFilesOnDiskMovesToThePlainPath)
{
    ScriptedConnection& connection = Connect();
    std::filesystem::remove_all(folder);
    CJob* job = NewJob(2);
    PutOnDisk(job);
    // The second file is missing, so the finish report cannot complete the job.
    std::filesystem::remove(job->Files()[1]->LocalPath());
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    Accept(connection, job, 6);
    connection.wire.clear();
    Answer(connection, kLocalJobFinished, nwCDNLocalCodec::EncodeJobFinished({job->Number(), 6, 0, 2, 0}));
    EXPECT_NE(job->State(), JobState::Completed);
    EXPECT_EQ(Notices(job), (std::vector<int>{DL_NOTICE_ENGINE_GAVE_UP}));
    EXPECT_EQ(manager.calls.back(), "fallback " + std::to_string(job->Handle()));
    EXPECT_EQ(Codes(Frames(connection.wire)), (std::vector<uint16_t>{kLocalStopJob}));
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Job Finished Without Its Files (" +
                             job->Files()[1]->LocalPath() + "): plain path\r\n"),
              std::string::npos);
}

TEST_F(EngineDownloaderTest, AnEngineSilentWhileItHoldsAJobIsAskedForItsStatusThenGivenUpAfterFifteenSeconds)
{
    // With ZDR_ENGINE_SILENCE_SECONDS unset, the bound is 15 seconds.
    EXPECT_EQ(CEngineDownloader::SilenceSeconds(), 15);
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    connection.wire.clear();
    // The wire is not cleared in this loop, so equal codes from second 5 on mean exactly one
    // status question was sent.
    for (int second = 1; second < 15; ++second) {
        SCOPED_TRACE(second);
        ++g_now;
        downloader->Tick();
        ASSERT_NE(downloader, nullptr);
        // Asked once, after a third of the bound.
        EXPECT_EQ(Codes(Frames(connection.wire)),
                  second < 5 ? std::vector<uint16_t>{} : std::vector<uint16_t>{kLocalStatus});
    }
    // The fifteenth silent second gives the engine path up.
    ++g_now;
    downloader->Tick();
    EXPECT_EQ(downloader, nullptr);
    EXPECT_EQ(manager.calls.back(), "unavailable");
    EXPECT_NE(ReadLog().find("[MeshpullLib] CEngineDownloader Engine Silent (15 s): jobs move to the plain path\r\n"),
              std::string::npos);
}

TEST_F(EngineDownloaderTest, AnEngineThatAnswersItsStatusOrReportsIsNotSilentAndItsAnswerIsNoEvent)
{
    ScriptedConnection& connection = Connect();
    CJob* job = NewJob();
    ASSERT_EQ(downloader->StartJob(job), DL_OK);
    Accept(connection, job, 2);
    for (int second = 1; second <= 60; ++second) {
        ++g_now;
        downloader->Tick();
        ASSERT_NE(downloader, nullptr) << second;
        const std::vector<Frame> frames = Frames(connection.wire);
        connection.wire.clear();
        // Each status question is answered at once, which resets the silence.
        if (!frames.empty() && frames.back().code == kLocalStatus) Answer(connection, kLocalStatus, nwCDNLocalCodec::EncodeStatus(1));
    }
    // The manager heard nothing after update succeeded: the answers to the downloader's own
    // question raised no call.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"update succeeded"}));
}

TEST_F(EngineDownloaderTest, TheSilenceBoundCanBeShortenedForTestsOnly)
{
    const struct {
        const char* value;
        int64_t seconds;
    } cases[] = {{"2", 2}, {"1", 1}, {"15", 15}, {"0", 15}, {"16", 15}, {"2x", 15}, {"", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("ZDR_ENGINE_SILENCE_SECONDS", c.value, 1);
        // Only whole numbers from 1 to 15 are taken. 0, 16, 2x and the empty value leave the bound
        // at 15, and each call reads the variable again.
        EXPECT_EQ(CEngineDownloader::SilenceSeconds(), c.seconds);
    }
    unsetenv("ZDR_ENGINE_SILENCE_SECONDS");
}
