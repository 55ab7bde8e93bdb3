// The developer reports that read a database: the attachment audit, the
// reference checks and the register counts, on a small database built
// here; the primitives list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "chartest.h"
#include "devfixture.h"
#include "devtools/t4attach.h"
#include "devtools/t4devreports.h"
#include "devtools/t4dictreports.h"
#include "devtools/t4refcheck.h"
#include "files/f4filesenv.h"
#include "records/m4record.h"
#include "values/m4textsearch.h"

namespace {

using namespace dbfixture;

const char kA[] = "0000000A-00000000-00000000-00000000-00000001";
const char kB[] = "0000000B-00000000-00000000-00000000-00000002";
const char kC[] = "0000000C-00000000-00000000-00000000-00000003";

class DevReports : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "UUID", M4UUID},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "AccVc"}, {RecordField, "AccNumber", M4Str, 10}, {MainKeyBegin, "AccNumber"},
             {KeySegment, "AccNumber"}, {EndRecord}});
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "ARAcc", M4Str, 10, "AccVc"},
             {RecordField, "Other", M4Str, 10, "CUVc"}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {EndRecord}});
    Declare({{RecordBegin, "TaxMatrixVc"}, {RecordField, "TaxCode", M4Str, 10}, {RecordField, "Rate", M4Val},
             {MainKeyBegin, "TaxCode"}, {KeySegment, "TaxCode"}, {EndRecord}});
    Declare({{RecordBegin, "PackedVc"}, {RecordField, "Code", M4Str, 10}, {RecordField, "Taxes", M4PackedMatrix},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "TrLogVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "DvSpecRc"}, {RecordField, "f1", M4Str, 60}, {RecordField, "long1", M4Long},
             {RecordField, "flags[0]", M4Int}, {MainKeyBegin, "f1"}, {KeySegment, "f1"}, {EndRecord}});
  }
  void TearDown() override {
    StopRecording();
    std::memcpy(gfilesp->workFolder, savedFolder_, sizeof savedFolder_);
    DbTest::TearDown();
  }
  void SetUp() override {
    DbTest::SetUp();
    std::memcpy(savedFolder_, gfilesp->workFolder, sizeof savedFolder_);
  }
  void Insert(FileDesc2* reg, const std::function<void(Rec&)>& fill) {
    Rec r(reg);
    m4_NewPost(reg, r.p());
    fill(r);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(reg, r.p(), &id, true, 1));
  }
  static bool Has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
  char savedFolder_[256];
  TempFolder work_;
};

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

m4_uuid_t Uuid(const char* text) {
  hstring h;
  h.copyc(text);
  m4_uuid_t id{};
  h.parse_uuid(&id);
  return id;
}

// One attachment with its file, one extra file, one record without a
// file, two other names, one folder and a link to a folder.
TEST_F(DevReports, AttachmentAudit) {
  FileDesc2* attach = NameToVc(ggp, "Attach2Vc");
  ASSERT_NE(attach, nullptr);
  int serial = 0;
  for (const char* id : {kA, kC}) {
    Insert(attach, [&](Rec& r) {
      r.l("SerNr") = ++serial;
      *static_cast<m4_uuid_t*>(r.at("UUID")) = Uuid(id);
    });
  }
  const std::string folder = work_.file("Attach");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Touch(folder + "/" + kA);
  Touch(folder + "/" + kB);
  Touch(folder + "/notes.txt");
  Touch(folder + "/ZZZZZZZZ-00000000-00000000-00000000-00000001");
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((folder + "/sub").c_str(), (folder + "/link").c_str()), 0);
  std::snprintf(gfilesp->workFolder, sizeof gfilesp->workFolder, "%s/", work_.path().c_str());
  RecordRows();
  record spec(NameToVc(ggp, "DvSpecRc"));
  AttachInfoRn(spec);
  std::vector<std::string> rows = RecordedRows();
  ASSERT_TRUE(Has(rows, "None-attachment files in the Attach folder")) << testing::PrintToString(rows);
  EXPECT_TRUE(Has(rows, "notes.txt"));
  EXPECT_TRUE(Has(rows, "ZZZZZZZZ-00000000-00000000-00000000-00000001"));
  EXPECT_TRUE(Has(rows, "link"));
  EXPECT_TRUE(Has(rows, "3"));
  const std::vector<std::string> tail = {
      "Subfolders in the Attach folder", "sub", "1", "",
      "Extra attachment files in the attach folder", kB, "1", "",
      "Missing attachment files from the attach folder", kC, "1", "",
  };
  ASSERT_GE(rows.size(), tail.size());
  std::vector<std::string> last(rows.end() - long(tail.size()), rows.end());
  for (std::string& r : last) std::transform(r.begin(), r.end(), r.begin(), ::toupper);
  std::vector<std::string> want = tail;
  for (std::string& r : want) std::transform(r.begin(), r.end(), r.begin(), ::toupper);
  EXPECT_EQ(last, want) << testing::PrintToString(rows);

  // The audit alone: an identifier carried by two records and one file
  // leaves one missing.
  AttachAudit audit;
  ASSERT_TRUE(AuditAttachFolder(folder, {kA, kA, kC}, &audit));
  ASSERT_EQ(audit.missingFiles.size(), 2u);
  AttachAudit none;
  EXPECT_FALSE(AuditAttachFolder(work_.file("NoFolder"), {}, &none));
  EXPECT_TRUE(IsAttachmentName(kA));
  EXPECT_FALSE(IsAttachmentName("0000000A-00000000-00000000-00000000-0000000"));
  StopRecording();
}

