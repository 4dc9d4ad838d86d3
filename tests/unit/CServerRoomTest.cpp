// The engine's count of connections per server: which URLs share a server,
// and how a server that refuses the connections over its limit (503, 429)
// while it serves the others is given only what it serves, whatever order
// its answers come in.

#include "enginebin/CServerRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kAnyNumber = 1000;
// Within kTrialSeconds of every refusal, unless a test moves on.
constexpr double kNow = 100.0;

} // namespace

TEST(CServerRoomTest, UrlsOfOneServerShareAnOrigin)
{
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"http://example.com/a.bin", "http://example.com:80"},
        {"HTTP://Example.COM:80/a.bin", "http://example.com:80"},
        {"http://example.com:/a.bin", "http://example.com:80"},
        {"https://example.com/a.bin", "https://example.com:443"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"http://127.0.0.1:18490/bench/f.bin?x=1#y", "http://127.0.0.1:18490"},
        {"http://user:pass@example.com/a.bin", "http://example.com:80"},
        {"http://[::1]/a.bin", "http://[::1]:80"},
        {"http://[::1]:8080/a.bin", "http://[::1]:8080"},
        {"ftp://example.com/a.bin", ""},
        {"example.com/a.bin", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CServerRoom::OriginOf(c.url), c.origin) << c.url;
}

TEST(CServerRoomTest, AServerNeverRefusingIsGivenWhatIsWanted)
{
    CServerRoom room;
    const std::string server = "http://a:80";
    for (int i = 0; i < 40; ++i) room.Opened(server);
    EXPECT_EQ(room.Room(server, 16, kNow), 16);
    EXPECT_EQ(room.Limit(server), -1);
    // A refusal of its only connection is no limit on connections.
    CServerRoom lone;
    lone.Opened(server);
    EXPECT_FALSE(lone.Refused(server, kNow));
    lone.Closed(server, false);
    EXPECT_EQ(lone.Room(server, 16, kNow), 16);
    EXPECT_EQ(lone.Limit(server), -1);
}

// Sixteen connections to a server that serves four: its answers come in any
// order, the refusals before, between or after the successes; the server
// ends up with a limit of four and no room while four run.
TEST(CServerRoomTest, AServerThatServesFourOfSixteenIsGivenFour)
{
    // 'a': a connection answered with a success, 'r': one refused.
    const std::vector<std::string> orders = {
        "aaaarrrrrrrrrrrr",
        "rrrrrrrrrrrraaaa",
        "rarararrrarrrrrr",
        "rrrrrraaaarrrrrr",
    };
    const std::string server = "http://limited:80";
    const std::string other = "http://other:80";
    for (const std::string& order : orders) {
        SCOPED_TRACE(order);
        CServerRoom room;
        for (int i = 0; i < 16; ++i) room.Opened(server);
        room.Opened(other);
        int answered = 0;
        for (char c : order) {
            if (c == 'a') {
                room.Answered(server);
                ++answered;
                continue;
            }
            // Every refusal comes while others are open: none is a failure.
            EXPECT_TRUE(room.Refused(server, kNow));
            room.Closed(server, false);
        }
        EXPECT_EQ(answered, 4);
        EXPECT_EQ(room.Limit(server), 4);
        EXPECT_EQ(room.Open(server), 4);
        EXPECT_EQ(room.Room(server, kAnyNumber, kNow), 0);
        // Each that ends makes room for one more, never more.
        room.Closed(server, true);
        EXPECT_EQ(room.Room(server, kAnyNumber, kNow), 1);
        room.Opened(server);
        room.Answered(server);
        EXPECT_EQ(room.Room(server, kAnyNumber, kNow), 0);
        // Another server is not held to it.
        EXPECT_EQ(room.Room(other, 7, kNow), 7);
    }
}

TEST(CServerRoomTest, ALimitFallsWithWhatTheServerServesAndEndsInARealFailure)
{
    const std::string server = "http://busy:80";
    CServerRoom room;
    for (int i = 0; i < 4; ++i) room.Opened(server);
    for (int i = 0; i < 4; ++i) room.Answered(server);
    room.Opened(server);
    EXPECT_TRUE(room.Refused(server, kNow));
    room.Closed(server, false);
    EXPECT_EQ(room.Limit(server), 4);
    // Two end; the server refuses a third while it serves the other two
    // (another client behind the same address took the rest).
    room.Closed(server, true);
    room.Closed(server, true);
    room.Opened(server);
    EXPECT_TRUE(room.Refused(server, kNow));
    room.Closed(server, false);
    EXPECT_EQ(room.Limit(server), 2);
    EXPECT_EQ(room.Room(server, kAnyNumber, kNow), 0);
    // It refuses while it serves none: the limit is one, and a refusal of
    // that one is a failure like any.
    room.Closed(server, true);
    room.Closed(server, true);
    room.Opened(server);
    room.Opened(server);
    EXPECT_TRUE(room.Refused(server, kNow));
    room.Closed(server, false);
    EXPECT_EQ(room.Limit(server), 1);
    EXPECT_FALSE(room.Refused(server, kNow));
    room.Closed(server, false);
    EXPECT_EQ(room.Room(server, kAnyNumber, kNow), 1);
}

TEST(CServerRoomTest, OnlyBusyAnswersAreRefusals)
{
    for (long status : {503L, 429L}) EXPECT_TRUE(CServerRoom::IsRefusal(status)) << status;
    for (long status : {200L, 206L, 404L, 416L, 500L, 502L, 504L}) EXPECT_FALSE(CServerRoom::IsRefusal(status)) << status;
}

TEST(CServerRoomTest, AServerIsOfferedOneMoreOnceItHasRefusedNoneForAWhile)
{
    const std::string server = "http://recovering:80";
    CServerRoom room;
    for (int i = 0; i < 3; ++i) room.Opened(server);
    room.Answered(server);
    EXPECT_TRUE(room.Refused(server, kNow));
    room.Closed(server, false);
    EXPECT_TRUE(room.Refused(server, kNow));
    room.Closed(server, false);
    ASSERT_EQ(room.Limit(server), 1);
    EXPECT_EQ(room.Room(server, kAnyNumber, kNow + CServerRoom::kTrialSeconds - 0.01), 0);
    // The trial: one over the limit; served, it raises the limit, and the
    // next trial follows at once.
    const double later = kNow + CServerRoom::kTrialSeconds;
    EXPECT_EQ(room.Room(server, kAnyNumber, later), 1);
    room.Opened(server);
    room.Answered(server);
    EXPECT_EQ(room.Limit(server), 2);
    EXPECT_EQ(room.Room(server, kAnyNumber, later), 1);
    // Refused again: back to what it serves, and no trial for a while.
    room.Opened(server);
    EXPECT_TRUE(room.Refused(server, later + 1));
    room.Closed(server, false);
    EXPECT_EQ(room.Limit(server), 2);
    EXPECT_EQ(room.Room(server, kAnyNumber, later + 2), 0);
    EXPECT_EQ(room.Room(server, kAnyNumber, later + 1 + CServerRoom::kTrialSeconds), 1);
}
