// Asking a hosting partner's cloud node, served by the real reception of
// this process on the partner's port over loopback (both ends are treated
// by this thread while it waits).
#include <gtest/gtest.h>

#include <unistd.h>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "net/s4listen.h"
#include "server/s4cloud.h"
#include "startup/m4cloudnode.h"
#include "client/m4outstanding.h"

namespace {

constexpr int kNodeBase = 56328;

class CloudNode : public servertest::Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    if (HasFatalFailure()) return;
    UseSocketTransport();
    SetRequestTimeoutMs(3000);
    // A partner whose node port is free here.
    for (int i = 0; i < 200 && partner_ < 0; i++) {
      const int p = (getpid() + i * 37) % 9000;
      if (StartListener(kNodeBase + p, s_client)) partner_ = p;
    }
    ASSERT_GE(partner_, 0);
  }
  void TearDown() override {
    SetCloudControllerAddresses({});
    SetM4Transport(nullptr);
    Sessions::TearDown();
  }
  int partner_ = -1;
};

// The node answers the registration; a partner without a port has none.
// A creation request from an address that is not one of the node's
// controllers is not answered, and the creation is false.
TEST_F(CloudNode, TheNodeOfAPartnerAnswersAndOthersDoNot) {
  EXPECT_TRUE(FindCloudNodeForPartner(int16_t(partner_)));
  EXPECT_FALSE(FindCloudNodeForPartner(int16_t(-kNodeBase)));
  EXPECT_FALSE(FindCloudNodeForPartner(int16_t(70000 - kNodeBase)));
  CreateLCSFields fields;
  fields.a = 1;
  EXPECT_FALSE(CreateLCSAtExistingNode(int16_t(partner_), fields));
}

}  // namespace
