// The agent server as a real process on 127.0.0.1, driven over real sockets.

#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AgentServerProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Frame(uint16_t type, uint16_t subtype, const Bytes& payload)
{
    size_t total = (payload.size() + 14 + 7) / 8 * 8;
    Bytes frame(total, 0);
    frame[0] = type & 0xFF;
    frame[1] = type >> 8;
    frame[2] = subtype & 0xFF;
    frame[3] = subtype >> 8;
    uint32_t length = static_cast<uint32_t>(total - 14);
    memcpy(&frame[10], &length, 4);
    // An empty payload has no data pointer to copy from.
    if (!payload.empty()) memcpy(&frame[14], payload.data(), payload.size());
    return frame;
}

Bytes Report(const std::vector<std::tuple<std::string, std::string, int64_t>>& entries)
{
    Bytes payload(4 + 298 * entries.size(), 0);
    int32_t count = static_cast<int32_t>(entries.size());
    memcpy(payload.data(), &count, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char* entry = &payload[4 + 298 * i];
        const auto& [id, url, bytes] = entries[i];
        memcpy(entry, id.data(), std::min<size_t>(id.size(), 32));
        memcpy(entry + 33, url.data(), std::min<size_t>(url.size(), 255));
        memcpy(entry + 289, &bytes, 8);
        entry[297] = 1;
    }
    return Frame(768, 154, payload);
}

class AgentServer : public testing::Test {
protected:
    void SetUp() override
    {
        // One home serves every test of the process: each starts its own record.
        const std::string output = std::string(getenv("HOME")) + "/agent.jsonl";
        unlink(output.c_str());
        ASSERT_TRUE(server.Start(output));
    }
    void TearDown() override { EXPECT_TRUE(server.Stop()); }
    int Connect()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    static void SendBytes(int fd, const Bytes& bytes)
    {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads exactly n bytes, or fewer when the peer closes; waits at most 20 s.
    static Bytes Receive(int fd, size_t n)
    {
        Bytes got;
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            unsigned char buffer[256];
            ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0) break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
    std::string Output() const { return server.Output(); }

    AgentServerProcess server;
};

const Bytes kReply = {0x00, 0x03, 0x83, 0x00, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0};

} // namespace

TEST_F(AgentServer, RecordsEveryEntryAndRepliesOncePerReport)
{
    int fd = Connect();
    Bytes report = Report({{"svc-1", "http://h/a.bin|http://m/a.bin", 1048576},
                           {"svc-1", "http://h/\"q\".bin", 5},
                           {"svc-1", "http://h/c.bin", 0}});
    ASSERT_EQ(report.size(), 912u); // 898-byte payload, padded frame
    Bytes empty = Report({});
    ASSERT_EQ(empty.size(), 24u);
    Bytes both = report;
    both.insert(both.end(), empty.begin(), empty.end());
    SendBytes(fd, both); // two reports in one segment: two replies
    Bytes replies = Receive(fd, 32);
    Bytes expected = kReply;
    expected.insert(expected.end(), kReply.begin(), kReply.end());
    EXPECT_EQ(replies, expected);
    close(fd);
    EXPECT_EQ(Output(), "{\"serviceId\":\"svc-1\",\"url\":\"http://h/a.bin|http://m/a.bin\",\"bytes\":1048576}\n"
                        "{\"serviceId\":\"svc-1\",\"url\":\"http://h/\\\"q\\\".bin\",\"bytes\":5}\n"
                        "{\"serviceId\":\"svc-1\",\"url\":\"http://h/c.bin\",\"bytes\":0}\n");
}

TEST_F(AgentServer, ReportSplitIntoSingleBytesIsReassembled)
{
    int fd = Connect();
    Bytes report = Report({{"id", "http://h/x", 42}});
    for (unsigned char byte : report) SendBytes(fd, Bytes{byte});
    EXPECT_EQ(Receive(fd, 16), kReply);
    close(fd);
    EXPECT_EQ(Output(), "{\"serviceId\":\"id\",\"url\":\"http://h/x\",\"bytes\":42}\n");
}

