// The plain transfer session against scripted servers: what it asks for,
// what it writes where, and when it retries, moves on, or gives up.

#include "ScriptedConnection.h"
#include "netlib/core/cpCMutex.h"
#include "netlib/layers/vqIAgentLayer.h"
#include "netlib/runtime/cpCTimerManager.h"
#include "platform/CodePage.h"
#include "engine/ActivityLog.h"
#include "service/CPartFileRecord.h"
#include "service/CPlatformSession.h"
#include "platform/FileSystem.h"
#include "unit/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The body of every scripted file. Ten bytes keep offsets such as bytes=4- and totals such as /10
// easy to follow.
const std::string kBody = "0123456789";
const char* const kUrl = "http://files.test/a.bin";

// Reads a whole file as bytes. A missing file yields an empty string, because nothing is copied
// from a stream that never opened.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Overwrites the file with content. The temporary stream is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Reads the activity log at the path LogPath reports. Tests search it for lines the session wrote.
std::string ReadLog()
{
    char path[4096];
    LogPath(path, sizeof path);
    return ReadFile(path);
}

// Records the session's reports; opened files and progress are counted, the
// rest kept in order.
class Listener : public IPlatFormSessionEventListener {
public:
    void OnAllFilesDone(void* context) override { Record(context, "all"); }
    void OnTransferFailed(void* context, const char* text) override { Record(context, std::string("failed:") + text); }
    void OnFileDone(void* context, const CJobFile& file) override { Record(context, "done:" + file.name); }
    // Progress is counted, not recorded, so the expected event lists do not depend on how often
    // progress fires.
    void OnProgress(void* context) override
    {
        ++progress;
        Hook(context, "progress");
    }
    // Opened paths are kept apart from events, so expectations on events never include them.
    void OnFileOpened(void* context, const char* path) override
    {
        opened.push_back(path);
        Hook(context, "opened");
    }
    void OnNotice(void* context, int code, const char* text) override
    {
        Record(context, "notice:" + std::to_string(code) + ":" + text);
    }

    // The ordered reports that each test compares as a whole list.
    std::vector<std::string> events;
    std::vector<std::string> opened;
    int progress = 0;
    // Runs after each report with its name ("done:a.bin", "progress", ...).
    std::function<void(const std::string&)> hook;

private:
    // Stores the event before the hook runs, so a hook that destroys the session still leaves the
    // event recorded.
    void Record(void* context, const std::string& event)
    {
        events.push_back(event);
        Hook(context, event);
    }
    // Checks that the session passed back the context given to SetListener, which is the listener
    // itself, then runs the hook. The hook may reset the session.
    void Hook(void* context, const std::string& event)
    {
        EXPECT_EQ(context, this);
        if (hook) hook(event);
    }
};

// A job file of 10 bytes whose service id is "svc". The memcpy copies its terminator too.
std::unique_ptr<CJobFile> File(const std::string& url, const std::string& folder, const std::string& name)
{
    auto file = std::make_unique<CJobFile>();
    file->url = url;
    file->folder = folder;
    file->name = name;
    memcpy(file->serviceId, "svc", 4);
    file->size = 10;
    return file;
}

// A part left by an earlier run, with its record.
void WritePart(const std::string& path, const std::string& content, const std::string& url, int64_t total,
               const std::string& validator)
{
    // The part lives at the final path plus ".part". Without a validator no record is saved, and
    // the tests below expect such a part to start over.
    WriteFile(path + ".part", content);
    if (validator.empty()) return;
    // Saves a record beside the part that ties it to the URL, the total and the validator.
    ASSERT_TRUE((CPartFileRecord{url, total, validator}.Save(path + ".part")));
}

class PlatformSession : public testing::Test {
protected:
    // Each test starts with an emptied folder of its own, a cleared log and a fixed clock. The
    // timer manager is created on a mutex so that Elapse can drive its Tick.
    void SetUp() override
    {
        SetSystemCodeSetForTesting("UTF-8");
        ScriptedConnection::Install();
        LogReset();
        testrt::g_nowMs = testrt::At(1700049600);
        cpSetClockForTesting(&testrt::TestClock);
        lock.CreateInstance(CLSID_cpCMutex);
        ASSERT_EQ(cpCTimerManager::Create(lock.As<cpCMutex>()), VQ_OK_PLATFORM);
        folder = std::string(getenv("HOME")) + "/dl/" + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    // The session is destroyed while the timer manager it may have used still exists, and only
    // then is the manager destroyed.
    void TearDown() override
    {
        session.reset();
        cpCTimerManager::Destroy();
        cpSetClockForTesting(nullptr);
        ScriptedConnection::Uninstall();
        SetSystemCodeSetForTesting(nullptr);
    }
    // Lets the clock run in timer ticks for ms milliseconds.
    static void Elapse(uint64_t ms)
    {
        // Advances in whole ticks, so a time that is not a multiple of the tick period rounds up
        // to the next tick, and 0 runs no tick at all.
        for (uint64_t passed = 0; passed < ms; passed += cpCTimerManager::kTickPeriodMs) {
            testrt::g_nowMs += cpCTimerManager::kTickPeriodMs;
            cpCTimerManager::Get()->Tick();
        }
    }
    // Lets the clock run until the session makes its next connection (a
    // retry waits), at most a minute; the milliseconds it waited.
    static uint64_t AwaitConnection(size_t count)
    {
        // Stops once more than 61000 ms have passed even if no connection came. The return value
        // is 0 when the connection already exists, and otherwise a multiple of the tick period.
        uint64_t waited = 0;
        while (ScriptedConnection::Count() < count && waited <= 61000) {
            Elapse(cpCTimerManager::kTickPeriodMs);
            waited += cpCTimerManager::kTickPeriodMs;
        }
        return waited;
    }
    // Each call makes a fresh session. The file list is kept in the fixture so it lasts as long as
    // the session that Begin hands it to.
    void Start(std::vector<std::unique_ptr<CJobFile>> list, int mode = 1)
    {
        files = std::move(list);
        session = std::make_unique<CPlatformSession>();
        // The listener serves as both listener and context, and Hook checks that the context comes
        // back unchanged.
        session->SetListener(&listener, &listener);
        session->SetMode(mode);
        session->Begin(files);
    }
    void StartOne(const std::string& url = kUrl) { Start(Files(url, "a.bin")); }
    std::vector<std::unique_ptr<CJobFile>> Files(const std::string& url, const std::string& name)
    {
        std::vector<std::unique_ptr<CJobFile>> list;
        list.push_back(File(url, folder, name));
        return list;
    }
    // The newest scripted connection.
    static ScriptedConnection& Last() { return ScriptedConnection::At(ScriptedConnection::Count() - 1); }

    vqSmartPtr lock;
    std::string folder;
    std::vector<std::unique_ptr<CJobFile>> files;
    Listener listener;
    std::unique_ptr<CPlatformSession> session;
};

// One step of a scripted server: what the connection just made answers.
struct Step {
    std::string answer; // empty: the connect is refused
    // When set, the peer closes after answering. Otherwise every step but the last ends with an
    // idle timeout.
    bool closeAfter = false;
};

// One row of the table: the files on disk beforehand, the scripted server's steps, and the
// expected ranges, file, events and bytes present.
struct AnswerCase {
    const char* name;
    std::string onDisk;     // the final file's content before the transfer
    std::string partOnDisk; // a part left by an earlier run
    std::string validator;  // its record's validator ("" for no record)
    std::vector<Step> steps;
    std::vector<std::string> ranges; // the Range of each request
    std::string expectedFile;        // under the final name
    std::vector<std::string> expectedEvents;
    // The bytes the session reports as present once the row has run.
    long long expectedPresent;
};

// A 200 answer whose Content-Length matches the body exactly.
std::string Ok(const std::string& body) { return HttpAnswer("200 OK", {"Content-Length: " + std::to_string(body.size())}, body); }
// A 206 answer with the given Content-Range, and a Content-Length taken from the body.
std::string Partial(const std::string& range, const std::string& body)
{
    return HttpAnswer("206 Partial Content", {"Content-Range: " + range, "Content-Length: " + std::to_string(body.size())}, body);
}

} // namespace

