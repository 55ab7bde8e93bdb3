// Key segments of "ORVc" and "COVc": an empty "InvoiceCode" as the second
// key segment takes the record's "CustCode" in the index, in key
// comparisons and in record ids; the same fields under another register
// name are taken as they stand.
#include <string>
#include <vector>

#include "dbfixture.h"
#include "engine/d4byteturn.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "users/u4recidtext.h"
#include "records/m4dbseams.h"

namespace {

using namespace dbfixture;

class SegmentFallback : public DbTest {
 protected:
  FileDesc2* co = nullptr;     // "COVc": the substitution applies
  FileDesc2* plain = nullptr;  // the same fields and keys under another name

  void DeclareTestRegisters() override {
    for (const char* name : {"COVc", "CQVc"})
      Declare({{RecordBegin, name}, {RecordField, "SerNr", M4Long}, {RecordField, "Kind", M4Long},
               {RecordField, "CustCode", M4Str, 20}, {RecordField, "InvoiceCode", M4Str, 20},
               {MainKeyBegin, "Main"}, {KeySegment, "Kind"}, {KeySegment, "InvoiceCode"}, {KeySegment, "SerNr"},
               {KeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    co = NameToVc(ggp, "COVc");
    plain = NameToVc(ggp, "CQVc");
    ASSERT_TRUE(co && plain);
  }
  static void Fill(Rec& r, int32_t ser, int32_t kind, const std::string& cust, const std::string& invoice) {
    m4_NewPost(r.reg, r.p());
    r.l("SerNr") = ser;
    r.l("Kind") = kind;
    r.set("CustCode", cust);
    r.set("InvoiceCode", invoice);
  }
  // The SerNr of every record in main-key order.
  static std::vector<int32_t> MainOrder(FileDesc2* reg) {
    std::vector<int32_t> got;
    Rec r(reg);
    r.l("Kind") = 0;
    r.l("SerNr") = 0;
    int32_t pos = -1;
    while (m4_LoopMain(reg, r.p(), 0, true, &pos)) got.push_back(r.l("SerNr"));
    return got;
  }
};

struct Row {
  int32_t ser, kind;
  const char* cust;
  const char* invoice;
};
const Row kRows[] = {
    {1, 1, "C3", ""}, {2, 1, "C1", "C2"}, {3, 1, "C9", ""}, {4, 1, "A0", "C5"}, {5, 0, "Z", ""},
};

TEST_F(SegmentFallback, EmptyInvoiceCodesSortByCustomerOnlyInTheNamedRegisters) {
  for (FileDesc2* reg : {co, plain}) {
    for (const Row& row : kRows) {
      Rec r(reg);
      Fill(r, row.ser, row.kind, row.cust, row.invoice);
      int16_t error = 99;
      ASSERT_TRUE(m4_InsertPost1(reg, r.p(), nullptr, &error, -1)) << reg->cname << " " << row.ser;
      ASSERT_EQ(error, 0);
    }
  }
  // COVc: 1 and 3 sit by their customer among the invoice codes.
  EXPECT_EQ(MainOrder(co), (std::vector<int32_t>{5, 2, 1, 4, 3}));
  // The same fields elsewhere: empty codes first.
  EXPECT_EQ(MainOrder(plain), (std::vector<int32_t>{5, 1, 3, 2, 4}));

  // An exact read by the key finds the record by its customer code.
  {
    Rec r(co);
    r.l("Kind") = 1;
    r.set("InvoiceCode", "C9");
    r.l("SerNr") = 3;
    ASSERT_TRUE(m4_ReadFirstLPMain(co, r.p(), 0, kIxExact, nullptr, nullptr));
    EXPECT_EQ(r.str("CustCode"), "C9");
    EXPECT_EQ(r.str("InvoiceCode"), "");
    Rec q(plain);
    q.l("Kind") = 1;
    q.set("InvoiceCode", "C9");
    q.l("SerNr") = 3;
    EXPECT_FALSE(m4_ReadFirstLPMain(plain, q.p(), 0, kIxExact, nullptr, nullptr));
  }

  // Once 1 gets an invoice code it moves there, and its customer entry goes.
  {
    Rec old(co), now(co);
    old.l("Kind") = 1;
    old.set("CustCode", "C3");
    old.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(co, old.p(), 0, kIxExact, nullptr, nullptr));
    now.l("Kind") = 1;
    now.set("CustCode", "C3");
    now.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(co, now.p(), 0, kIxExact, nullptr, nullptr));
    now.set("InvoiceCode", "C7");
    int16_t error = 99;
    ASSERT_TRUE(m4_UpdatePostID4(co, now.p(), old.p(), &error, -1));
    ASSERT_EQ(error, 0);
    EXPECT_EQ(MainOrder(co), (std::vector<int32_t>{5, 2, 4, 1, 3}));
    EXPECT_EQ(ViewCKeySize(co, "Main"), 5);
    Rec gone(co);
    gone.l("Kind") = 1;
    gone.set("InvoiceCode", "C3");
    gone.l("SerNr") = 1;
    EXPECT_FALSE(m4_ReadFirstLPMain(co, gone.p(), 0, kIxExact, nullptr, nullptr));
  }
}

TEST_F(SegmentFallback, KeyComparisonTakesTheCustomerForAnEmptyInvoiceCode) {
  struct Case {
    const char *custA, *invA, *custB, *invB;
    int co, plain;  // sign of a against b
  } cases[] = {
      {"C3", "", "Q", "C3", 0, -1},   // the customer stands for the code
      {"C3", "", "A", "C2", 1, -1},
      {"C3", "", "C4", "", -1, 0},    // two empty codes: by customer
      {"X", "C1", "Y", "C1", 0, 0},   // a set code: the customer is not read
  };
  for (const Case& c : cases) {
    for (FileDesc2* reg : {co, plain}) {
      Rec a(reg), b(reg);
      Fill(a, 7, 1, c.custA, c.invA);
      Fill(b, 7, 1, c.custB, c.invB);
      KeyDesc* kd = nullptr;
      ASSERT_TRUE(GetCurKeyKdp(reg, "Main", &kd, true, false));
      Do_ByteTurnPost(reg, a.p(), kTurnToStored);
      Do_ByteTurnPost(reg, b.p(), kTurnToStored);
      const int r = D4IndexCompareOld(reg, kd, a.p(), b.p(), 0, 1, false);
      const int back = D4IndexCompareOld(reg, kd, b.p(), a.p(), 0, 1, false);
      Do_ByteTurnPost(reg, a.p(), kTurnToHost);
      Do_ByteTurnPost(reg, b.p(), kTurnToHost);
      const int want = reg == co ? c.co : c.plain;
      EXPECT_EQ((r > 0) - (r < 0), want) << reg->cname << " " << c.custA << "/" << c.invA;
      EXPECT_EQ((back > 0) - (back < 0), -want) << reg->cname << " " << c.custA << "/" << c.invA;
    }
  }
}

TEST_F(SegmentFallback, RecordIdsCarryTheCustomerForAnEmptyInvoiceCode) {
  Rec r(co);
  Fill(r, 1, 1, "C3", "");
  int16_t error = 99;
  ASSERT_TRUE(m4_InsertPost1(co, r.p(), nullptr, &error, -1));
  hstring id, same;
  ASSERT_TRUE(BuildRecordIdStrH(co, 1, r.p(), id));
  Rec coded(co);
  Fill(coded, 1, 1, "other", "C3");
  ASSERT_TRUE(BuildRecordIdStrH(co, 1, coded.p(), same));
  EXPECT_TRUE(id.eq(same));
  std::string debug;
  GetRLinkDebugString(id, debug);
  EXPECT_EQ(debug, "1|COVc|1|C3|1");
  unsigned char fields[256] = {0};
  AddMainKeyFields(co, r.p(), fields);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fields + 1), fields[0]), " 1 C3 1");
  const std::string text = BuildRecordIdStr2(co, 1, r.p());
  EXPECT_EQ(text.substr(text.find(':')), ":COVc:1:C3:1");

  // The id leads back to the record through the key.
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  ASSERT_TRUE(UnpackRecordIdStrH(id, &reg, &image, &company));
  ASSERT_EQ(reg, co);
  EXPECT_TRUE(m4_ReadFirstLPMain(co, image, 0, kIxExact, nullptr, nullptr));
  const hstring& cust = *reinterpret_cast<hstring*>(reinterpret_cast<char*>(image) + FieldNameDescC(co, "CustCode")->fo);
  EXPECT_EQ(std::string(cust.data() ? cust.data() : "", size_t(cust.length())), "C3");
  DisposePost(co, &image);

  // Another register name keeps the empty code.
  Rec p(plain);
  Fill(p, 1, 1, "C3", "");
  std::string plainDebug;
  hstring plainId;
  ASSERT_TRUE(BuildRecordIdStrH(plain, 1, p.p(), plainId));
  GetRLinkDebugString(plainId, plainDebug);
  EXPECT_EQ(plainDebug, "1|CQVc|1||1");
}

}  // namespace