// Broken references give one row each; sound ones none.
TEST_F(DevReports, ReferenceChecks) {
  FileDesc2* acc = NameToVc(ggp, "AccVc");
  FileDesc2* iv = NameToVc(ggp, "IVVc");
  ASSERT_TRUE(acc && iv);
  Insert(acc, [](Rec& r) { r.set("AccNumber", "1000"); });
  int n = 0;
  for (const char* code : {"1000", "9999", ""}) {
    Insert(iv, [&](Rec& r) {
      r.l("SerNr") = ++n;
      r.set("ARAcc", code);
      r.set("Other", "NOPE");
    });
  }
  RecordRows();
  record spec(NameToVc(ggp, "DvSpecRc"));
  ConectedRecsRn(spec);
  std::vector<std::string> rows = RecordedRows();
  int broken = 0;
  for (const std::string& r : rows) broken += r.find("|AccVc|9999") != std::string::npos;
  EXPECT_EQ(broken, 1) << testing::PrintToString(rows);
  for (const std::string& r : rows) EXPECT_EQ(r.find("1000"), std::string::npos) << r;

  // Links: order 1 exists, 99 does not; an id naming no register.
  Rec order(orv);
  FillOrder(order, 1);
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(orv, order.p(), &id, true, 1));
  Insert(links, [&](Rec& r) {
    r.s("FromRecidStr") = OrderId(1);
    r.s("ToRecidStr") = OrderId(99);
  });
  Insert(links, [&](Rec& r) {
    r.s("FromRecidStr") = OrderId(98);
    r.set("ToRecidStr", "garbage");
  });
  RecordRows();
  LinkedRecsRn(spec);
  rows = RecordedRows();
  std::vector<std::string> broken2;
  for (const std::string& r : rows)
    if (r.find("ORVc|") != std::string::npos || r.find("|?|") != std::string::npos) broken2.push_back(r);
  ASSERT_EQ(broken2.size(), 3u) << testing::PrintToString(rows);
  EXPECT_NE(broken2[0].find("|ORVc|99"), std::string::npos) << broken2[0];
  EXPECT_NE(broken2[1].find("|ORVc|98"), std::string::npos) << broken2[1];
  EXPECT_NE(broken2[2].find("|?|garbage"), std::string::npos) << broken2[2];
  StopRecording();
}

TEST_F(DevReports, RegisterCountsAndPrimitives) {
  for (int i = 1; i <= 3; i++) {
    Rec order(orv);
    FillOrder(order, i);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(orv, order.p(), &id, true, 1));
  }
  record spec(NameToVc(ggp, "DvSpecRc"));
  spec.set_cstring("f1", "ORVc");
  RecordRows();
  RegCountList(spec);
  std::vector<std::string> rows = RecordedRows();
  bool found = false;
  for (const std::string& r : rows) found = found || (r.find("|3|") != std::string::npos && r.find("ORVc") != std::string::npos);
  EXPECT_TRUE(found) << testing::PrintToString(rows);
  spec.set_long("long1", 10);
  RecordRows();
  RegCountList(spec);
  for (const std::string& r : RecordedRows()) EXPECT_EQ(r.find("ORVc"), std::string::npos) << r;

  RecordRows();
  QslSpecRn(spec);
  rows = RecordedRows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Primitive");
  bool store = false, blockStore = false;
  for (const std::string& r : rows) {
    store = store || (r.rfind("updating function ", 0) == 0 && r.find(" RECORDSTORE(") != std::string::npos);
    blockStore = blockStore || (r.rfind("updating procedure BLOCKSTORE(", 0) == 0 && r.back() == ';');
  }
  EXPECT_TRUE(store);
  EXPECT_TRUE(blockStore);
  std::string name, description;
  GetFieldType(57, &name, &description);
  EXPECT_EQ(name + "/" + description, "M4PackedMatrix/Packed Matrix, base64 data");
  GetFieldType(11, &name, &description);
  EXPECT_EQ(name + description, "");
  StopRecording();
}

// Every character code stands once, under its weight.
TEST_F(DevReports, SortOrderListsEveryCharacterOnce) {
  chartest::Save();
  chartest::UseRealTables(0);
  record spec(NameToVc(ggp, "DvSpecRc"));
  RecordRows();
  SortOrderReport(spec);
  std::vector<std::string> rows = RecordedRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].rfind("Language|", 0), 0u) << rows[0];
  ASSERT_EQ(rows.size(), 257u) << testing::PrintToString(rows);
  EXPECT_TRUE(Has(rows, "'A'") || Has(rows, "'a'|'A'")) << testing::PrintToString(rows);
  EXPECT_TRUE(Has(rows, "0"));
  StopRecording();
  chartest::Restore();
}

// The export formats: a packed-matrix field shows the "TaxMatrixVc"
// format indented; a register named "Tr..." is never listed.
TEST_F(DevReports, ExportFormats) {
  record spec(NameToVc(ggp, "DvSpecRc"));
  RecordRows();
  ExpImpList(spec);
  std::vector<std::string> rows = RecordedRows();
  bool packed = false, taxRow = false, rate = false;
  for (const std::string& r : rows) {
    EXPECT_NE(r.rfind("TrLogVc", 0), 0u) << r;
    packed = packed || r.find("Taxes|M4PackedMatrix") != std::string::npos;
    taxRow = taxRow || r == "This Register is base64 encoded data";
    rate = rate || r.find("Rate|M4Val|") != std::string::npos;
  }
  EXPECT_TRUE(packed) << testing::PrintToString(rows);
  EXPECT_TRUE(taxRow);
  EXPECT_TRUE(rate);
  // Restricted to one register.
  spec.set_cstring("f1", "ORVc");
  RecordRows();
  ExpImpList(spec);
  for (const std::string& r : RecordedRows()) EXPECT_EQ(r.find("PackedVc"), std::string::npos) << r;
  StopRecording();
}

}  // namespace
