// Record identifier strings read back, and record links followed in both
// directions, on a fresh database.
#include <string>

#include "amain/records/dbfixture.h"
#include "base/m4thread.h"
#include "links/l4recid.h"
#include "links/l4rlinkread.h"
#include "links/l4rlinks.h"

namespace {

using namespace dbfixture;

class RecordLinks : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    attach = NameToVc(ggp, "Attach2Vc");
    ASSERT_NE(attach, nullptr);
  }
  void Order(int32_t n) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  }
  void Attachment(int32_t n, const char* name) {
    Rec r(attach);
    r.l("SerNr") = n;
    r.set("FileName", name);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(attach, r.p(), &id, &error, -1));
  }
  hstring AttachId(int32_t n, int company = 1) {
    Rec r(attach);
    r.l("SerNr") = n;
    hstring id;
    BuildRecordIdStrH(attach, company, r.p(), id);
    return id;
  }
  void Link(const hstring& from, const hstring& to) { ASSERT_TRUE(RLinkPost(from, to, hstring(), 0)); }
  // The SerNr of the n-th link's target read from order `from` (target
  // register reg, null: any), -1 when there is none.
  int32_t Forward(int32_t from, int16_t n, FileDesc2* reg) {
    Rec r(orv);
    r.l("SerNr") = from;
    if (!reg) {
      Rec link(links);
      if (!m4_ReadRecordLink(orv, r.p(), n, nullptr, nullptr, link.p())) return -1;
      FileDesc2* to = nullptr;
      int32_t company = 0;
      M4Handle key = nullptr;
      UnpackRecordIdStrH(link.s("ToRecidStr"), &to, &key, &company);
      EXPECT_NE(key, nullptr);
      const int32_t serNr = key ? *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(key) + FieldNameDescC(to, "SerNr")->fo) : -1;
      DisposePost(to, &key);
      return serNr;
    }
    Rec target(reg);
    if (!m4_ReadRecordLink(orv, r.p(), n, reg, target.p(), nullptr)) return -1;
    return target.l("SerNr");
  }
};

TEST_F(RecordLinks, IdentifiersReadBack) {
  struct Case {
    int company;
    int32_t serNr;
  } cases[] = {{1, 7}, {2, -5}, {12, 123456789}, {0, 0}};
  for (const Case& c : cases) {
    hstring id = OrderId(c.serNr, c.company);
    FileDesc2* reg = nullptr;
    M4Handle image = nullptr;
    int32_t company = -9;
    ASSERT_TRUE(UnpackRecordIdStrH(id, &reg, &image, &company));
    EXPECT_EQ(reg, orv);
    EXPECT_EQ(company, c.company);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(image) + FieldNameDescC(orv, "SerNr")->fo),
              c.serNr);
    DisposePost(reg, &image);
    // The register-and-company form gives the same.
    reg = nullptr;
    company = -9;
    EXPECT_TRUE(UnpackRecordIdStr(std::string(id.data(), size_t(id.length())), &reg, &company));
    EXPECT_EQ(reg, orv);
    EXPECT_EQ(company, c.company);
  }
  // A text key segment: "RHistVc" keys on its identifier and number.
  Rec h(hist);
  h.set("RecidStr", "abc");
  h.l("SerNr") = 42;
  hstring id;
  BuildRecordIdStrH(hist, 3, h.p(), id);
  FileDesc2* reg = nullptr;
  M4Handle image = nullptr;
  int32_t company = 0;
  ASSERT_TRUE(UnpackRecordIdStrH(id, &reg, &image, &company));
  EXPECT_EQ(reg, hist);
  EXPECT_EQ(company, 3);
  EXPECT_EQ(reinterpret_cast<hstring*>(reinterpret_cast<char*>(image) + FieldNameDescC(hist, "RecidStr")->fo)->length(),
            3);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(image) + FieldNameDescC(hist, "SerNr")->fo), 42);
  DisposePost(reg, &image);
}

