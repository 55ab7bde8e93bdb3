// Records dropped on another list, sent to the server through the
// loopback: the server's answer comes back; an empty selection and an
// unreachable server give false.
#include <gtest/gtest.h>

#include <vector>

#include "amain/records/dbfixture.h"
#include "client/m4recdrop.h"
#include "server/s4loopback.h"

namespace recdrop_test {

using namespace dbfixture;

class RecordDrop : public DbTest {};

TEST_F(RecordDrop, TheServersAnswerComesBack) {
  int32_t first = -1;
  for (int n = 1; n <= 2; n++) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    if (n == 1) first = id;
  }
  BecomeClient();
  EXPECT_TRUE(Send_WASpecMenu(orv, orv, {first}, 1));
  EXPECT_FALSE(Send_WASpecMenu(orv, orv, {first, 999999}, 1));
  EXPECT_FALSE(Send_WASpecMenu(orv, orv, {}, 0));
  SetLoopbackServer(-1);
  EXPECT_FALSE(Send_WASpecMenu(orv, orv, {first}, 1));
  EXPECT_NE(LastDropRequestStatus(), 0);
}

}  // namespace recdrop_test