TEST_F(PlatformSession, AnswersDecideWhatIsWrittenWhereAndWhatFollows)
{
    // The failure text names the URL. Rows append ": " and a reason where one is expected.
    const std::string failed = std::string("failed:") + kUrl;
    // A 416 that gives the total as 10, the answer to a request for bytes past the end of a part
    // that is already whole.
    const std::string none = HttpAnswer("416 Range Not Satisfiable", {"Content-Range: bytes */10", "Content-Length: 0"});
    // A 206 starting at byte 0, sent where bytes=4- was asked for.
    const std::string wrongStart = Partial("bytes 0-9/10", kBody);
    const std::string server = HttpAnswer("500 Internal Server Error", {"Content-Length: 0"});
    const std::string v1 = "\"v1\"";
    // Each row's ranges line up with its steps, one per connection. For example, the mid-body drop
    // cuts the last 6 of the 10 body bytes, so 4 are written and the next request asks bytes=4-.
    // The 206 row fails after three connections with 4 bytes still present.
    const AnswerCase cases[] = {
        {"a new file", "", "", "", {{Ok(kBody)}}, {"bytes=0-"}, kBody, {"done:a.bin", "all"}, 10},
        {"a part resumed under its record", "", "0123", v1, {{Partial("bytes 4-9/10", "456789")}}, {"bytes=4-"}, kBody,
         {"done:a.bin", "all"}, 10},
        {"a part without a record starts over", "", "XXXX", "", {{Ok(kBody)}}, {"bytes=0-"}, kBody,
         {"done:a.bin", "all"}, 10},
        {"a final file is replaced, not resumed", "0123", "", "", {{Ok(kBody)}}, {"bytes=0-"}, kBody,
         {"done:a.bin", "all"}, 10},
        {"a server that ignores the range", "", "XXXX", v1, {{Ok(kBody)}}, {"bytes=4-"}, kBody, {"done:a.bin", "all"}, 10},
        {"416 on a whole part", "", kBody, v1, {{none}}, {"bytes=10-"}, kBody, {"done:a.bin", "all"}, 10},
        {"416 of another total", "", "0123", v1,
         {{HttpAnswer("416 Range Not Satisfiable", {"Content-Range: bytes */3", "Content-Length: 0"})}, {Ok(kBody)}},
         {"bytes=4-", "bytes=0-"}, kBody, {"done:a.bin", "all"}, 10},
        {"a drop mid-body then resumption", "", "", "", {{Ok(kBody).substr(0, Ok(kBody).size() - 6), true}, {Partial("bytes 4-9/10", "456789")}},
         {"bytes=0-", "bytes=4-"}, kBody, {"done:a.bin", "all"}, 10},
        {"206 from another offset", "", "0123", v1, {{wrongStart}, {wrongStart}, {wrongStart}},
         {"bytes=4-", "bytes=4-", "bytes=4-"}, "", {failed + ": HTTP 206 Partial Content for another range than the one asked for"}, 4},
        {"404 is not retried", "", "", "", {{HttpAnswer("404 Not Found", {"Content-Length: 0"})}}, {"bytes=0-"}, "", {failed + ": HTTP 404 Not Found"}, 0},
        {"500 is retried", "", "", "", {{server}, {server}, {Ok(kBody)}}, {"bytes=0-", "bytes=0-", "bytes=0-"}, kBody,
         {"done:a.bin", "all"}, 10},
        {"no Content-Length", "", "", "", {{HttpAnswer("200 OK", {}, "01"), true}, {HttpAnswer("200 OK", {}, "01"), true},
         {HttpAnswer("200 OK", {}, "01"), true}}, {"bytes=0-", "bytes=0-", "bytes=0-"}, "", {failed + ": HTTP 200 OK without a Content-Length"}, 0},
        {"refused three times", "", "", "", {{""}, {""}, {""}}, {"bytes=0-", "bytes=0-", "bytes=0-"}, "", {failed + ": connection refused"}, 0},
        {"an idle connection", "", "", "", {{Ok(kBody).substr(0, 20)}, {Ok(kBody)}}, {"bytes=0-", "bytes=0-"}, kBody,
         {"done:a.bin", "all"}, 10},
    };
    // Every row starts from a fresh fixture. TearDown and SetUp reset the folder, connections, log
    // and clock between rows.
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A fresh listener, so one row's events do not leak into the next.
        listener = Listener();
        const std::string path = folder + "a.bin";
        if (!c.onDisk.empty()) WriteFile(path, c.onDisk);
        if (!c.partOnDisk.empty()) WritePart(path, c.partOnDisk, kUrl, 10, c.validator);
        StartOne();
        // Each step first waits for its connection, which a retry pause may delay.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            AwaitConnection(i + 1);
            ASSERT_EQ(ScriptedConnection::Count(), i + 1);
            ScriptedConnection& connection = Last();
            EXPECT_EQ(connection.RequestHeader("Range"), c.ranges.at(i));
            // A part is resumed only on the server's word that it is the same file.
            EXPECT_EQ(connection.RequestHeader("If-Range"), c.ranges.at(i) != "bytes=0-" && !c.validator.empty() ? v1 : "(none)");
            // An empty answer refuses the connect, and nothing more happens on that connection.
            if (c.steps[i].answer.empty()) {
                connection.RefuseConnect();
                continue;
            }
            connection.Answer(c.steps[i].answer);
            // Closing ends a cut answer. An idle timeout moves the session on from an answer that
            // stayed open, and the last step is left to finish on its own.
            if (c.steps[i].closeAfter) connection.PeerClose();
            else if (i + 1 < c.steps.size()) connection.IdleTimeout();
        }
        // One more wait shows that no connection follows the last step.
        AwaitConnection(c.steps.size() + 1);
        EXPECT_EQ(ScriptedConnection::Count(), c.steps.size());
        EXPECT_EQ(listener.events, c.expectedEvents);
        // When a row expects no file, the final name must hold what was there before. For these
        // rows that means no file at all.
        EXPECT_EQ(PathExists(path) ? ReadFile(path) : std::string(), c.expectedFile.empty() ? c.onDisk : c.expectedFile);
        // Done: no part is left behind.
        if (c.expectedEvents.back() == "all") {
            EXPECT_FALSE(PathExists(path + ".part"));
        }
        // A failed row keeps its resumed bytes as present, as in the 206 row's 4.
        EXPECT_EQ(session->GetBytesPresent(), c.expectedPresent);
    }
}

