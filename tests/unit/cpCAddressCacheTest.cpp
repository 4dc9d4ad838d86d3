#include "netlib/runtime/cpCAddressCache.h"
#include "netlib/runtime/cpResolver.h"
#include "unit/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testrt::At;
using testrt::g_nowMs;

namespace {

constexpr uint32_t kOld = 0x0A000001;
constexpr uint32_t kNew = 0x0A000002;
constexpr uint32_t kThird = 0x0A000003;

std::vector<uint32_t> g_answer;
int g_resolutions = 0;

cpADDRESS V4(uint32_t ip)
{
    return cpADDRESS{ip, 0};
}

bool ScriptedResolver(const char*, std::vector<cpADDRESS>* addresses)
{
    ++g_resolutions;
    if (g_answer.empty()) return false;
    addresses->clear();
    for (uint32_t ip : g_answer) addresses->push_back(V4(ip));
    return true;
}

class AddressCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nowMs = At(1000);
        g_resolutions = 0;
        cpSetClockForTesting(&testrt::TestClock);
        cpSetResolverForTesting(&ScriptedResolver);
    }
    void TearDown() override
    {
        cpSetResolverForTesting(nullptr);
        cpSetClockForTesting(nullptr);
    }

    std::vector<uint32_t> Order(const char* host)
    {
        std::vector<uint32_t> ips;
        for (const cpHostAddress& a : m_cache.Addresses(host, 80)) ips.push_back(a.address.ip);
        return ips;
    }

    cpCAddressCache m_cache;
};

} // namespace

TEST_F(AddressCache, ANewAddressComesBeforeOneThatFailedTenSecondsAgo)
{
    g_answer = {kOld};
    cpADDRESS ip{0, 0};
    ASSERT_TRUE(m_cache.GetAddress("host.example", 80, &ip));
    EXPECT_EQ(ip.ip, kOld);
    m_cache.MarkFailed("host.example", 80, V4(kOld));
    g_nowMs = At(1010);
    g_answer = {kOld, kNew};
    ASSERT_TRUE(m_cache.GetAddress("host.example", 80, &ip));
    EXPECT_EQ(ip.ip, kNew);
    EXPECT_EQ(Order("host.example"), (std::vector<uint32_t>{kNew, kOld}));
}

TEST_F(AddressCache, ResolvesAgainOnlyAfterFiveSeconds)
{
    g_answer = {kOld};
    cpADDRESS ip{0, 0};
    m_cache.GetAddress("host.example", 80, &ip);
    g_nowMs = At(1004);
    m_cache.GetAddress("host.example", 80, &ip);
    EXPECT_EQ(g_resolutions, 1);
    g_nowMs = At(1005);
    m_cache.GetAddress("host.example", 80, &ip);
    EXPECT_EQ(g_resolutions, 2);
}

TEST_F(AddressCache, AGoodAddressIsAnsweredWithoutResolving)
{
    g_answer = {kOld, kNew};
    cpADDRESS ip{0, 0};
    m_cache.GetAddress("host.example", 80, &ip);
    m_cache.MarkGood("host.example", 80, V4(kNew));
    g_nowMs = At(1100);
    ASSERT_TRUE(m_cache.GetAddress("host.example", 80, &ip));
    EXPECT_EQ(ip.ip, kNew);
    EXPECT_EQ(g_resolutions, 1);
}

TEST_F(AddressCache, ResolutionKeepsGoodFirstAndRecentFailuresLastAndDropsTheRest)
{
    g_answer = {kOld, kNew, kThird};
    cpADDRESS ip{0, 0};
    m_cache.GetAddress("host.example", 80, &ip);
    m_cache.MarkFailed("host.example", 80, V4(kOld)); // fails at 1000: too old by 1040
    g_nowMs = At(1030);
    m_cache.MarkFailed("host.example", 80, V4(kNew)); // recent at 1040
    m_cache.MarkGood("host.example", 80, V4(kThird));
    g_nowMs = At(1040);
    g_answer = {};
    m_cache.MarkFailed("host.example", 80, V4(kThird));
    m_cache.GetAddress("host.example", 80, &ip); // no good address: resolves, name gone
    EXPECT_EQ(Order("host.example"), (std::vector<uint32_t>{kNew, kThird}));
    g_nowMs = At(1045);
    g_answer = {kOld, kNew};
    m_cache.MarkGood("host.example", 80, V4(kThird));
    m_cache.MarkFailed("host.example", 80, V4(kThird));
    m_cache.GetAddress("host.example", 80, &ip);
    EXPECT_EQ(Order("host.example"), (std::vector<uint32_t>{kOld, kNew, kThird}));
}

TEST_F(AddressCache, AHostThatNeverResolvedHasNoAddress)
{
    cpADDRESS ip{123, 80};
    EXPECT_FALSE(m_cache.GetAddress("nowhere.example", 80, &ip));
    EXPECT_EQ(ip.ip, 0u);
    m_cache.MarkFailed("nowhere.example", 80, V4(kOld));
    EXPECT_TRUE(Order("nowhere.example").empty());
    EXPECT_FALSE(m_cache.GetAddress(nullptr, 80, &ip));
}

TEST_F(AddressCache, PortsKeepEntriesApart)
{
    g_answer = {kOld};
    cpADDRESS ip{0, 0};
    m_cache.GetAddress("host.example", 80, &ip);
    m_cache.GetAddress("host.example", 443, &ip);
    EXPECT_EQ(g_resolutions, 2);
}

namespace {

cpADDRESS V6(uint8_t last)
{
    cpADDRESS address{0, 0};
    address.v6 = true;
    address.ip6[0] = 0x20;
    address.ip6[1] = 0x01;
    address.ip6[15] = last;
    return address;
}

bool MixedResolver(const char*, std::vector<cpADDRESS>* addresses)
{
    *addresses = {V6(1), V4(kOld), V6(2)};
    return true;
}

std::vector<std::string> Texts(const std::vector<cpHostAddress>& addresses)
{
    std::vector<std::string> texts;
    for (const cpHostAddress& a : addresses) texts.push_back(cpAddressText(a.address));
    return texts;
}

} // namespace

// IPv6 addresses all have ip 0: they must still be told apart by their own
// bytes, when the answer is taken in and when one is marked.
TEST_F(AddressCache, IpV6AddressesAreToldApartAndMarkedOneByOne)
{
    cpSetResolverForTesting(&MixedResolver);
    cpADDRESS address{0, 0};
    ASSERT_TRUE(m_cache.GetAddress("dual.example", 80, &address));
    EXPECT_TRUE(address.v6);
    EXPECT_EQ(address.port, 80);
    EXPECT_EQ(cpAddressText(address), "2001::1");
    // kOld is 10.0.0.1 read as network order: 1.0.0.10.
    EXPECT_EQ(Texts(m_cache.Addresses("dual.example", 80)),
              (std::vector<std::string>{"2001::1", "1.0.0.10", "2001::2"}));
    m_cache.MarkFailed("dual.example", 80, V6(1));
    EXPECT_EQ(Texts(m_cache.Addresses("dual.example", 80)),
              (std::vector<std::string>{"1.0.0.10", "2001::2", "2001::1"}));
    m_cache.MarkGood("dual.example", 80, V6(2));
    ASSERT_TRUE(m_cache.GetAddress("dual.example", 80, &address));
    EXPECT_EQ(cpAddressText(address), "2001::2");
}