TEST_F(AgentServer, MalformedFramesCloseOnlyThatConnection)
{
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"other subtype", Frame(768, 131, Bytes{1})},
        {"other type", Frame(256, 154, Bytes(4, 0))},
        {"count beyond payload", Frame(768, 154, Bytes{2, 0, 0, 0})},
        {"negative count", Frame(768, 154, Bytes{0xFF, 0xFF, 0xFF, 0xFF})},
        {"payload too short", Frame(768, 154, Bytes{})},
        {"absurd length", Bytes{0x00, 0x03, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        int fd = Connect();
        SendBytes(fd, c.frame);
        EXPECT_TRUE(Receive(fd, 1).empty()) << c.name; // closed without a reply
        close(fd);
    }
    int fd = Connect();
    SendBytes(fd, Report({{"ok", "http://h/ok", 1}}));
    EXPECT_EQ(Receive(fd, 16), kReply);
    close(fd);
    EXPECT_EQ(Output(), "{\"serviceId\":\"ok\",\"url\":\"http://h/ok\",\"bytes\":1}\n");
}

TEST_F(AgentServer, AReportFollowedByAMalformedFrameInOneReadIsStillAnswered)
{
    // Found by fuzzing: the reply to a recorded report was dropped when a
    // malformed frame arrived in the same read, but sent when it came alone.
    int fd = Connect();
    Bytes both = Report({{"svc", "http://h/a.bin", 7}});
    const Bytes malformed = Frame(256, 154, Bytes(4, 0));
    both.insert(both.end(), malformed.begin(), malformed.end());
    SendBytes(fd, both);
    EXPECT_EQ(Receive(fd, 16), kReply);
    EXPECT_TRUE(Receive(fd, 1).empty()); // then closed
    close(fd);
    EXPECT_EQ(Output(), "{\"serviceId\":\"svc\",\"url\":\"http://h/a.bin\",\"bytes\":7}\n");
}

namespace {

// The server's resident memory in kB, from /proc.
long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// Waits, up to 10 s, until the server has taken in every byte sent to it on
// at least `connections` open connections: the kernel holds no unread byte
// on any socket of its port (/proc/net/tcp, receive queue of the
// established ones).
bool ReadByServer(uint16_t port, size_t connections)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        size_t open = 0;
        bool unread = false;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (state != "01" || strtoul(local.substr(local.find(':') + 1).c_str(), nullptr, 16) != port) continue;
            ++open;
            if (strtoul(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16) != 0) unread = true;
        }
        if (open >= connections && !unread) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// True when the peer has closed (reads end) within ms.
bool ClosedWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class BoundedAgentServer : public AgentServer {
protected:
    void SetUp() override {}
    void Start(const std::vector<std::string>& extra)
    {
        const std::string output = std::string(getenv("HOME")) + "/agent-bounded.jsonl";
        unlink(output.c_str());
        ASSERT_TRUE(server.Start(output, extra));
    }
};

} // namespace

TEST_F(BoundedAgentServer, AnIdleClientIsClosed)
{
    Start({"--idle-timeout", "1"});
    const int fd = Connect();
    EXPECT_TRUE(ClosedWithin(fd, 5000));
    close(fd);
}

TEST_F(BoundedAgentServer, ClientsBeyondTheCapWaitAndDoNotSpin)
{
    Start({"--max-clients", "2"});
    const int first = Connect();
    const int second = Connect();
    const int third = Connect(); // accepted by the kernel, not yet by the server
    SendBytes(third, Report({{"third", "http://h/3", 3}}));
    pollfd waiting{third, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 1500), 0) << "no reply while two clients are held";
    close(first);
    EXPECT_EQ(Receive(third, 16), kReply);
    close(second);
    close(third);
}