TEST_F(PlatformSession, EachConnectionIsThrottledByTheJobsMode)
{
    // The receive limit expected on the connection for each mode.
    const std::pair<int, int32_t> modes[] = {{0, 393216}, {1, 104857600}, {2, 104857600}};
    for (const auto& [mode, budget] : modes) {
        SCOPED_TRACE(mode);
        // Fresh scripted connections for each mode, so Count and Last see only this mode's
        // session.
        ScriptedConnection::Install();
        Start(Files(kUrl, "a.bin"), mode);
        ASSERT_EQ(ScriptedConnection::Count(), 1u);
        const ScriptedConnection& connection = Last();
        EXPECT_EQ(connection.openAction, 5);
        EXPECT_EQ(connection.action, 6); // receive-only, a budget of its own
        EXPECT_EQ(connection.receiveLimit, budget);
        EXPECT_EQ(connection.eventMask, 5u);
        EXPECT_EQ(connection.connectTimeout, 3);
        EXPECT_EQ(connection.idleLimit, 3);
        EXPECT_EQ(connection.host, "files.test");
        // The request target is the path of the URL, without the host.
        EXPECT_EQ(connection.Target(), "/a.bin");
    }
}

TEST_F(PlatformSession, AlternativesAreTriedInOrderThreeTimesEach)
{
    // One entry holding two alternatives, separated by '|'.
    const std::string entry = std::string(kUrl) + "|http://mirror.test/m/a.bin";
    StartOne(entry);
    // The first alternative is refused three times, and the pause before each retry is waited out.
    for (size_t i = 1; i <= 3; ++i) {
        AwaitConnection(i);
        Last().RefuseConnect();
    }
    // The next alternative is tried at once: its server is not the one refusing.
    ASSERT_EQ(ScriptedConnection::Count(), 4u);
    EXPECT_EQ(Last().host, "mirror.test");
    EXPECT_EQ(Last().Target(), "/m/a.bin");
    EXPECT_TRUE(listener.events.empty()); // no notice while an alternative is left
    Last().Answer(Ok(kBody));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
    EXPECT_EQ(ReadFile(folder + "a.bin"), kBody);

    // Both alternatives refusing: the failure names the last one, after six connections.
    ScriptedConnection::Install();
    listener = Listener();
    std::filesystem::remove(folder + "a.bin");
    StartOne(entry);
    // Six connections, three per alternative. No report arrives until the last one is refused.
    for (size_t i = 1; i <= 6; ++i) {
        AwaitConnection(i);
        EXPECT_TRUE(listener.events.empty());
        Last().RefuseConnect();
    }
    EXPECT_EQ(ScriptedConnection::Count(), 6u);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:http://mirror.test/m/a.bin: connection refused"}));
    // The log line names the last alternative tried.
    EXPECT_NE(ReadLog().find("[MeshpullLib] TryMax Over : http://mirror.test/m/a.bin\r\n"), std::string::npos);
}

TEST_F(PlatformSession, AHostThatDoesNotResolveIsGivenUpWithoutWaitingForEvents)
{
    // Both alternatives name a host that does not resolve. All six attempts are counted right
    // after Start, with no clock movement, so a lookup failure is not followed by a retry pause.
    StartOne("http://nowhere.test/a.bin|http://nowhere.test/b.bin");
    EXPECT_EQ(ScriptedConnection::Count(), 6u);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:http://nowhere.test/b.bin: host nowhere.test not found"}));
}

TEST_F(PlatformSession, RedirectsAreFollowedWithinTheirBound)
{
    StartOne();
    // A relative Location is requested on the same host, and its escapes are sent as written.
    Last().Answer(HttpAnswer("302 Found", {"Location: /moved/a%20b.bin", "Content-Length: 0"}));
    ASSERT_EQ(ScriptedConnection::Count(), 2u);
    EXPECT_EQ(Last().Target(), "/moved/a%20b.bin");
    // The redirect starts the attempts anew: two refusals are not the end.
    Last().RefuseConnect();
    AwaitConnection(3);
    Last().RefuseConnect();
    AwaitConnection(4);
    ASSERT_EQ(ScriptedConnection::Count(), 4u);
    // An absolute Location moves to another host. This 303 carries no Content-Length and is still
    // followed.
    Last().Answer(HttpAnswer("303 See Other", {"Location: http://mirror.test/final.bin"}));
    EXPECT_EQ(Last().host, "mirror.test");
    Last().Answer(Ok(kBody));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
    EXPECT_EQ(ReadFile(folder + "a.bin"), kBody);

    // A redirect loop ends after the bound.
    ScriptedConnection::Install();
    listener = Listener();
    StartOne();
    // Each of the kMaxRedirects + 1 answers is a redirect to the same URL. The last one is over
    // the bound, so no further connection opens and the failure states the bound as 10.
    for (int i = 0; i <= CPlatformSession::kMaxRedirects; ++i) {
        ASSERT_EQ(ScriptedConnection::Count(), size_t(i) + 1);
        Last().Answer(HttpAnswer("302 Found", {"Location: http://files.test/loop"}));
    }
    EXPECT_EQ(ScriptedConnection::Count(), size_t(CPlatformSession::kMaxRedirects) + 1);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:http://files.test/loop: more than 10 redirects"}));
}

