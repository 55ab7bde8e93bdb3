// Loops over keys of two segments end after their last entry: in the
// key's order, each entry once, locally and in a client company over the
// loopback, whatever the segment count and from wherever they start.
#include <string>
#include <vector>

#include "dbfixture.h"

namespace {

using namespace dbfixture;

class TwoSegmentLoops : public DbTest {
 protected:
  void Fill() {
    // 8 orders of 2 customers: "CustCode" (CustCode, SerNr) has 8
    // entries, 4 per customer.
    for (int32_t n = 1; n <= 8; ++n) {
      Rec r(orv);
      FillOrder(r, n);
      r.set("CustCode", n <= 4 ? "A" : "B");
      int16_t error = 0;
      int32_t id = -1;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    }
  }
  // The SerNr read by a forward (or back) loop over "CustCode", stopped
  // after 20 rounds, from the starting customer and SerNr given.
  std::vector<int32_t> Loop(int segments, const char* start, int32_t serNr, bool back) {
    std::vector<int32_t> got;
    Rec r(orv);
    r.set("CustCode", start);
    r.l("SerNr") = serNr;
    int32_t pos = -1;
    while (got.size() < 20 && (back ? m4_LoopBackCKey(orv, "CustCode", r.p(), int16_t(segments), true, &pos)
                                    : m4_LoopCKey(orv, "CustCode", r.p(), segments, true, &pos)))
      got.push_back(r.l("SerNr"));
    return got;
  }
  // Each entry at most once, in the key's order, the last one last.
  static void EndsAtTheLast(const std::vector<int32_t>& got, int32_t last, bool back) {
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), 8u) << testing::PrintToString(got);
    for (size_t i = 1; i < got.size(); i++)
      EXPECT_TRUE(back ? got[i] < got[i - 1] : got[i] > got[i - 1]) << testing::PrintToString(got);
    EXPECT_EQ(got.back(), last) << testing::PrintToString(got);
  }
  void Check() {
    const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int segments : {0, 1, 2}) {
      SCOPED_TRACE(segments);
      EndsAtTheLast(Loop(segments, "", 0, false), 8, false);
      // From the last entry (or, matching the customer only, the first
      // of its customer) on.
      EndsAtTheLast(Loop(segments, "B", 8, false), 8, false);
      EndsAtTheLast(Loop(segments, "B", 8, true), 1, true);
    }
    // The whole key from its start gives every entry.
    EXPECT_EQ(Loop(2, "", 0, false), all);
    EXPECT_EQ(Loop(1, "B", 8, false), std::vector<int32_t>({5, 6, 7, 8}));
    EXPECT_EQ(Loop(2, "B", 8, false), std::vector<int32_t>({8}));
  }
};

TEST_F(TwoSegmentLoops, EndAfterTheLastEntryLocally) {
  Fill();
  Check();
}

TEST_F(TwoSegmentLoops, EndAfterTheLastEntryInAClientCompany) {
  Fill();
  BecomeClient();
  Check();
}

}  // namespace
