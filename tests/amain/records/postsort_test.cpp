// Records compared by a key: whole keys segment by segment, and the
// record-list order by a key's first field.
#include <string>

#include "dbfixture.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4byteturn.h"

namespace {

using namespace dbfixture;

class PostSort : public DbTest {
 protected:
  FileDesc2* reg = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    StRc(ggp, nullptr, "SortVc", 0, "", "", 0);
    Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
    Rec2Field(ggp, "Code", M4Str, 20, "", 0);
    Key2Begin("SerNr", 1, 0, 1, 0, -1);
    Key2Seg("SerNr");
    Key2Begin("ByCode", 0, 0, 0, 0, -1);
    Key2Seg("Code");
    Key2Seg("SerNr");
    reg = EndRc(ggp);
    ASSERT_NE(reg, nullptr);
  }
  void Fill(Rec& r, int32_t n, const std::string& code) {
    r.l("SerNr") = n;
    r.set("Code", code);
  }
};

TEST_F(PostSort, RecordsCompareByTheKeysFirstField) {
  Rec a(reg), b(reg);
  struct Case {
    std::string codeA, codeB;
    int32_t nA, nB;
    int dir;
    int sign;  // of the result
  } cases[] = {
      {"b", "a", 1, 1, 1, 1},   {"a", "b", 1, 1, 1, -1}, {"a", "b", 1, 1, -1, -1},
      // Equal first fields: -dir, whatever the later segments hold.
      {"a", "a", 1, 2, 1, -1},  {"a", "a", 2, 1, -1, 1},
  };
  for (const Case& c : cases) {
    Fill(a, c.nA, c.codeA);
    Fill(b, c.nB, c.codeB);
    const int r = D4ComparePostSorting(reg, a.p(), b.p(), "ByCode", c.dir);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.codeA << " " << c.codeB << " " << c.dir;
    // The images are back in host order.
    EXPECT_EQ(a.l("SerNr"), c.nA);
  }
  // Whole keys: the second segment decides.
  Fill(a, 1, "a");
  Fill(b, 2, "a");
  KeyDesc* kd = nullptr;
  ASSERT_TRUE(GetCurKeyKdp(reg, "ByCode", &kd, true, false));
  Do_ByteTurnPost(reg, a.p(), kTurnToStored);
  Do_ByteTurnPost(reg, b.p(), kTurnToStored);
  EXPECT_LT(D4IndexCompareOld(reg, kd, a.p(), b.p(), 0, 1, false), 0);
  EXPECT_GT(D4IndexCompareOld(reg, kd, b.p(), a.p(), 0, 1, false), 0);
  EXPECT_EQ(D4IndexCompareOld(reg, kd, a.p(), b.p(), 1, 1, true), 0);
  Do_ByteTurnPost(reg, a.p(), kTurnToHost);
  Do_ByteTurnPost(reg, b.p(), kTurnToHost);

  // A key the register lacks: logged, equal.
  LogCapture log;
  EXPECT_EQ(D4ComparePostSorting(reg, a.p(), b.p(), "NoSuchKey", 1), 0);
  EXPECT_EQ(log.count("D4ComparePostSorting: no key NoSuchKey in SortVc"), 1) << log.text();
}

TEST(RecordDataCompare, TextsIgnoreCaseOtherTypesByValue) {
  hstring a, b;
  a.copyc("Abc");
  b.copyc("aBC");
  EXPECT_EQ(D4RecordDataCompare(M4Str, &a, &b), 0);
  b.copyc("abd");
  EXPECT_LT(D4RecordDataCompare(M4Str, &a, &b), 0);
}

}  // namespace