// Identifiers are stored in records and journals: damaged ones give no
// register (or fewer key values), never a stop.
TEST_F(RecordLinks, DamagedIdentifiersGiveNoRegister) {
  const hstring good = OrderId(77);
  const std::string g(good.data(), size_t(good.length()));
  const std::string cases[] = {
      "",                                   // empty
      std::string("\x00ORVc\x00", 6),       // no company part
      std::string("\x09" "1ORVc", 6),       // company part past the end
      std::string("\x01" "1ORVc", 6),       // no zero after the name
      std::string("\x01" "1NoSuchVc\x00", 11),
      std::string("\x01" "1\x00", 3),       // empty name
  };
  for (const std::string& c : cases) {
    FileDesc2* reg = orv;
    M4Handle image = nullptr;
    int32_t company = -1;
    EXPECT_FALSE(UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(c.data()), int(c.size()), &reg, &image,
                                     &company));
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(image, nullptr);
  }
  // Cut inside the key value: the register, the key left blank.
  FileDesc2* reg = nullptr;
  M4Handle image = nullptr;
  int32_t company = 0;
  ASSERT_TRUE(UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(g.data()), int(g.size()) - 2, &reg, &image,
                                  &company));
  EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(image) + FieldNameDescC(orv, "SerNr")->fo), 0);
  DisposePost(reg, &image);
}

TEST_F(RecordLinks, ForwardByNumberAndByTargetRegister) {
  for (int n : {1, 2, 3}) Order(n);
  Attachment(10, "body.html");
  Attachment(11, "note.txt");
  Link(OrderId(1), OrderId(2));
  Link(OrderId(1), AttachId(10));
  Link(OrderId(1), OrderId(3));
  Link(OrderId(1), AttachId(11));
  Link(OrderId(2), AttachId(11));
  // Without a target every link counts, in key order.
  std::vector<int32_t> any;
  for (int16_t n = 1; n <= 4; ++n) any.push_back(Forward(1, n, nullptr));
  EXPECT_EQ(std::count(any.begin(), any.end(), -1), 0);
  EXPECT_EQ(Forward(1, 5, nullptr), -1);
  // With a target only its links count.
  EXPECT_EQ(Forward(1, 1, attach), 10);
  EXPECT_EQ(Forward(1, 2, attach), 11);
  EXPECT_EQ(Forward(1, 3, attach), -1);
  EXPECT_EQ(Forward(1, 1, orv), 2);
  EXPECT_EQ(Forward(1, 2, orv), 3);
  EXPECT_EQ(Forward(2, 1, attach), 11);
  EXPECT_EQ(Forward(3, 1, nullptr), -1);
  // A target that is gone reads as not found; the next link is still
  // followed (deleting a record through the database removes its links, so
  // the link here points at a record never stored).
  Order(5);
  Link(OrderId(1), OrderId(4));
  Link(OrderId(1), OrderId(5));
  EXPECT_EQ(Forward(1, 3, orv), -1);
  EXPECT_EQ(Forward(1, 4, orv), 5);
}

TEST_F(RecordLinks, BackwardFindsTheRecordsThatLinkHere) {
  for (int n : {1, 2, 3}) Order(n);
  Attachment(10, "body.html");
  Link(OrderId(3), AttachId(10));
  Link(OrderId(1), AttachId(10));
  Rec a(attach);
  a.l("SerNr") = 10;
  Rec from(orv);
  Rec link(links);
  ASSERT_TRUE(m4_ReadRecordToLink(attach, a.p(), 1, orv, from.p(), link.p()));
  EXPECT_EQ(from.l("SerNr"), 1);
  EXPECT_EQ(link.str("ToRecidStr"), std::string(AttachId(10).data(), size_t(AttachId(10).length())));
  ASSERT_TRUE(m4_ReadRecordToLink(attach, a.p(), 2, orv, from.p(), nullptr));
  EXPECT_EQ(from.l("SerNr"), 3);
  EXPECT_FALSE(m4_ReadRecordToLink(attach, a.p(), 3, orv, from.p(), nullptr));
  EXPECT_FALSE(m4_ReadRecordToLink(attach, a.p(), 1, hist, from.p(), nullptr));
}

// A link into another company reads the record there; the thread is back
// in its own company afterwards. A company this installation does not
// have is not switched to: the link is not found.
TEST_F(RecordLinks, LinksIntoOtherCompanies) {
  SetCompanyProgMode(3, 0);
  SetThreadCompno(3);
  Attachment(20, "elsewhere.txt");
  SetThreadCompno(1);
  Order(1);
  Link(OrderId(1), AttachId(20, 3));
  Link(OrderId(1), AttachId(21, 999));
  EXPECT_EQ(Forward(1, 1, attach), 20);
  EXPECT_EQ(GetThreadCompno(), 1);
  EXPECT_EQ(Forward(1, 2, attach), -1);
  EXPECT_EQ(GetThreadCompno(), 1);
}

}  // namespace