TEST_F(PlatformSession, ARedirectWithoutLocationGivesUp)
{
    StartOne();
    // A redirect without Location opens no further connection. The failure names only the URL, and
    // the log names the status instead.
    Last().Answer(HttpAnswer("302 Found", {"Content-Length: 0"}));
    EXPECT_EQ(ScriptedConnection::Count(), 1u);
    EXPECT_EQ(listener.events, (std::vector<std::string>{std::string("failed:") + kUrl}));
    EXPECT_NE(ReadLog().find(std::string("[MeshpullLib] eNWHSC_HTTP_SEEOTHER  : ") + kUrl), std::string::npos);
}

TEST_F(PlatformSession, NamesThatWouldLeaveTheFolderAreRefused)
{
    // Each name is empty, is "." or "..", or contains a separator. Every one is refused before any
    // connection, with "Invalid argument" in the report and code 22 in the log.
    for (const char* name : {"..", ".", "", "sub/a.bin", "../a.bin"}) {
        SCOPED_TRACE(name);
        // Fresh connections and a fresh listener for each name.
        ScriptedConnection::Install();
        listener = Listener();
        Start(Files(kUrl, name));
        EXPECT_EQ(ScriptedConnection::Count(), 0u);
        // A local failure names the path and the reason, not the server.
        EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:" + folder + name + ": Invalid argument"}));
        EXPECT_NE(ReadLog().find("[MeshpullLib] CreateFile Failed(22) : " + folder + name + "\r\n"), std::string::npos);
    }
}

TEST_F(PlatformSession, AFileThatCannotBeOpenedEndsTheTransfer)
{
    std::filesystem::create_directories(folder + "a.bin"); // a directory stands where the file goes
    StartOne();
    EXPECT_EQ(ScriptedConnection::Count(), 0u);
    // Opening fails before connecting. The report and the first log line name the path, and a
    // second log line names the URL.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:" + folder + "a.bin: Is a directory"}));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[MeshpullLib] CreateFile Failed(21) : " + folder + "a.bin\r\n"), std::string::npos);
    EXPECT_NE(log.find(std::string("[MeshpullLib] WriteFileOpen Failed : ") + kUrl + "\r\n"), std::string::npos);
}

TEST_F(PlatformSession, AFullDiskFailsTheFileInsteadOfFinishingIt)
{
    // Every write to /dev/full fails with "no space left on device".
    std::vector<std::unique_ptr<CJobFile>> list;
    list.push_back(File(kUrl, "/dev/", "full"));
    Start(std::move(list));
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    // The whole body arrives but the write fails. Notice 513 carrying the URL comes first, then
    // the failure, and the connection is closed.
    Last().Answer(Ok(kBody));
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{std::string("notice:513:") + kUrl, std::string("failed:") + kUrl}));
    EXPECT_TRUE(Last().closed);
}

TEST_F(PlatformSession, FilesFollowOneAnotherAndTheTransferredOnesAreListed)
{
    // A 300-character URL, so the list entry's URL field cuts it to 255 characters.
    const std::string longUrl = "http://files.test/" + std::string(300, 'x');
    std::vector<std::unique_ptr<CJobFile>> list;
    list.push_back(File("http://files.test/a.bin", folder, "a.bin"));
    // The nested folder does not exist yet. The session writes b.bin into it, as ReadFile below
    // shows, and the file is expected to be 3 bytes.
    list.push_back(File(longUrl, folder + "sub/deeper", "b.bin"));
    list.back()->size = 3;
    list.push_back(File("http://files.test/c.bin", folder, "c.bin"));
    // c.bin is whole already in a part its record vouches for.
    WritePart(folder + "c.bin", kBody, "http://files.test/c.bin", 10, "\"v1\"");
    Start(std::move(list));
    // Once a.bin is answered, the connection for b.bin opens at once.
    Last().Answer(Ok(kBody));
    ASSERT_EQ(ScriptedConnection::Count(), 2u);
    EXPECT_EQ(session->GetCurrentFile()->name, "b.bin");
    Last().Answer(Ok("xyz"));
    ASSERT_EQ(ScriptedConnection::Count(), 3u);
    // The request for c.bin carries its record's validator.
    EXPECT_EQ(Last().RequestHeader("If-Range"), "\"v1\"");
    // A 416 that gives the total as 10 accepts the whole part as the file.
    Last().Answer(HttpAnswer("416 Range Not Satisfiable", {"Content-Range: bytes */10"}));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "done:b.bin", "done:c.bin", "all"}));
    EXPECT_EQ(ReadFile(folder + "c.bin"), kBody);
    EXPECT_EQ(session->GetCurrentFile(), nullptr);
    EXPECT_EQ(ReadFile(folder + "sub/deeper/b.bin"), "xyz");
    // 10 + 3 + 10 makes 23 bytes present, c.bin counting although it received nothing.
    EXPECT_EQ(session->GetBytesPresent(), 23);

    // Each entry takes kAgentEntrySize bytes, and only files that received bytes in this session
    // are listed.
    std::vector<unsigned char> entries;
    ASSERT_EQ(session->ListTransferredFiles(&entries), 2); // c.bin received nothing
    ASSERT_EQ(entries.size(), 2 * kAgentEntrySize);
    const unsigned char* second = entries.data() + kAgentEntrySize;
    EXPECT_STREQ(reinterpret_cast<const char*>(second), "svc");
    // The second entry holds the URL at offset 33, cut to 255 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 33)), longUrl.substr(0, 255));
    int64_t bytes = 0;
    // An 8-byte count at offset 289, which is 3 for b.bin.
    memcpy(&bytes, second + 289, 8);
    EXPECT_EQ(bytes, 3);
    EXPECT_EQ(second[297], 1);
    // A null vector returns the count without filling entries.
    EXPECT_EQ(session->ListTransferredFiles(nullptr), 2);
}

TEST_F(PlatformSession, ARetriedFileIsCountedOnceInTheBytesPresent)
{
    const std::string body(300, 'z');
    std::vector<std::unique_ptr<CJobFile>> list = Files(kUrl, "a.bin");
    list.back()->size = 300;
    Start(std::move(list));
    // 100 of the 300 bytes arrive before the peer closes.
    Last().Answer(HttpAnswer("200 OK", {"Content-Length: 300"}, body.substr(0, 100)));
    EXPECT_EQ(session->GetBytesPresent(), 100);
    Last().PeerClose();
    AwaitConnection(2);
    ASSERT_EQ(ScriptedConnection::Count(), 2u);
    // The reconnect does not count the first 100 bytes twice, and it asks to resume from offset
    // 100.
    EXPECT_EQ(session->GetBytesPresent(), 100);
    EXPECT_EQ(session->GetCurrentFile()->startOffset, 100);
    Last().Answer(Partial("bytes 100-299/300", body.substr(100)));
    EXPECT_EQ(session->GetBytesPresent(), 300);
    EXPECT_EQ(ReadFile(folder + "a.bin"), body);
    std::vector<unsigned char> entries;
    ASSERT_EQ(session->ListTransferredFiles(&entries), 1);
    int64_t bytes = 0;
    memcpy(&bytes, entries.data() + 289, 8);
    // All 300 bytes were received in this session over two connections, so the listed count is
    // 300. Compare the resumed case below, where only 6 are listed.
    EXPECT_EQ(bytes, 300);
}

