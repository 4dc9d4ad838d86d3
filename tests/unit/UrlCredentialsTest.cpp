// A URL's user information: split off for the request, sent as Basic
// authorization, and left out of every text that shows a URL.

#include "netlib/http/UrlCredentials.h"

#include <gtest/gtest.h>

#include <string>

TEST(UrlCredentials, SplitsTheUserInformationOffTheAuthorityOnly)
{
    const struct {
        const char* url;
        const char* located;
        const char* credentials;
    } cases[] = {
        {"http://user:pw@host/a", "http://host/a", "user:pw"},
        {"https://user:pw@host:8443/a?b=c@d", "https://host:8443/a?b=c@d", "user:pw"},
        {"http://user@host", "http://host", "user"},
        {"http://a@b:c%40d@host/", "http://host/", "a@b:c%40d"},
        {"http://:pw@host/", "http://host/", ":pw"},
        {"http://host/path@x/y", "http://host/path@x/y", ""},
        {"http://host/?q=a@b", "http://host/?q=a@b", ""},
        {"http://host", "http://host", ""},
        {"no scheme@host", "no scheme@host", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string credentials = "stale";
        EXPECT_EQ(SplitUrlCredentials(c.url, &credentials), c.located);
        EXPECT_EQ(credentials, c.credentials);
    }
}

TEST(UrlCredentials, BasicAuthorizationDecodesTheEscapesAndPads)
{
    EXPECT_EQ(BasicAuthorization("Aladdin:open%20sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(BasicAuthorization("zdr:p%40ss%2Fw"), "Basic emRyOnBAc3Mvdw==");
    EXPECT_EQ(BasicAuthorization("user"), "Basic dXNlcjo=");
    EXPECT_EQ(BasicAuthorization("a:"), "Basic YTo=");
    EXPECT_EQ(BasicAuthorization("ab:"), "Basic YWI6");
    // A '%' not followed by two hex digits stays as it is.
    EXPECT_EQ(BasicAuthorization("a%:"), BasicAuthorization("a%25:"));
}

TEST(UrlCredentials, HiddenInEveryUrlOfAText)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Transfer Attempt Failed reason:Closed try:1 url:http://zdr:s3cret@127.0.0.1:8080/a.bin",
         "Transfer Attempt Failed reason:Closed try:1 url:http://127.0.0.1:8080/a.bin"},
        {"http://u:p@a/x|https://v:q@b/y", "http://a/x|https://b/y"},
        {"(http://u:p@host) and http://plain/x@y", "(http://host) and http://plain/x@y"},
        {"nothing to hide: user@example", "nothing to hide: user@example"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HideUrlCredentials(c.text), c.shown) << c.text;
}
