// The HTTP rules the plain downloader and the engine program share:
// Content-Length, Content-Range and Retry-After values, the If-Range
// validator, local file names and URL alternatives.

#include "netlib/http/HttpTransferRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>

TEST(HttpTransferRules, ContentRangeValues)
{
    struct Case {
        const char* value;
        bool ok;
        int64_t first, last, total;
    };
    const Case cases[] = {
        {"bytes 4-9/10", true, 4, 9, 10},
        {"bytes 0-0/*", true, 0, 0, -1},
        {"bytes */10", true, -1, -1, 10},
        {"BYTES 1-2/3", true, 1, 2, 3},
        {"bytes 4-9/9", false, 0, 0, 0},
        {"bytes 9-4/10", false, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0},
        {"bytes 4-/10", false, 0, 0, 0},
        {"items 1-2/3", false, 0, 0, 0},
        {"bytes -1-2/3", false, 0, 0, 0},
        {"bytes 1-2/99999999999999999999", false, 0, 0, 0},
        {"bytes 0-9/9223372036854775807", true, 0, 9, INT64_MAX},
        {"bytes 0-9/9223372036854775808", false, 0, 0, 0},
        {" bytes  4-9/10 ", true, 4, 9, 10},
        {"bytes 4-9/10 junk", false, 0, 0, 0},
        {"bytes 4 - 9/10", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t first = 0, last = 0, total = 0;
        EXPECT_EQ(ParseContentRange(c.value, &first, &last, &total), c.ok) << c.value;
        if (!c.ok) continue;
        EXPECT_EQ(first, c.first) << c.value;
        EXPECT_EQ(last, c.last) << c.value;
        EXPECT_EQ(total, c.total) << c.value;
    }
    EXPECT_FALSE(ParseContentRange(nullptr, nullptr, nullptr, nullptr));
}

TEST(HttpTransferRules, OnlyNamesThatStayInTheirFolderAreSafe)
{
    for (const char* name : {"a.bin", "ZDRSetup.exe", "..a", "a..", "with space", "x\\y"})
        EXPECT_TRUE(IsSafeFileName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "/abs", "../up", "a\nb", "a\x7F"})
        EXPECT_FALSE(IsSafeFileName(name)) << name;
}

TEST(HttpTransferRules, AnEntrysFileIsNamedAfterItsPathNeverItsHost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a.bin", "a.bin"},
        {"http://h/dir/a.bin?x=1", "a.bin?x=1"},
        {"http://h/dir/", ""},
        {"http://h:8080", ""},
        {"https://user:pw@h", ""},
        {"http://h/a.bin|http://m", ""},
        {"no slash", ""},
    };
    for (const auto& [entry, name] : cases) EXPECT_EQ(EntryFileName(entry), name) << entry;
}

TEST(HttpTransferRules, AlternativesAreTheNonEmptyPartsOfAnEntry)
{
    EXPECT_EQ(SplitAlternatives("http://a/x| http://b/x |"), (std::vector<std::string>{"http://a/x", "http://b/x"}));
    EXPECT_EQ(SplitAlternatives("http://a/x"), (std::vector<std::string>{"http://a/x"}));
    EXPECT_TRUE(SplitAlternatives("| |").empty());
    EXPECT_TRUE(SplitAlternatives("").empty());
    EXPECT_EQ(SplitAlternatives("\thttp://a/x\t||http://b/x"), (std::vector<std::string>{"http://a/x", "http://b/x"}));
    EXPECT_EQ(JoinAlternatives(SplitAlternatives(" http://a/x | | http://b/x")), "http://a/x|http://b/x");
}

TEST(HttpTransferRules, ContentLengthIsDigitsOnlyWithinInt64)
{
    struct Case {
        const char* value;
        bool ok;
        int64_t length;
    } cases[] = {
        {"0", true, 0},
        {"1048576", true, 1048576},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"10, 10", false, 0},
        {"1e3", false, 0},
        {"12 ", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        int64_t length = -7;
        EXPECT_EQ(ParseContentLength(c.value, &length), c.ok) << c.value;
        EXPECT_EQ(length, c.ok ? c.length : -7) << c.value;
    }
}

TEST(HttpTransferRules, RetryAfterIsReadInSecondsOnly)
{
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"120", 120},
        {"999999999", 999999999},
        // Longer than anyone waits: still a pause, the longest, never "none".
        {"9999999999", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"", -1},
        {"-5", -1},
        {"120abc", -1},
        {"1.5", -1},
        {"Wed, 21 Oct 2026 07:28:00 GMT", -1},
    };
    for (const auto& [value, seconds] : cases) EXPECT_EQ(ParseRetryAfter(value), seconds) << value;
}

TEST(HttpTransferRules, IfRangeCarriesAStrongETagElseTheDate)
{
    const char* const date = "Wed, 21 Oct 2026 07:28:00 GMT";
    EXPECT_EQ(IfRangeValidator("\"abc\"", date), "\"abc\"");
    EXPECT_EQ(IfRangeValidator("W/\"abc\"", date), date);
    EXPECT_EQ(IfRangeValidator("", date), date);
    EXPECT_EQ(IfRangeValidator("W/\"abc\"", ""), "");
    EXPECT_EQ(IfRangeValidator("", ""), "");
}

TEST(HttpTransferRules, OnlyHttpAndHttpsAreFetched)
{
    for (const char* url : {"http://h/a", "https://h/a", "HTTP://h/a", "HtTpS://h"}) EXPECT_TRUE(IsHttpUrl(url)) << url;
    for (const char* url : {"", "ftp://h/a", "http:/h/a", "httpx://h", " http://h/a", "file:///etc/passwd", "http"})
        EXPECT_FALSE(IsHttpUrl(url)) << url;
}
