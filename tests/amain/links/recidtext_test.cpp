// The readable texts of record identifiers: the debug text, the first key
// text, the key fields, the link dump, the report paste text, and the
// short reader of company and register.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "amain/records/dbfixture.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4recid.h"

namespace recidtext_test {

using dbfixture::Rec;

class RecidText : public dbfixture::DbTest {
 protected:
  FileDesc2* cu = nullptr;
  void DeclareTestRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Year", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {KeySegment, "Year"}, {EndRecord}});
    cu = NameToVc(ggp, "CUVc");
    ASSERT_NE(cu, nullptr);
  }
  hstring Id(FileDesc2* reg, int company, void* image) {
    hstring id;
    EXPECT_TRUE(BuildRecordIdStrH(reg, company, image, id));
    return id;
  }
  static std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

TEST_F(RecidText, DebugFirstKeyAndKeyFieldTexts) {
  Rec order(orv);
  order.l("SerNr") = 512;
  Rec customer(cu);
  customer.set("Code", "C-1");
  customer.l("Year") = 2024;
  struct Case {
    hstring id;
    const char* debug;
    const char* first;
  } cases[] = {
      {Id(orv, 1, order.p()), "1|ORVc|512", "512"},
      {Id(cu, 5, customer.p()), "5|CUVc|C-1|2024", "C-1"},
      {Id(cu, 3, nullptr), "3|CUVc|", ""},  // no key: the id ends after the name
      {hstring().copyc("\x01" "7NoSuchVc"), "7|", nullptr},
      {hstring(), "", nullptr},
  };
  for (const Case& c : cases) {
    std::string debug = "old";
    GetRLinkDebugString(c.id, debug);
    EXPECT_EQ(debug, c.debug);
    unsigned char first[256];
    EXPECT_EQ(FirstFieldRecordIdStr(c.id, first), c.first != nullptr) << c.debug;
    EXPECT_EQ(P(first), c.first ? c.first : "") << c.debug;
  }
  unsigned char keys[256] = {3, 'C', 'U', ':'};
  AddMainKeyFields(cu, customer.p(), keys);
  EXPECT_EQ(P(keys), "CU: C-1 2024");
  // The key fields never pass 255 bytes.
  unsigned char full[256];
  full[0] = 250;
  std::memset(full + 1, 'x', 250);
  AddMainKeyFields(cu, customer.p(), full);
  EXPECT_EQ(full[0], 255);
  EXPECT_EQ(P(full).substr(250), " C-1 ");
}

TEST_F(RecidText, CompanyAndRegisterOfBothFormsAndTheLinkDump) {
  const hstring id = Id(cu, 4, nullptr);
  FileDesc2* reg = nullptr;
  int32_t company = -1;
  EXPECT_TRUE(GetRLinkFields(id, &reg, &company));
  EXPECT_EQ(reg, cu);
  EXPECT_EQ(company, 4);
  unsigned char lengthByte[256];
  lengthByte[0] = uint8_t(id.length());
  std::memcpy(lengthByte + 1, id.data(), size_t(id.length()));
  company = -1;
  EXPECT_TRUE(GetRLinkFields(lengthByte, nullptr, &company));
  EXPECT_EQ(company, 4);
  EXPECT_FALSE(GetRLinkFields(hstring().copyc("\x01" "4Nope"), &reg, nullptr));
  EXPECT_EQ(reg, nullptr);

  // A company without a code is written by number when asked for its code.
  unsigned char byCode[256], byNumber[256];
  Rec customer(cu);
  customer.set("Code", "K");
  ASSERT_TRUE(BuildRecordIdStr(cu, 2, customer.p(), byCode, false, 120, true));
  ASSERT_TRUE(BuildRecordIdStr(cu, 2, customer.p(), byNumber, false, 120));
  EXPECT_EQ(P(byCode), P(byNumber));

  Rec order(orv);
  order.l("SerNr") = 9;
  Rec link(links);
  link.s("FromRecidStr") = Id(orv, 1, order.p());
  link.s("ToRecidStr") = Id(cu, 1, customer.p());
  std::string dump = "link";
  AppendRLinkRecordDebugString(link.p(), dump);
  EXPECT_EQ(dump, "link fromrecid: 1|ORVc|9 torecid: 1|CUVc|K|");
}

// The report paste text: the title, then the key fields, which keyText
// gets after the register's name; an empty or unknown id gives nothing.
TEST_F(RecidText, ReportPasteText) {
  Rec order(orv);
  order.l("SerNr") = 77;
  const hstring id = Id(orv, 1, order.p());
  unsigned char lengthByte[256];
  lengthByte[0] = uint8_t(id.length());
  std::memcpy(lengthByte + 1, id.data(), size_t(id.length()));
  std::string out, keyText;
  AttachPasteStrReport(lengthByte, hstring(), out, keyText);
  EXPECT_EQ(out.substr(out.size() - 3), " 77") << out;
  EXPECT_EQ(keyText, "ORVc: 77");
  const unsigned char empty[1] = {0};
  AttachPasteStrReport(empty, hstring(), out, keyText);
  EXPECT_EQ(out, "");
  const unsigned char unknown[] = {7, 1, '1', 'N', 'o', 'V', 'c', 0};
  AttachPasteStrReport(unknown, hstring(), out, keyText);
  EXPECT_EQ(out, "");
}

// One kept image across the ids of a walk: each id gives its own register,
// company and key in the image, also when the register changes and comes
// back; nothing a read left in the image (its name, its rows) is there at
// the next id of the same register; an id of no register here gives false.
TEST_F(RecidText, KeptImageTakesEachIdInTurn) {
  Rec stored(orv);
  FillOrder(stored, 512);
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, stored.p(), nullptr, &error, -1));
  Rec customer(cu);
  customer.set("Code", "C-1");
  customer.l("Year") = 2024;
  RecordIdImage kept;
  struct Case {
    hstring id;
    FileDesc2* reg;
    int32_t company, serial;
    const char* code;
  } cases[] = {
      {OrderId(512), orv, 1, 512, nullptr}, {Id(cu, 5, customer.p()), cu, 5, 0, "C-1"},
      {OrderId(512), orv, 1, 512, nullptr}, {OrderId(7, 3), orv, 3, 7, nullptr},
      {hstring().copyc("\x01" "7NoSuchVc"), nullptr, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    FileDesc2* reg = nullptr;
    handle_dummy_struct* image = nullptr;
    int32_t company = -1;
    ASSERT_EQ(kept.unpack(c.id, &reg, &image, &company), c.reg != nullptr);
    EXPECT_EQ(reg, c.reg);
    if (!c.reg) continue;
    EXPECT_EQ(company, c.company);
    auto field = [&](const char* name) {
      return reinterpret_cast<char*>(image) + FieldNameDescC(reg, name)->fo;
    };
    if (c.code) {
      const hstring& code = *reinterpret_cast<const hstring*>(field("Code"));
      EXPECT_EQ(std::string(code.data(), size_t(code.length())), c.code);
      EXPECT_EQ(*reinterpret_cast<int32_t*>(field("Year")), 2024);
      continue;
    }
    EXPECT_EQ(*reinterpret_cast<int32_t*>(field("SerNr")), c.serial);
    EXPECT_EQ(reinterpret_cast<const hstring*>(field("Name"))->length(), 0);
    EXPECT_EQ(GetSlot(field("Math")), nullptr);
    // The stored order is read into the kept image with its rows.
    if (c.serial == 512) {
      EXPECT_TRUE(m4_ReadFirstLPMain(orv, image, 0, kIxExact, nullptr, nullptr));
    }
  }
}

}  // namespace recidtext_test
