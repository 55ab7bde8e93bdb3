// A window the server asks a client to open (server message 30), read by
// the client: a message cut anywhere opens nothing and is logged; a whole
// one naming a class this program does not define opens nothing either.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4openwindow.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace openwindow_test {

using dbfixture::Rec;

class ServerOpensWindow : public dbfixture::DbTest {};

TEST_F(ServerOpensWindow, AMessageCutAnywhereOpensNothing) {
  Rec order(orv);
  FillOrder(order, 5);
  m4area* body = NewM4Area();
  ROSendCStr(body, "NoSuchDClass");
  ROSendCStr(body, "ORVc");
  ROSendPost(body, orv, order.p());
  ROSendInt(body, 1);
  ROSendCStr(body, "subset");
  ROSendCStr(body, "name");
  ROSendInt(body, 2);
  handle_dummy_struct* h = M4AreaToHandle(body);
  ASSERT_TRUE(h);
  const std::string bytes(reinterpret_cast<const char*>(h), size_t(m4blocksize(h)));
  m4free(h);
  FreeM4Area(body);
  LogCapture log;
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    mem_reader in;
    in.set(bytes.data(), int(cut), 0);
    EXPECT_EQ(ClientOpenWindow(in), 0) << cut;
  }
  EXPECT_GE(log.count("does not read"), 1) << log.text();
  mem_reader whole;
  whole.set(bytes.data(), int(bytes.size()), 0);
  EXPECT_EQ(ClientOpenWindow(whole), 0);
  EXPECT_FALSE(whole.failed);
}

}  // namespace openwindow_test