TEST_F(BoundedAgentServer, FramesPastTheBoundAndPilesOfPartialFramesAreRefused)
{
    Start({});
    // A header announcing 2 MiB: refused at once, before any of it arrives.
    int fd = Connect();
    Bytes header = {0x00, 0x03, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00};
    SendBytes(fd, header);
    EXPECT_TRUE(ClosedWithin(fd, 5000));
    close(fd);
    // Twenty clients each holding most of a 1 MiB frame do not grow the server
    // past what the frames hold.
    const long before = ResidentKb(server.Pid());
    std::vector<int> clients;
    Bytes partial = Frame(768, 154, Bytes(1024 * 1024 - 16, 0));
    partial.resize(partial.size() - 100);
    for (int i = 0; i < 20; ++i) {
        clients.push_back(Connect());
        SendBytes(clients.back(), partial);
    }
    ASSERT_TRUE(ReadByServer(server.Port(), clients.size()));
    const long after = ResidentKb(server.Pid());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator pads every block and keeps freed ones in
    // quarantine: its resident size is not the server's own use.
    constexpr long kGrowthBoundKb = 128 * 1024;
#else
    constexpr long kGrowthBoundKb = 64 * 1024;
#endif
    EXPECT_LT(after - before, kGrowthBoundKb) << before << " kB, then " << after << " kB";
    for (int client : clients) close(client);
}

TEST_F(BoundedAgentServer, AClientThatNeverReadsDoesNotHoldUpTheOthers)
{
    Start({});
    const int greedy = Connect();
    int small = 4096;
    setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const Bytes report = Report({{"g", "http://h/g", 1}});
    Bytes many;
    for (int i = 0; i < 20000; ++i) many.insert(many.end(), report.begin(), report.end());
    // Sent without reading a single reply; the server stops reading from it.
    std::thread flood([&] {
        size_t sent = 0;
        while (sent < many.size()) {
            const ssize_t n = send(greedy, many.data() + sent, many.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (errno == EAGAIN) break;
            else break;
        }
    });
    flood.join();
    const int other = Connect();
    SendBytes(other, Report({{"other", "http://h/o", 2}}));
    EXPECT_EQ(Receive(other, 16), kReply);
    close(other);
    close(greedy);
}

TEST_F(BoundedAgentServer, EveryLineIsValidJsonWhateverTheBytes)
{
    Start({});
    const int fd = Connect();
    SendBytes(fd, Report({{"id", std::string("http://h/\xff\xfe-\xe6\x96\x87-\x1b[31m-\xc0\xaf-\xed\xa0\x80"), 7}}));
    EXPECT_EQ(Receive(fd, 16), kReply);
    close(fd);
    // Valid UTF-8 (文) stays; everything else is an escape.
    EXPECT_EQ(Output(), "{\"serviceId\":\"id\",\"url\":\"http://h/\\u00ff\\u00fe-\xe6\x96\x87-\\u001b[31m-"
                        "\\u00c0\\u00af-\\u00ed\\u00a0\\u0080\",\"bytes\":7}\n");
}

namespace {

// CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = atol(field.c_str());
        if (i == 15) stime = atol(field.c_str());
    }
    return utime + stime;
}

} // namespace

TEST_F(BoundedAgentServer, OutOfDescriptorsItPausesInsteadOfSpinning)
{
    Start({});
    // Leave the server a handful of descriptors: accepting soon fails.
    const rlimit few{12, 12};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    // More clients than it has descriptors for, but no more than its listen
    // backlog (16) can still take: a further connect would wait for the
    // kernel's SYN retries instead of completing.
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(Connect());
    const long before = CpuTicks(server.Pid());
    // A window to measure in: nothing is awaited, the server is to stay idle.
    sleep(2);
    const long used = CpuTicks(server.Pid()) - before;
    // Spinning on accept would take about two seconds of CPU here.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << used << " ticks";
    for (int client : clients) close(client);
    const int fd = Connect();
    SendBytes(fd, Report({{"after", "http://h/after", 1}}));
    EXPECT_EQ(Receive(fd, 16), kReply);
    close(fd);
}
