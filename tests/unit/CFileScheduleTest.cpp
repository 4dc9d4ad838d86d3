// The engine program's file schedule on a clock the test sets: how a file's
// bytes are laid out in ranges, how many connections it gets,
// which range an idle connection steals from, when a failed piece is tried
// again, and when a file has gone too long without data.

#include "enginebin/CFileSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;
constexpr long kSilence = 30;
// More connections than any file wants: only the file's own limits count.
constexpr int kAnyNumber = 1000;

// Every connection of the file receives bytesPerSecond for `seconds`, within
// its range; a range that is full ends its connection.
void Receive(CFileSchedule* schedule, int64_t bytesPerSecond, double seconds)
{
    for (size_t i = 0; i < schedule->Spans().size(); ++i) {
        CFileSchedule::Span& span = schedule->At(static_cast<int>(i));
        if (!span.busy) continue;
        span.done += std::min<int64_t>(static_cast<int64_t>(bytesPerSecond * seconds), span.Left());
        if (span.Left() == 0) schedule->Release(static_cast<int>(i));
    }
}

} // namespace

TEST(CFileScheduleTest, RangesAreLaidOutByTheSizeAndTheUsersConsent)
{
    struct Case {
        const char* what;
        int64_t size;
        bool highSpeed;
        bool singleStream;
        size_t ranges;
    } cases[] = {
        {"size unknown: one open range", -1, true, false, 1},
        {"below one connection's share", 10 * kMiB, true, false, 1},
        {"one range per 16 MiB", 64 * kMiB, true, false, 4},
        {"a share not whole is rounded down", 100 * kMiB, true, false, 6},
        {"at most sixteen", 1024 * kMiB, true, false, 16},
        {"no consent: one range", 1024 * kMiB, false, false, 1},
        {"a server without ranges: one range", 1024 * kMiB, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSchedule schedule(c.highSpeed, kSilence);
        if (c.singleStream) schedule.SetSingleStream();
        schedule.LayOut(c.size);
        const std::vector<CFileSchedule::Span>& spans = schedule.Spans();
        ASSERT_EQ(spans.size(), c.ranges);
        // The ranges tile the file from byte 0, each within one byte of the others.
        int64_t at = 0;
        for (const CFileSchedule::Span& span : spans) {
            EXPECT_EQ(span.start, at);
            EXPECT_EQ(span.done, 0);
            EXPECT_FALSE(span.busy);
            if (c.size > 0) {
                EXPECT_LE(std::abs((span.end - span.start) - c.size / static_cast<int64_t>(c.ranges)), 1);
            }
            at = span.end;
        }
        EXPECT_EQ(at, c.size > 0 ? c.size : CFileSchedule::kOpenEnd);
    }
}

TEST(CFileScheduleTest, AFileRunsItsShareOfConnectionsFromItsStart)
{
    // Connections at the start and after each of the next seconds, at a
    // server's pace of 1 MiB/s per connection: the share at once, and no more
    // later (a range that is not done keeps its connection).
    struct Case {
        const char* what;
        int64_t size;
        bool highSpeed;
        std::vector<int> active;
    } cases[] = {
        {"one connection per 16 MiB", 64 * kMiB, true, {4, 4, 4}},
        {"a size between the steps", 160 * kMiB, true, {10, 10, 10}},
        {"at most sixteen", 16 * kGiB, true, {16, 16, 16}},
        {"without consent one", 256 * kMiB, false, {1, 1, 1}},
        {"a small file one", 8 * kMiB, true, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSchedule schedule(c.highSpeed, kSilence);
        schedule.LayOut(c.size);
        std::vector<int> active;
        schedule.Start(c.size, kAnyNumber);
        active.push_back(schedule.Active());
        for (size_t second = 1; second < c.active.size(); ++second) {
            Receive(&schedule, 1 * kMiB, 1.0);
            schedule.Start(c.size, kAnyNumber);
            active.push_back(schedule.Active());
        }
        EXPECT_EQ(active, c.active);
    }
}

TEST(CFileScheduleTest, AFileWhoseConnectionsRunSlowIsWidenedOnce)
{
    // Rounds every 0.1 s for 1.5 s: each connection receives at `pace` from
    // `firstByte` on; the file is looked at and started each round, and the
    // most connections it ran at once are counted. A slow
    // pace (a server's cap) widens the file, once; a fast one, or a file too
    // small to gain a connection, keeps its share. The look starts with the
    // first byte, so a slow connect is no slow connection.
    struct Case {
        const char* what;
        int64_t size;
        bool highSpeed;
        int64_t pace;
        double firstByte;
        int atStart;
        int most;
        bool wide;
    } cases[] = {
        {"capped: twice the share", 256 * kMiB, true, 8 * kMiB, 0, 16, 32, true},
        {"capped just below the line", 256 * kMiB, true, 15 * kMiB, 0, 16, 32, true},
        {"fast: the share", 256 * kMiB, true, 64 * kMiB, 0, 16, 16, false},
        {"a late first byte, then fast", 256 * kMiB, true, 64 * kMiB, 0.45, 16, 16, false},
        {"a file of two shares' size", 40 * kMiB, true, 8 * kMiB, 0, 2, 5, true},
        {"too small to gain a connection", 12 * kMiB, true, 1 * kMiB, 0, 1, 1, false},
        {"without consent one", 256 * kMiB, false, 1 * kMiB, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSchedule schedule(c.highSpeed, kSilence);
        schedule.LayOut(c.size);
        schedule.Start(c.size, kAnyNumber);
        EXPECT_EQ(schedule.Active(), c.atStart);
        int widened = 0;
        int most = schedule.Active();
        for (int round = 1; round <= 15; ++round) {
            const double now = 0.1 * round;
            if (now > c.firstByte + 1e-9) Receive(&schedule, c.pace, 0.1);
            widened += schedule.Look(c.size, now) ? 1 : 0;
            schedule.Start(c.size, kAnyNumber);
            most = std::max(most, schedule.Active());
        }
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(schedule.Wide(), c.wide);
        EXPECT_EQ(widened, c.wide ? 1 : 0);
        // However the ranges were split, they still cover the file once.
        int64_t covered = 0;
        for (const CFileSchedule::Span& span : schedule.Spans()) covered += span.end - span.start;
        EXPECT_EQ(covered, c.size);
    }
}

TEST(CFileScheduleTest, AFileRestartedDuringItsLookIsLookedAtAnew)
{
    // A fifth of a second at 64 MiB/s a connection (the look has begun),
    // then the file is laid out anew (a changed file starts over) and runs at
    // 20 MiB/s a connection: the bytes lost with the restart are no slow
    // connection.
    const int64_t size = 256 * kMiB;
    CFileSchedule schedule(true, kSilence);
    schedule.LayOut(size);
    schedule.Start(size, kAnyNumber);
    for (int round = 1; round <= 2; ++round) {
        Receive(&schedule, 64 * kMiB, 0.1);
        EXPECT_FALSE(schedule.Look(size, 0.1 * round));
    }
    schedule.LayOut(size);
    schedule.Start(size, kAnyNumber);
    for (int round = 3; round <= 10; ++round) {
        Receive(&schedule, 20 * kMiB, 0.1);
        EXPECT_FALSE(schedule.Look(size, 0.1 * round)) << round;
    }
    EXPECT_FALSE(schedule.Wide());
}

TEST(CFileScheduleTest, TheConnectionsFreeBoundWhatStarts)
{
    CFileSchedule schedule(true, kSilence);
    schedule.LayOut(256 * kMiB);
    EXPECT_EQ(schedule.Start(256 * kMiB, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(schedule.Start(256 * kMiB, 0), std::vector<int>{});
    EXPECT_EQ(schedule.Start(256 * kMiB, 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(schedule.Start(256 * kMiB, kAnyNumber).size(), 11u);
    EXPECT_EQ(schedule.Active(), 16);
    EXPECT_EQ(schedule.Start(256 * kMiB, kAnyNumber), std::vector<int>{});
}

TEST(CFileScheduleTest, AnIdleConnectionTakesTheBackHalfOfTheSlowestRange)
{
    // 64 MiB in four ranges of 16 MiB, all running; the first completes and
    // its connection looks for work while the others have written `done`.
    struct Case {
        const char* what;
        int64_t done[3]; // of ranges 1 to 3
        int split;       // the range split, -1 none
        int64_t at;      // where the new range starts
    } cases[] = {
        {"the range with most left", {2 * kMiB, 10 * kMiB, 15 * kMiB}, 1, 16 * kMiB + 2 * kMiB + 7 * kMiB},
        {"the slowest need not be the first", {15 * kMiB, 1 * kMiB, 8 * kMiB}, 2, 32 * kMiB + 1 * kMiB + 15 * kMiB / 2},
        {"on a tie the first", {12 * kMiB, 12 * kMiB, 12 * kMiB}, 1, 16 * kMiB + 12 * kMiB + 2 * kMiB},
        {"each half keeps at least the smallest split",
         {16 * kMiB - 2 * CFileSchedule::kMinSplit + 1, 16 * kMiB - CFileSchedule::kMinSplit, 16 * kMiB - 1}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t size = 64 * kMiB;
        CFileSchedule schedule(true, kSilence);
        schedule.LayOut(size);
        ASSERT_EQ(schedule.Start(size, kAnyNumber), (std::vector<int>{0, 1, 2, 3}));
        schedule.At(0).done = 16 * kMiB;
        schedule.Release(0);
        for (int i = 0; i < 3; ++i) schedule.At(i + 1).done = c.done[i];
        const int64_t endBefore = c.split >= 0 ? schedule.At(c.split).end : 0;
        const std::vector<int> started = schedule.Start(size, kAnyNumber);
        if (c.split < 0) {
            EXPECT_TRUE(started.empty());
            EXPECT_EQ(schedule.Active(), 3);
            EXPECT_EQ(schedule.Spans().size(), 4u);
            continue;
        }
        ASSERT_EQ(started, std::vector<int>{4});
        EXPECT_EQ(schedule.Active(), 4);
        const CFileSchedule::Span& taken = schedule.At(4);
        EXPECT_EQ(taken.start, c.at);
        EXPECT_EQ(taken.end, endBefore);
        EXPECT_EQ(taken.done, 0);
        EXPECT_TRUE(taken.busy);
        EXPECT_EQ(schedule.At(c.split).end, c.at);
        // Nothing is lost or written twice: the ranges still cover the file once.
        int64_t covered = 0;
        for (const CFileSchedule::Span& span : schedule.Spans()) covered += span.end - span.start;
        EXPECT_EQ(covered, size);
        EXPECT_FALSE(schedule.Complete());
    }
}

TEST(CFileScheduleTest, NoStealingWithoutConsentOrRanges)
{
    for (bool singleStream : {false, true}) {
        SCOPED_TRACE(singleStream ? "a server without ranges" : "no consent");
        const int64_t size = 256 * kMiB;
        CFileSchedule schedule(singleStream, kSilence);
        if (singleStream) schedule.SingleStream(size);
        else schedule.LayOut(size);
        const std::vector<int> first = schedule.Start(size, kAnyNumber);
        EXPECT_EQ(schedule.Active(), 1);
        EXPECT_EQ(schedule.Start(size, kAnyNumber), std::vector<int>{});
        EXPECT_EQ(schedule.Spans().size(), 1u);
        EXPECT_EQ(first.size(), singleStream ? 0u : 1u); // the single stream runs already
    }
}

TEST(CFileScheduleTest, FailedPiecesAreRetriedAfterABackOffThenTheNextAlternative)
{
    using Verdict = CFileSchedule::Verdict;
    struct Failure {
        bool permanent;
        long retryAfter;
        Verdict verdict;
        double retryIn; // after the failure's time, for a retry
    };
    struct Case {
        const char* what;
        std::vector<Failure> failures; // one a second, from time 1000
        double firstBackoff = CFileSchedule::kFirstBackoff;
    } cases[] = {
        {"doubling from a quarter second, five attempts",
         {{false, -1, Verdict::kRetry, 0.25},
          {false, -1, Verdict::kRetry, 0.5},
          {false, -1, Verdict::kRetry, 1},
          {false, -1, Verdict::kRetry, 2},
          {false, -1, Verdict::kRetry, 4},
          {false, -1, Verdict::kNextAlternative, 0}}},
        {"the server's Retry-After instead", {{false, 10, Verdict::kRetry, 10}, {false, 0, Verdict::kRetry, 0}}},
        {"a Retry-After as long as the silence bound is waited for", {{false, kSilence, Verdict::kRetry, kSilence}}},
        {"a longer one is not", {{false, kSilence + 1, Verdict::kNextAlternative, 0}}},
        {"a permanent failure at once", {{true, -1, Verdict::kNextAlternative, 0}}},
        {"a permanent failure counts no attempt",
         {{false, -1, Verdict::kRetry, 0.25}, {true, -1, Verdict::kNextAlternative, 0}, {false, -1, Verdict::kRetry, 0.5}}},
        {"a test's shorter back-off doubles alike, and the server's Retry-After stays",
         {{false, -1, Verdict::kRetry, 1.0 / 64},
          {false, -1, Verdict::kRetry, 1.0 / 32},
          {false, 10, Verdict::kRetry, 10},
          {false, -1, Verdict::kRetry, 1.0 / 8},
          {false, -1, Verdict::kRetry, 1.0 / 4},
          {false, -1, Verdict::kNextAlternative, 0}},
         1.0 / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSchedule schedule(true, kSilence, c.firstBackoff);
        double now = 1000;
        for (size_t i = 0; i < c.failures.size(); ++i) {
            SCOPED_TRACE("failure " + std::to_string(i + 1));
            const Failure& failure = c.failures[i];
            const double before = schedule.RetryAt();
            EXPECT_EQ(schedule.PieceFailed(failure.permanent, failure.retryAfter, now), failure.verdict);
            if (failure.verdict == Verdict::kRetry) {
                EXPECT_DOUBLE_EQ(schedule.RetryAt(), now + failure.retryIn);
                EXPECT_EQ(schedule.Waiting(now), failure.retryIn > 0);
                EXPECT_FALSE(schedule.Waiting(now + failure.retryIn));
            } else {
                EXPECT_DOUBLE_EQ(schedule.RetryAt(), before);
            }
            now += 1;
        }
    }
}

TEST(CFileScheduleTest, AttemptsStartAnewAfterASuccessAndOnTheNextAlternative)
{
    CFileSchedule schedule(true, kSilence);
    for (int i = 0; i < 4; ++i) schedule.PieceFailed(false, -1, 10);
    EXPECT_DOUBLE_EQ(schedule.RetryAt(), 12);
    schedule.Succeeded();
    EXPECT_EQ(schedule.PieceFailed(false, -1, 20), CFileSchedule::Verdict::kRetry);
    EXPECT_DOUBLE_EQ(schedule.RetryAt(), 20.25);
    schedule.NextAlternative(21);
    EXPECT_EQ(schedule.Attempts(), 0);
    EXPECT_FALSE(schedule.Waiting(21));
    EXPECT_EQ(schedule.PieceFailed(false, -1, 22), CFileSchedule::Verdict::kRetry);
    EXPECT_DOUBLE_EQ(schedule.RetryAt(), 22.25);
}

TEST(CFileScheduleTest, AFileIsSilentAfterItsBoundWithoutData)
{
    // Looks once a second from time 1 to 60; the file's clock starts at 0.
    struct Case {
        const char* what;
        bool connected;  // a connection runs from time 0
        int dataAt;      // a second with bytes, -1 none
        int failAt;      // the connection fails at this second, -1 never
        long retryAfter; // and the piece is due again this much later
        int silentAt;    // the first silent second, -1 none
    } cases[] = {
        {"a running connection without bytes", true, -1, -1, -1, 30},
        {"bytes start the clock again", true, 20, -1, -1, 50},
        {"a file queued behind others waits for nobody", false, -1, -1, -1, -1},
        {"the wait for a retry counts", true, -1, 20, 15, 30},
        {"a retry due with no connection running waits for nobody", true, -1, 10, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileSchedule schedule(true, kSilence);
        schedule.LayOut(64 * kMiB);
        schedule.Heard(0);
        if (c.connected) {
            ASSERT_EQ(schedule.Start(64 * kMiB, 1), std::vector<int>{0});
        }
        int silentAt = -1;
        for (int second = 1; second <= 60 && silentAt < 0; ++second) {
            if (second == c.failAt) {
                schedule.Release(0);
                ASSERT_EQ(schedule.PieceFailed(false, c.retryAfter, second), CFileSchedule::Verdict::kRetry);
            }
            if (schedule.Silent(second, second == c.dataAt)) silentAt = second;
        }
        EXPECT_EQ(silentAt, c.silentAt);
    }
}