TEST_F(PlatformSession, TheListenerMayDestroyTheSessionInsideAnyReport)
{
    // The reports after which the hook destroys the session. The notice case writes to /dev/full
    // so that the write fails and notice 513 is raised.
    for (const char* dieAt : {"opened", "progress", "done:a.bin", "notice:513:http://files.test/a.bin"}) {
        SCOPED_TRACE(dieAt);
        ScriptedConnection::Install();
        listener = Listener();
        listener.hook = [&](const std::string& event) {
            if (event == dieAt) session.reset();
        };
        std::vector<std::unique_ptr<CJobFile>> list;
        // The first file goes to /dev/full for the notice case and to a.bin in the folder
        // otherwise. The second file is one a surviving session would go on to.
        list.push_back(File(kUrl, std::string(dieAt).rfind("notice", 0) == 0 ? "/dev/" : folder,
                            std::string(dieAt).rfind("notice", 0) == 0 ? "full" : "a.bin"));
        list.push_back(File("http://files.test/b.bin", folder, "b.bin"));
        files = std::move(list);
        session = std::make_unique<CPlatformSession>();
        session->SetListener(&listener, &listener);
        session->Begin(files);
        // When the session died at "opened", no connection exists, so nothing is answered.
        if (session) Last().Answer(Ok(kBody));
        // The session is null in every case, which shows that the hook ran and destroyed it.
        EXPECT_EQ(session, nullptr);
        // Nothing more is asked of the network once the session is gone.
        const bool beforeConnecting = std::string(dieAt) == "opened";
        // Dying at "opened" happens before any connection. Otherwise exactly one connection exists
        // and it is closed, so b.bin is never requested.
        ASSERT_EQ(ScriptedConnection::Count(), beforeConnecting ? 0u : 1u);
        EXPECT_TRUE(beforeConnecting || Last().closed);
    }
}

namespace {

// One step of a hostile or broken server.
struct FaultStep {
    // By default the peer does not close, no time passes, and nothing comes later.
    FaultStep(std::string answer, bool close = false, uint64_t elapseMs = 0, std::string later = "")
        : answer(std::move(answer)), close(close), elapseMs(elapseMs), later(std::move(later))
    {
    }
    std::string answer; // empty: the connect is refused
    bool close;         // the peer closes after answering
    uint64_t elapseMs;  // then the clock runs this long
    std::string later;  // bytes the peer sends halfway through that time
};

// One row: the disk state beforehand, the size that is known, the server's steps, and whether the
// file must end whole.
struct FaultCase {
    const char* name;
    // The size the session is held to.
    long long knownSize;     // what the size check found
    std::string finalOnDisk; // under the final name before the transfer
    std::string partOnDisk;  // a part of an earlier run, with a record when validator is set
    // The total saved in the record. 0 saves no record at all.
    int64_t recordTotal;
    std::string validator;
    std::vector<FaultStep> steps;
    bool done;                 // otherwise the transfer fails and no file is under the final name
    uint64_t minWaitBeforeLast; // the pause before the last connection, at least
};

} // namespace

