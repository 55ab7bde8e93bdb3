// The company list asked of a server before registering (request 94): the
// body sent, the block filled from the reply, the host address cache, and
// the client's own connection and session untouched. The connection is
// real (a listener on 127.0.0.1); the exchange goes through a fake
// transport that answers what the case gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "amain/dictdecl.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4companylist.h"
#include "defs/d8lookup.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;
using namespace dictdecl;

namespace {

std::vector<std::string> g_bodies;
int16_t g_status = 0;
BlockDesc* g_list = nullptr;

int16_t ListTransport(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  g_bodies.push_back(std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())));
  m4area* out = NewM4Area();
  if (g_status == 0) {
    // Two companies as the server holds them.
    M4Handle rows = nullptr;
    for (const char* code : {"7", "8"}) {
      row one(g_list);
      one.set_cstring("CompCode", code);
      BlockRowInsert(g_list, &rows, rows ? BlockRowCnt(g_list, rows) : 0, one.get_dpr());
    }
    ROSendBln2(out, g_list, rows, m4blocksize(rows));
    m4free(rows);
  }
  *reply = M4AreaToHandle(out);
  FreeM4Area(out);
  return g_status;
}

class CompanyList : public DbTest {
 protected:
  int listener = -1;
  int port = 0;
  M4Transport saved = nullptr;
  BlockDesc* cache = nullptr;
  std::thread acceptor;
  std::atomic<bool> stop_accepting{false};
  std::vector<int> held;  // the acceptor's until it is stopped
  void SetUp() override {
    DbTest::SetUp();
    nettest::start_layer();
    Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 20},
             {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "CachedHostAddrBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Host", M4Str, 60},
             {ArrayField, "Addr", M4Str, 60}, {ArrayField, "OKFlag", M4Int}, {EndArray}, {EndBlock}});
    g_list = NameToBlock("CompaniesBlock");
    cache = NameToBlock("CachedHostAddrBlock");
    ASSERT_NE(g_list, nullptr);
    ASSERT_NE(cache, nullptr);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t len = sizeof in;
    getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len);
    port = ntohs(in.sin_port);
    listen(listener, 4);
    // A server without a certificate: a connection's TLS hello is
    // refused, the plain one that follows is held open.
    acceptor = std::thread([this] {
      while (!stop_accepting) {
        const int fd = nettest::accept_plain(listener, 100);
        if (fd >= 0) held.push_back(fd);
      }
    });
    g_bodies.clear();
    g_status = 0;
    saved = SetM4Transport(ListTransport);
    SetClientServerSocket(-1, 0);
    SetMySessId(55);
  }
  void StopListening() {
    stop_accepting = true;
    if (acceptor.joinable()) acceptor.join();
    for (int fd : held) close(fd);
    held.clear();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  void TearDown() override {
    SetM4Transport(saved);
    StopListening();
    nettest::drain_events();
    SetMySessId(0);
    DbTest::TearDown();
  }
  // The cache row of host: "Addr" and "OKFlag"; false when there is none.
  bool Cached(const std::string& host, std::string* addr, int* ok) {
    handle_dummy_struct* raw = nullptr;
    Do_HBlockGet(&raw, cache, BlockCompanyOf(cache, GetThreadCompno()));
    M4Handle rows = static_cast<M4Handle>(raw);
    bool found = false;
    for (int i = 0; rows && i < BlockRowCnt(cache, rows); i++) {
      row one(cache);
      BlockRowGet(cache, rows, i, one.get_dpr());
      char text[256] = {0};
      one.get_cstring("Host", text);
      if (host != text) continue;
      one.get_cstring("Addr", text);
      *addr = text;
      *ok = one.get_integer("OKFlag");
      found = true;
    }
    if (rows) m4free(rows);
    return found;
  }
};

TEST_F(CompanyList, TheListComesWithoutASessionAndTheHostIsRemembered) {
  handle_dummy_struct* rows = nullptr;
  ASSERT_TRUE(GetServerCompaniesList("127.0.0.1", port, g_list, &rows, -1, false));
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(BlockRowCnt(g_list, static_cast<M4Handle>(rows)), 2);
  row one(g_list);
  BlockRowGet(g_list, static_cast<M4Handle>(rows), 1, one.get_dpr());
  char code[256] = {0};
  one.get_cstring("CompCode", code);
  EXPECT_STREQ(code, "8");
  m4free(rows);
  // Version -1 sends 8532 twice; the block's name follows.
  ASSERT_EQ(g_bodies.size(), 1u);
  mem_reader in;
  in.set(g_bodies[0].data(), int32_t(g_bodies[0].size()), 0);
  EXPECT_EQ(in.get_int(), 0);
  EXPECT_EQ(in.get_long(), 8532);
  EXPECT_EQ(in.get_long(), 8532);
  char name[256] = {0};
  in.get_cstring(name, 255);
  EXPECT_STREQ(name, "CompaniesBlock");
  // The client's own connection and session are as they were.
  EXPECT_EQ(ClientServerSocket(), -1);
  EXPECT_EQ(GetMySessId(), 55);
  std::string addr;
  int ok = -1;
  ASSERT_TRUE(Cached("127.0.0.1", &addr, &ok));
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(addr, "127.0.0.1");
}

TEST_F(CompanyList, RefusalsAndDeadHostsFail) {
  handle_dummy_struct* rows = nullptr;
  g_status = 3;  // another protocol version
  EXPECT_FALSE(GetServerCompaniesList("127.0.0.1", port, g_list, &rows, 8550, false));
  EXPECT_EQ(GetMySessId(), 55);
  mem_reader in;
  in.set(g_bodies[0].data(), int32_t(g_bodies[0].size()), 2);
  EXPECT_EQ(in.get_long(), 8550);
  // A port nobody listens on: the failure is remembered, nothing is sent.
  StopListening();
  g_status = 0;
  EXPECT_FALSE(GetServerCompaniesList("127.0.0.1", port, g_list, &rows, -1, false));
  EXPECT_EQ(g_bodies.size(), 1u);
  std::string addr;
  int ok = -1;
  ASSERT_TRUE(Cached("127.0.0.1", &addr, &ok));
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(GetServerCompaniesList("", port, g_list, &rows, -1, false));
  EXPECT_EQ(rows, nullptr);
}

}  // namespace
