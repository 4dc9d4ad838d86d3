// Which proxy the environment names for a request, as curl reads it.

#include "netlib/http/ProxyRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* what;
    ProxyEnvironment environment;
    bool secure;
    const char* host;
    uint16_t port;
    const char* proxy; // Name() of the choice, or "" for a direct connection
};

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

class ProxyEnvironmentFromProcess : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kVariables) unsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : kVariables) unsetenv(name);
    }
};

} // namespace

TEST(ProxyRules, TheSchemeChoosesTheVariableAndNoProxyTheExceptions)
{
    const ProxyEnvironment both{"http://plain.proxy:3128", "http://tls.proxy:8443", ""};
    const Case cases[] = {
        {"http uses http_proxy", both, false, "files.example", 80, "plain.proxy:3128"},
        {"https uses https_proxy", both, true, "files.example", 443, "tls.proxy:8443"},
        {"https without https_proxy is direct", {"http://plain.proxy:3128", "", ""}, true, "files.example", 443, ""},
        {"http without http_proxy is direct", {"", "http://tls.proxy:8443", ""}, false, "files.example", 80, ""},
        {"no scheme is http, no port 1080", {"plain.proxy", "", ""}, false, "a.example", 80, "plain.proxy:1080"},
        {"a trailing slash is no path", {"http://plain.proxy:3128/", "", ""}, false, "a.example", 80, "plain.proxy:3128"},
        {"an IPv6 proxy", {"http://[::1]:3128", "", ""}, false, "a.example", 80, "[::1]:3128"},
        {"another scheme is no proxy of ours", {"socks5://plain.proxy:1080", "", ""}, false, "a.example", 80, ""},
        {"a bad port is no proxy", {"http://plain.proxy:99999", "", ""}, false, "a.example", 80, ""},
        {"* bypasses everything", {both.httpProxy, both.httpsProxy, "*"}, true, "files.example", 443, ""},
        {"a name bypasses itself", {both.httpProxy, "", "files.example"}, false, "FILES.example", 80, ""},
        {"a name bypasses the hosts under it", {both.httpProxy, "", "example"}, false, "files.example", 80, ""},
        {"a name is no suffix of another name", {both.httpProxy, "", "example"}, false, "files.myexample", 80,
         "plain.proxy:3128"},
        {"a leading dot bypasses the hosts under it", {both.httpProxy, "", ".example.com"}, false, "cdn.example.com", 80,
         ""},
        {"a leading dot bypasses the name itself", {both.httpProxy, "", ".example.com"}, false, "example.com", 80, ""},
        {"entries are split by commas and blanks", {both.httpProxy, "", "a.test, b.test  c.test"}, false, "c.test", 80,
         ""},
        {"host:port bypasses that port", {both.httpProxy, "", "files.example:8080"}, false, "files.example", 8080, ""},
        {"host:port does not bypass another port", {both.httpProxy, "", "files.example:8080"}, false, "files.example",
         80, "plain.proxy:3128"},
        {"a bare IPv6 address bypasses itself", {both.httpProxy, "", "::1"}, false, "::1", 80, ""},
        {"a bracketed IPv6 address bypasses itself", {both.httpProxy, "", "[::1]"}, false, "::1", 80, ""},
        {"a bracketed IPv6 address with its port", {both.httpProxy, "", "[::1]:8080"}, false, "::1", 8080, ""},
        {"another IPv6 address is not bypassed", {both.httpProxy, "", "::1"}, false, "::2", 80, "plain.proxy:3128"},
        {"an IPv4 address bypasses itself", {both.httpProxy, "", "127.0.0.1"}, false, "127.0.0.1", 80, ""},
        {"no_proxy not matching leaves the proxy", {both.httpProxy, "", "other.test"}, false, "files.example", 80,
         "plain.proxy:3128"},
    };
    for (const Case& c : cases) {
        const auto choice = ProxyFor(c.environment, c.secure, c.host, c.port);
        EXPECT_EQ(choice ? choice->Name() : std::string(), c.proxy) << c.what;
    }
}

TEST(ProxyRules, CredentialsAreTakenApartAndKeptOutOfTheName)
{
    const auto choice = ParseProxyUrl("http://zdr:p%40ss@plain.proxy:3128");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->host, "plain.proxy");
    EXPECT_EQ(choice->port, 3128);
    EXPECT_EQ(choice->credentials, "zdr:p%40ss");
    EXPECT_EQ(choice->Name(), "plain.proxy:3128");
    EXPECT_FALSE(ParseProxyUrl(""));
    EXPECT_FALSE(ParseProxyUrl("http://"));
    EXPECT_FALSE(ParseProxyUrl("http://[::1"));
}

TEST_F(ProxyEnvironmentFromProcess, LowerCaseWinsAndUpperCaseServesAlone)
{
    setenv("HTTP_PROXY", "http://upper.proxy:1", 1);
    setenv("HTTPS_PROXY", "http://upper.proxy:2", 1);
    setenv("NO_PROXY", "upper.test", 1);
    ProxyEnvironment environment = ProxyEnvironment::FromProcess();
    EXPECT_EQ(environment.httpProxy, "http://upper.proxy:1");
    EXPECT_EQ(environment.httpsProxy, "http://upper.proxy:2");
    EXPECT_EQ(environment.noProxy, "upper.test");
    setenv("http_proxy", "http://lower.proxy:1", 1);
    setenv("https_proxy", "http://lower.proxy:2", 1);
    setenv("no_proxy", "lower.test", 1);
    environment = ProxyEnvironment::FromProcess();
    EXPECT_EQ(environment.httpProxy, "http://lower.proxy:1");
    EXPECT_EQ(environment.httpsProxy, "http://lower.proxy:2");
    EXPECT_EQ(environment.noProxy, "lower.test");
}
