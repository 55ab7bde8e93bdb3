// Customised sources asked for by a client of a remote server: the record
// goes to the server as request 152, 155 or 154 (here through the
// loopback) and the server's result and message come back.
#include <gtest/gtest.h>

#include <string>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "devtools/t4qslcust.h"
#include "records/m4record.h"
#include "server/s4loopback.h"
#include "wire/c4request.h"

namespace qslcust_client_test {

using namespace dbfixture;

class QslcustClient : public DbTest {};

TEST_F(QslcustClient, TheServerRunsTheOperationsOnItsFiles) {
  Rec r(orv);
  FillOrder(r, 1);
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  record order(orv);
  order.copy(r.p());
  BecomeClient();
  hstring message;
  EXPECT_FALSE(InstallAttachedQslcust(order, message));
  EXPECT_EQ(LoopbackCount(mpInstallAttachedQslcust), 1);
  m4area* text = NewM4Area();
  EXPECT_FALSE(DiffAttachedQslcust(order, message, text));
  EXPECT_EQ(LoopbackCount(mpDiffAttachedQslcust), 1);
  FreeM4Area(text);
  EXPECT_FALSE(AttachQslcust(order, 0, message));
  EXPECT_EQ(LoopbackCount(mpAttachQslcust), 1);
  EXPECT_FALSE(message.empty());
}

}  // namespace qslcust_client_test
