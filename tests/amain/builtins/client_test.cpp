// The client-connection built-ins called from QSL: the server-responding
// test (a fake server that answers the test request, and a closed port),
// a server's company list (this process's own server on loopback) and the
// company locks.
#include <gtest/gtest.h>

#include "amain/client/servertest.h"
#include "amain/dictdecl.h"
#include "amain/net/netfixture.h"
#include "base/m4alloc.h"
#include "recfixture.h"
#include "defs/d8lookup.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "server/s4reception.h"
#include "users/m4sessions.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"

namespace {

TEST_F(RecTest, ServerRespondingBuiltinsReportTheTest) {
  const uint32_t key = CalcNetKeyC("k9");
  // Made here: the server's thread has no allocation context.
  const std::string reply = servertest::Frame(0, servertest::StatusBody(3), true, key);
  servertest::FakeServer server([&](const std::string&) { return reply; });
  int closed;
  {
    servertest::FakeServer gone([](const std::string&) { return std::string(); });
    closed = gone.port();
  }
  LogCapture log;
  const std::string port = std::to_string(server.port());
  ASSERT_EQ(Run("n = IsTarnoServerResponding2(\"127.0.0.1\", " + port + ", \"k9\"); LogText(0, \"keyed \" & n);"
                "n = IsTarnoServerResponding(\"127.0.0.1\", " + std::to_string(closed) + ");"
                "LogText(0, \"closed \" & n);"),
            "");
  EXPECT_EQ(log.count("keyed 1"), 1) << log.text();
  EXPECT_EQ(log.count("closed -1"), 1) << log.text();
}

// The list fills a "CompaniesBlock" variable, without the keys; any other
// block gets false and stays as it was.
TEST_F(RecTest, TheServersCompanyListFillsOnlyACompaniesBlock) {
  using namespace dictdecl;
  Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 20},
           {ArrayField, "EnqKey", M4Str, 20}, {EndArray}, {EndBlock}});
  BlockDesc* list = NameToBlock("CompaniesBlock");
  ASSERT_NE(list, nullptr);
  SetThreadCompno(1);
  M4Handle rows = nullptr;
  for (const char* code : {"7", "8"}) {
    row one(list);
    one.set_cstring("CompCode", code);
    one.set_cstring("EnqKey", "topsecret");
    BlockRowInsert(list, &rows, rows ? BlockRowCnt(list, rows) : 0, one.get_dpr());
  }
  ASSERT_EQ(m4_BlockUpdate(list, rows, m4blocksize(rows), true), 0);
  m4free(rows);
  nettest::start_layer();
  nettest::drain_events();
  SetServesClients(true);
  UseSocketTransport();
  auto* listener = new nettest::Listener(s_client);
  ASSERT_TRUE(listener->ok());
  const std::string port = std::to_string(listener->port());
  LogCapture log;
  const std::string result =
      Run("RECORD CompaniesBlock cb; ROW CompaniesBlock cw;\n"
          "b = GETSERVERCOMPANIESLIST(\"127.0.0.1\", " + port + ", cb); MATROWGET(cb, 1, cw);"
          "IF b AND MATROWCNT(cb) = 2 AND cw.CompCode = \"8\" AND cw.EnqKey = \"\" BEGIN LogText(0, \"list passed\"); END;"
          "brow.Code = \"Y1\"; MATROWPUT(rb, 0, brow);"
          "b = GETSERVERCOMPANIESLIST(\"127.0.0.1\", " + port + ", rb);"
          "IF NOT b AND MATROWCNT(rb) = 1 BEGIN LogText(0, \"other passed\"); END;");
  delete listener;
  nettest::drain_events();
  CloseAllSessions();
  SetM4Transport(nullptr);
  SetServesClients(false);
  ASSERT_EQ(result, "");
  EXPECT_EQ(log.count("list passed"), 1) << log.text();
  EXPECT_EQ(log.count("other passed"), 1) << log.text();
}

TEST_F(RecTest, CompanyLockBuiltinsSetAndReadTheLevel) {
  LogCapture log;
  ASSERT_EQ(Run("LockCompany(0, 2); LogText(0, \"read=\" & CompanyLockLevel(-1));"
                "UnlockCompany(0); LogText(0, \"after=\" & CompanyLockLevel(0));"),
            "");
  EXPECT_EQ(log.count("read=2"), 1) << log.text();
  EXPECT_EQ(log.count("after=0"), 1) << log.text();
}

}  // namespace