// Every fault a server can show the plain path: afterwards the file under its
// final name is the server's, byte for byte, or there is none.
TEST_F(PlatformSession, NoFaultOfTheServerLeavesAWrongFileUnderTheFinalName)
{
    const std::string v1 = "\"v1\"";
    const std::string body = kBody;
    auto ok = [](const std::vector<std::string>& fields, const std::string& b) { return HttpAnswer("200 OK", fields, b); };
    const std::string fail503 = HttpAnswer("503 Busy", {"Retry-After: 5", "Content-Length: 0"});
    // For example, the trickle row sends 1 body byte, then one more byte halfway through a wait
    // longer than kFloorWindowMs. That attempt fails, and the retry asks from byte 2. The cut row
    // sends 7 bytes, and its retry comes at least 1 s later.
    const FaultCase cases[] = {
        {"a same-size final file of another version", 10, "ABCDEFGHIJ", "", 0, "", {{Ok(body)}}, true, 0},
        {"a shorter final file is not spliced", 10, "0123", "", 0, "", {{Ok(body)}}, true, 0},
        {"a part whose record names another total", 10, "", "0123", 12, v1, {{Ok(body)}}, true, 0},
        {"a part whose record names another URL", 10, "", "0123", 10, "", {{Ok(body)}}, true, 0},
        {"the server's file changed (If-Range answered whole)", 10, "", "abcd", 10, v1,
         {{ok({"Content-Length: 10", "ETag: \"v2\""}, body)}}, true, 0},
        {"a non-numeric Content-Length", 10, "", "", 0, "", {{ok({"Content-Length: ten"}, body)}}, false, 0},
        {"a negative Content-Length", 10, "", "", 0, "", {{ok({"Content-Length: -10"}, body)}}, false, 0},
        {"two Content-Lengths that disagree", 10, "", "", 0, "",
         {{ok({"Content-Length: 4", "Content-Length: 10"}, body)}}, false, 0},
        {"a length hint is no length", 10, "", "", 0, "",
         {{ok({"Content-Length-Hint: 4"}, "0123"), true}, {ok({"Content-Length-Hint: 4"}, "0123"), true},
          {ok({"Content-Length-Hint: 4"}, "0123"), true}}, false, 0},
        {"a 206 that covers part of the range is continued", 10, "", "", 0, "",
         {{Partial("bytes 0-3/10", "0123")}, {Partial("bytes 4-9/10", "456789")}}, true, 0},
        {"a 416 whose total is not the part's", 10, "", "0123", 10, v1,
         {{HttpAnswer("416 Range Not Satisfiable", {"Content-Range: bytes */4"})}, {Ok(body)}}, true, 1000},
        {"a 206 of another total restarts the file", 10, "", "0123", 10, v1,
         {{Partial("bytes 4-9/12", "456789")}, {Ok(body)}}, true, 1000},
        {"a 206 with another validator restarts the file", 10, "", "0123", 10, v1,
         {{HttpAnswer("206 Partial Content", {"Content-Range: bytes 4-9/10", "Content-Length: 6", "ETag: \"v2\""}, "456789")},
          {Ok(body)}}, true, 1000},
        {"more bytes than announced are not written", 10, "", "", 0, "", {{ok({"Content-Length: 10"}, body + "EXTRA")}}, true, 0},
        {"503 with Retry-After is honoured", 10, "", "", 0, "", {{fail503}, {Ok(body)}}, true, 5000},
        {"a Retry-After longer than a file may go without data gives up at once", 10, "", "", 0, "",
         {{HttpAnswer("503 Busy", {"Retry-After: 86400", "Content-Length: 0"})}}, false, 0},
        {"a cut connection waits before its retry", 10, "", "", 0, "",
         {{Ok(body).substr(0, Ok(body).size() - 3), true}, {Partial("bytes 7-9/10", "789")}}, true, 1000},
        {"a trickling server is a failed attempt", 10, "", "", 0, "",
         {{Ok(body).substr(0, Ok(body).size() - 9), false, CPlatformSession::kFloorWindowMs + 1000, body.substr(1, 1)},
          {Partial("bytes 2-9/10", body.substr(2))}}, true, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        listener = Listener();
        const std::string path = folder + "a.bin";
        if (!c.finalOnDisk.empty()) WriteFile(path, c.finalOnDisk);
        if (!c.partOnDisk.empty()) {
            WriteFile(path + ".part", c.partOnDisk);
            // The choice of the record's URL depends on the row's name: only a name containing
            // "URL" gets a record for another URL. Renaming that row changes what it tests.
            const std::string url = std::string(c.name).find("URL") != std::string::npos ? "http://files.test/other" : kUrl;
            // A record is saved only when recordTotal is positive. An empty validator saves v1.
            if (c.recordTotal > 0) {
                ASSERT_TRUE((CPartFileRecord{url, c.recordTotal, c.validator.empty() ? v1 : c.validator}.Save(path + ".part")));
            }
        }
        std::vector<std::unique_ptr<CJobFile>> list;
        list.push_back(File(kUrl, folder, "a.bin"));
        list.back()->size = c.knownSize;
        Start(std::move(list));
        uint64_t waited = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            waited = AwaitConnection(i + 1);
            ASSERT_EQ(ScriptedConnection::Count(), i + 1);
            if (c.steps[i].answer.empty()) {
                Last().RefuseConnect();
                continue;
            }
            Last().Answer(c.steps[i].answer);
            if (c.steps[i].close) Last().PeerClose();
            // The wait is split in two halves so that the later bytes arrive halfway through. An
            // elapse of 0 runs no tick.
            Elapse(c.steps[i].elapseMs / 2);
            if (!c.steps[i].later.empty()) Last().Answer(c.steps[i].later);
            Elapse(c.steps[i].elapseMs - c.steps[i].elapseMs / 2);
        }
        // Each iteration overwrites waited, so it holds only the pause before the last connection.
        EXPECT_GE(waited, c.minWaitBeforeLast);
        AwaitConnection(c.steps.size() + 1);
        EXPECT_EQ(ScriptedConnection::Count(), c.steps.size());
        if (c.done) {
            EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
            EXPECT_EQ(ReadFile(path), body);
            // On success neither the part nor the .part.state file beside it is left.
            EXPECT_FALSE(PathExists(path + ".part"));
            EXPECT_FALSE(PathExists(path + ".part.state"));
        } else {
            // The failure names the URL and a cause after it.
            ASSERT_EQ(listener.events.size(), 1u);
            EXPECT_EQ(listener.events[0].rfind(std::string("failed:") + kUrl + ": ", 0), 0u) << listener.events[0];
            // The failure must carry a cause after "failed:", the URL and ": ".
            EXPECT_GT(listener.events[0].size(), std::string("failed:").size() + strlen(kUrl) + 2);
            // A failed row leaves no file under the final name. None of these rows had one before.
            EXPECT_FALSE(PathExists(path));
        }
    }
}

// A retry of the same URL waits 1 s, then 2 s. Tests of whole programs may
// shorten the first wait (ZDR_PLAIN_BACKOFF_MS, 1 to 1000 ms; the doubling
// stays); any other value leaves the product's pauses as they are.
TEST_F(PlatformSession, RetryPausesAreOneThenTwoSecondsUnlessATestShortensThem)
{
    // The variable is unset when the test ends, even if an assertion fails.
    struct Unset {
        ~Unset() { unsetenv("ZDR_PLAIN_BACKOFF_MS"); }
    } unset;
    // Each row pairs a value with its expected first pause. Only whole numbers from 1 to 1000
    // shorten it, and every other value keeps 1000 ms.
    const struct {
        const char* value; // null: not set
        uint64_t firstMs;
    } cases[] = {{nullptr, 1000}, {"300", 300}, {"1", 1}, {"1000", 1000}, {"", 1000},
                 {"0", 1000},     {"1001", 1000}, {"-300", 1000}, {"3e2", 1000}, {"300ms", 1000}};
    // The answer cut by 3 bytes, so 7 of the 10 body bytes arrive.
    const std::string cut = Ok(kBody).substr(0, Ok(kBody).size() - 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        TearDown();
        SetUp();
        listener = Listener();
        // Set or cleared before the session is created.
        if (c.value) setenv("ZDR_PLAIN_BACKOFF_MS", c.value, 1);
        else unsetenv("ZDR_PLAIN_BACKOFF_MS");
        StartOne();
        AwaitConnection(1);
        Last().Answer(cut);
        Last().PeerClose();
        // The pause before the first retry.
        const uint64_t first = AwaitConnection(2);
        ASSERT_EQ(ScriptedConnection::Count(), 2u);
        // The second connection closes without any answer, so the next pause is the doubled one.
        Last().PeerClose();
        const uint64_t second = AwaitConnection(3);
        ASSERT_EQ(ScriptedConnection::Count(), 3u);
        // The clock moves in ticks: a pause ends on the tick that reaches it.
        EXPECT_GE(first, c.firstMs);
        EXPECT_LT(first, c.firstMs + cpCTimerManager::kTickPeriodMs);
        EXPECT_GE(second, 2 * c.firstMs);
        EXPECT_LT(second, 2 * c.firstMs + cpCTimerManager::kTickPeriodMs);
        // The third connection resumes from byte 7 and completes the file.
        Last().Answer(Partial("bytes 7-9/10", "789"));
        EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
        EXPECT_EQ(ReadFile(folder + "a.bin"), kBody);
    }
}

