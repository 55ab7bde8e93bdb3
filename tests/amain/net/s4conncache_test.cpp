// The cache of idle outgoing connections: two connections of one key, the
// teardown of one leaving the other reusable; the per-key cap; idle ones
// closed by the sender's round; and the expiry-date rule of certificates.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/s4conncache.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "testenv.h"

using namespace nettest;

namespace {

// A plain request connection to the listener, connected (state 5).
socket_ref connected_request(int port) {
  socket_ref ref = NewRequestSocket(s_http_client, "127.0.0.1", port, false);
  {
    ServerLock lock;
    // No request attached: the slot is kept alive by the cache only.
    g_net.socketTable[ref].keep_alive = 1;
    WakeSender();
  }
  int64_t end = now_ms() + 10000;
  while (now_ms() < end) {
    {
      ServerLock lock;
      if (g_net.socketTable[ref].state >= 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ref;
}

bool slot_in_use(socket_ref ref) {
  ServerLock lock;
  return g_net.socketTable[ref].use == s_http_client;
}

TEST(ConnectionCache, TearingDownOneKeepsTheOtherAndIdleOnesClose) {
  start_layer();
  Listener listener(s_http);
  ASSERT_TRUE(listener.ok());
  std::string key = BuildHttpRequestSocketCacheIndex(s_http_client, "127.0.0.1", listener.port(), false);
  EXPECT_EQ(key, "22:0:127.0.0.1:" + std::to_string(listener.port()));

  socket_ref first = connected_request(listener.port());
  socket_ref second = connected_request(listener.port());
  {
    ServerLock lock;
    ASSERT_EQ(g_net.socketTable[first].state, 5);
    ASSERT_EQ(g_net.socketTable[second].state, 5);
    AddSocketToCache(first);
    AddSocketToCache(second);
  }
  EXPECT_EQ(CachedConnectionCount(key.c_str()), 2);
  {
    ServerLock lock;
    DoCloseSocket(first);
  }
  // Only the torn-down slot left the cache: the other is still reused.
  EXPECT_EQ(CachedConnectionCount(key.c_str()), 1);
  EXPECT_EQ(GetSocketFromCache(s_http_client, "127.0.0.1", listener.port(), false), second);
  EXPECT_EQ(GetSocketFromCache(s_http_client, "127.0.0.1", listener.port(), false), -1);

  // At most eight per key: a ninth closes the oldest.
  socket_ref refs[9];
  for (socket_ref& r : refs) r = connected_request(listener.port());
  {
    ServerLock lock;
    AddSocketToCache(second);
    for (int i = 0; i < 8; i++) AddSocketToCache(refs[i]);
  }
  EXPECT_EQ(CachedConnectionCount(key.c_str()), 8);
  int64_t end = now_ms() + 5000;
  while (slot_in_use(second) && now_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(slot_in_use(second));

  // Idle past the limit: closed by the sender's round.
  ggp->cmd.connectionCacheIdle = 1;
  {
    ServerLock lock;
    AddSocketToCache(refs[8]);
    WakeSender();
  }
  end = now_ms() + 5000;
  while (CachedConnectionCount(key.c_str()) > 0 && now_ms() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(CachedConnectionCount(key.c_str()), 0);
  while (slot_in_use(refs[8]) && now_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(slot_in_use(refs[8]));
  ggp->cmd.connectionCacheIdle = 0;
  for (socket_ref r : refs) {
    ServerLock lock;
    if (g_net.socketTable[r].use == s_http_client) DoCloseSocket(r);
  }
}

TEST(Certificates, ExpiryDatesFollowTheTwoDigitYearPivot) {
  struct Case {
    const char* text;
    bool generalized;
    int day, month, year;
  };
  const Case cases[] = {
      {"490101000000Z", false, 1, 1, 2049},
      {"700315120000Z", false, 15, 3, 1970},
      {"691231235959Z", false, 31, 12, 2069},
      {"20510630000000Z", true, 30, 6, 2051},
  };
  for (const Case& c : cases) {
    int day = 0, month = 0, year = 0;
    ASSERT_TRUE(CertificateExpiryFromText(c.text, c.generalized, &day, &month, &year)) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_EQ(month, c.month) << c.text;
    EXPECT_EQ(year, c.year) << c.text;
  }
  int day, month, year;
  EXPECT_FALSE(CertificateExpiryFromText("49", false, &day, &month, &year));
  EXPECT_EQ(FindAvailablePort(1200, 1200), -1);
}

}  // namespace