// However many alternatives and attempts a file has, it goes without data
// for kMaxSilenceSeconds at most; a server that asks for a longer pause is
// not waited for.
TEST_F(PlatformSession, AFileGoesWithoutDataForABoundedTimeOnly)
{
    const std::string busy20 = HttpAnswer("503 Busy", {"Retry-After: 20", "Content-Length: 0"});
    const std::string busyDay = HttpAnswer("503 Busy", {"Retry-After: 86400", "Content-Length: 0"});
    // The bound on a file's time without data, in milliseconds.
    const uint64_t bound = CPlatformSession::kMaxSilenceSeconds * 1000ull;
    struct Case {
        const char* name;
        int mirrors;        // alternatives of the entry
        std::string answer; // of every connection; "": accepted, then nothing
        uint64_t maxMs;     // the file is given up within this long
        const char* logged;
    };
    // The first row fails within the bound plus one second, and its log names m3 and gives the
    // bound as 30 s. A day's Retry-After is given up with no time passing, and a 20 s Retry-After
    // fails within 20000 ms.
    const Case cases[] = {
        {"eight mirrors that accept and never answer", 8, "", bound + 1000, "[MeshpullLib] No Data For 30 s : http://files.test/m3/a.bin"},
        {"a Retry-After of a day", 1, busyDay, 0, "reason:ResCode:503 RetryAfter:86400 try:3 url:http://files.test/m1/a.bin"},
        {"a Retry-After of 20 s that would be asked again", 1, busy20, 20000, "[MeshpullLib] No Data For 30 s : http://files.test/m1/a.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        listener = Listener();
        std::string entry;
        // Builds "…/m1/a.bin|…/m2/a.bin|…", one alternative per mirror.
        for (int i = 1; i <= c.mirrors; ++i) entry += (i > 1 ? "|" : "") + std::string("http://files.test/m") + std::to_string(i) + "/a.bin";
        const uint64_t started = testrt::g_nowMs;
        StartOne(entry);
        size_t handled = 0;
        // Runs until a report arrives or five bounds have passed. Each new connection is handled
        // once.
        while (listener.events.empty() && testrt::g_nowMs - started <= 5 * bound) {
            // Without a new connection, one tick passes.
            if (ScriptedConnection::Count() == handled) {
                Elapse(cpCTimerManager::kTickPeriodMs);
                continue;
            }
            ScriptedConnection& connection = Last();
            ++handled;
            // A scripted answer is given at once, so the session alone decides the pauses.
            if (!c.answer.empty()) {
                connection.Answer(c.answer);
                continue;
            }
            // An accepted but silent connection runs its full timeout before the idle timeout
            // fires.
            Elapse(CPlatformSession::kTimeoutSeconds * 1000);
            connection.IdleTimeout();
        }
        ASSERT_EQ(listener.events.size(), 1u);
        EXPECT_EQ(listener.events[0].rfind("failed:", 0), 0u) << listener.events[0];
        // The time from start to failure stays within the row's limit.
        EXPECT_LE(testrt::g_nowMs - started, c.maxMs);
        EXPECT_NE(ReadLog().find(c.logged), std::string::npos) << ReadLog();
        EXPECT_FALSE(PathExists(folder + "a.bin"));
    }
}

// An answer whose length is not the size the job holds (given, or found by
// its size check) is a failed attempt, never the file; when every attempt
// says so the failure names both sizes.
TEST_F(PlatformSession, ALengthThatIsNotTheKnownSizeIsAFailedAttemptNamingBothSizes)
{
    const std::string body = kBody;
    auto ok = [](const std::string& b) { return HttpAnswer("200 OK", {"Content-Length: " + std::to_string(b.size())}, b); };
    // The start of each expected failure. Rows append both sizes.
    const std::string failed = std::string("failed:") + kUrl + ": the server's length ";
    struct Case {
        const char* name;
        long long jobSize;     // the job's own entry
        long long checkedSize; // what its size check found (-1: no check ran)
        std::vector<std::string> answers;
        std::vector<std::string> events;
    };
    // Three wrong answers exhaust the attempts, and the failure names the server's length and then
    // the file's size. The last row shows that one wrong answer followed by a right one still
    // completes.
    const Case cases[] = {
        {"Content-Length 0 for a non-empty file", 10, -1, {ok(""), ok(""), ok("")},
         {failed + "0 is not the file's size 10"}},
        {"a 200 shorter than the file", 10, -1, {ok("0123"), ok("0123"), ok("0123")},
         {failed + "4 is not the file's size 10"}},
        {"a 206 from byte 0 of a larger total", 10, -1,
         {Partial("bytes 0-11/12", "0123456789AB"), Partial("bytes 0-11/12", "0123456789AB"),
          Partial("bytes 0-11/12", "0123456789AB")},
         {failed + "12 is not the file's size 10"}},
        {"the size the check found, for a job without one", -1, 10, {ok("0123"), ok("0123"), ok("0123")},
         {failed + "4 is not the file's size 10"}},
        {"a later answer of the right length completes", 10, -1, {ok(""), ok(body)}, {"done:a.bin", "all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        listener = Listener();
        const std::string path = folder + "a.bin";
        std::vector<std::unique_ptr<CJobFile>> list;
        list.push_back(File(kUrl, folder, "a.bin"));
        list.back()->size = c.jobSize;
        files = std::move(list);
        session = std::make_unique<CPlatformSession>();
        session->SetListener(&listener, &listener);
        // The size found by a check is given before Begin. -1 means no check ran, so the job's own
        // size applies.
        if (c.checkedSize >= 0) session->SetKnownSizes({c.checkedSize});
        session->Begin(files);
        for (size_t i = 0; i < c.answers.size(); ++i) {
            AwaitConnection(i + 1);
            ASSERT_EQ(ScriptedConnection::Count(), i + 1);
            Last().Answer(c.answers[i]);
        }
        AwaitConnection(c.answers.size() + 1);
        EXPECT_EQ(ScriptedConnection::Count(), c.answers.size());
        EXPECT_EQ(listener.events, c.events);
        if (c.events.back() == "all") {
            EXPECT_EQ(ReadFile(path), body);
        } else {
            EXPECT_FALSE(PathExists(path));
            // The log records reason OtherSize on the third try.
            EXPECT_NE(ReadLog().find("Transfer Attempt Failed reason:OtherSize try:3"), std::string::npos);
        }
    }
}

// The engine keeps a file it gave up for a resume; once the plain path has
// the whole file those are stale, while a file that failed here too keeps them.
TEST_F(PlatformSession, TheEnginesFilesBesideAFileGoOnlyOnceTheFileIsWhole)
{
    const std::string path = folder + "a.bin";
    // The engine's part and control files, left beside the target.
    WriteFile(path + ".zdrpart", std::string(10, '\0'));
    WriteFile(path + ".zdrctl", "control");
    StartOne();
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    // A 404 fails the file, and the engine's two files are kept.
    Last().Answer(HttpAnswer("404 Not Found", {"Content-Length: 0"}));
    EXPECT_EQ(listener.events, (std::vector<std::string>{std::string("failed:") + kUrl + ": HTTP 404 Not Found"}));
    EXPECT_TRUE(PathExists(path + ".zdrpart"));
    EXPECT_TRUE(PathExists(path + ".zdrctl"));

    ScriptedConnection::Install();
    listener = Listener();
    // The second run completes the file, and both engine files are removed.
    StartOne();
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    Last().Answer(Ok(kBody));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
    EXPECT_EQ(ReadFile(path), kBody);
    EXPECT_FALSE(PathExists(path + ".zdrpart"));
    EXPECT_FALSE(PathExists(path + ".zdrctl"));
}

TEST_F(PlatformSession, AFileAnotherDownloadHoldsIsRefusedAndLeftAlone)
{
    const std::string path = folder + "a.bin";
    WriteFile(path + ".part", "0123");
    // Another output file holds a lock on the part. The session refuses before connecting and
    // leaves the part's 4 bytes unchanged.
    COutputFile other;
    ASSERT_EQ(other.OpenLocked(path + ".part"), COutputFile::LockResult::kOpened);
    StartOne();
    EXPECT_EQ(ScriptedConnection::Count(), 0u);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"failed:" + path + ".part: in use by another download"}));
    EXPECT_EQ(ReadFile(path + ".part"), "0123");
    EXPECT_FALSE(PathExists(path));
    // Releases the lock so the second run can open the part.
    other.Close();

    // Once the other download let go, the file is ours.
    ScriptedConnection::Install();
    listener = Listener();
    StartOne();
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    EXPECT_EQ(Last().RequestHeader("Range"), "bytes=0-"); // no record: the part starts over
    Last().Answer(Ok(kBody));
    EXPECT_EQ(ReadFile(path), kBody);
}

TEST_F(PlatformSession, LinksAtTheNamesOfOurTemporariesAreNotFollowed)
{
    // Someone who can write into the download folder puts links where the
    // part file and its record go: neither leads our writes elsewhere.
    const std::string path = folder + "a.bin";
    // A file outside the test folder that must keep its content.
    const std::string victim = folder + "../victim";
    WriteFile(victim, "precious");
    // With the part's name as a link, the session fails naming the part, makes no connection and
    // writes nothing through the link.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".part").c_str()), 0);
    StartOne();
    EXPECT_EQ(ScriptedConnection::Count(), 0u);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].rfind("failed:" + path + ".part", 0), 0u) << listener.events[0];
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(PathExists(path));

    std::filesystem::remove(path + ".part");
    // This time the record's name is the link. The transfer runs, and stopping it is where a
    // record would be saved, yet the victim is unchanged.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".part.state").c_str()), 0);
    ScriptedConnection::Install();
    listener = Listener();
    StartOne();
    Last().Answer(HttpAnswer("200 OK", {"Content-Length: 10", "ETag: \"v1\""}, "0123"));
    // Destroying the session stops the transfer mid-file.
    session.reset();
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(PathExists(path));
}

TEST_F(PlatformSession, ResumedBytesArePresentFromTheStartAndAreNotReceived)
{
    const std::string path = folder + "a.bin";
    WritePart(path, "0123", kUrl, 10, "\"v1\"");
    StartOne();
    // Bytes taken from the part count as present and as resumed before any answer arrives.
    EXPECT_EQ(session->GetBytesPresent(), 4);
    EXPECT_EQ(session->GetBytesResumed(), 4);
    Last().Answer(Partial("bytes 4-9/10", "456789"));
    EXPECT_EQ(session->GetBytesPresent(), 10);
    EXPECT_EQ(session->GetBytesResumed(), 4);
    std::vector<unsigned char> entries;
    ASSERT_EQ(session->ListTransferredFiles(&entries), 1);
    int64_t bytes = 0;
    memcpy(&bytes, entries.data() + 289, 8);
    // The listed count is 6, only the received bytes, without the 4 that were resumed.
    EXPECT_EQ(bytes, 6);
}

TEST_F(PlatformSession, AStoppedTransferLeavesAResumablePartAndNoFinalFile)
{
    const std::string path = folder + "a.bin";
    StartOne();
    Last().Answer(HttpAnswer("200 OK", {"Content-Length: 10", "ETag: \"v1\""}, "0123"));
    // Stopping mid-file leaves the 4 bytes in the part and no final file. The record holds the
    // URL, the total of 10 and the ETag as validator.
    session.reset();
    EXPECT_FALSE(PathExists(path));
    EXPECT_EQ(ReadFile(path + ".part"), "0123");
    CPartFileRecord record;
    ASSERT_TRUE(record.Load(path + ".part"));
    EXPECT_EQ(record.url, kUrl);
    EXPECT_EQ(record.total, 10);
    EXPECT_EQ(record.validator, "\"v1\"");

    // Without a validator nothing could be resumed: no part is kept.
    ScriptedConnection::Install();
    std::filesystem::remove(path + ".part");
    // The part and its record are removed before the second run.
    CPartFileRecord::Remove(path + ".part");
    StartOne();
    // Without an ETag, stopping keeps no part at all.
    Last().Answer(HttpAnswer("200 OK", {"Content-Length: 10"}, "0123"));
    session.reset();
    EXPECT_FALSE(PathExists(path));
    EXPECT_FALSE(PathExists(path + ".part"));
}

TEST_F(PlatformSession, PathsAndRedirectTargetsAreSentAsGiven)
{
    // Double slashes and the escaped '/' are sent as given, with no collapsing or unescaping.
    StartOne("http://files.test//dir//a%2Fb.bin");
    ASSERT_EQ(ScriptedConnection::Count(), 1u);
    EXPECT_EQ(Last().Target(), "//dir//a%2Fb.bin");
    // An escaped '/' in a redirect stays one: it is part of a name, no separator.
    Last().Answer(HttpAnswer("301 Moved Permanently", {"Location: /x%2Fy/a%20b.bin", "Content-Length: 0"}));
    ASSERT_EQ(ScriptedConnection::Count(), 2u);
    EXPECT_EQ(Last().Target(), "/x%2Fy/a%20b.bin");
    // A 308 to an absolute URL is followed to the other host, as the 301 and 302 are.
    Last().Answer(HttpAnswer("308 Permanent Redirect", {"Location: http://mirror.test/m/a.bin"}));
    ASSERT_EQ(ScriptedConnection::Count(), 3u);
    EXPECT_EQ(Last().host, "mirror.test");
    Last().Answer(Ok(kBody));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"done:a.bin", "all"}));
}
