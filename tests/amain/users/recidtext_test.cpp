// Record identifiers of the import path and the logs: the readable text,
// the identifier read from an import line (with its size limit) and the
// import-file list rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "records/m4companies.h"
#include "users/u4recidtext.h"

namespace recidtext_test {

using namespace dbfixture;

class RecidText : public DbTest {};

// The fields of one import line, in order.
std::function<bool(std::string*)> Line(std::vector<std::string> fields) {
  auto at = std::make_shared<size_t>(0);
  return [fields = std::move(fields), at](std::string* out) {
    if (*at >= fields.size()) return false;
    *out = fields[(*at)++];
    return true;
  };
}

TEST_F(RecidText, ReadableIdentifiers) {
  Rec order(orv);
  order.l("SerNr") = 7;
  const std::string code = CompanyEntryOf(1) ? CompanyEntryOf(1)->compCode : "1";
  EXPECT_EQ(BuildRecordIdStr2(orv, -1, order.p()), ":ORVc:7");
  EXPECT_EQ(BuildRecordIdStr2(orv, 1, order.p()), code + ":ORVc:7");
  EXPECT_EQ(BuildRecordIdStr2(orv, 1, nullptr), code + ":ORVc");
  EXPECT_EQ(BuildRecordIdStr2(nullptr, 1, order.p()), "");
  Rec link(links);
  link.set("FromRecidStr", "a");
  link.set("ToRecidStr", "b");
  EXPECT_EQ(BuildRecordIdStr2(links, -1, link.p()), ":RLinkVc:a:b");
  EXPECT_EQ(ActualFileCompanyInServer(orv, 3), 3);
}

TEST_F(RecidText, IdentifiersFromImportLinesStayWithinTheirLimit) {
  std::string id;
  // A blank company is the current company's code (its number when it has
  // none: an empty company part would not unpack); the key in stored form.
  ASSERT_TRUE(ReadOneRecordIdStr(Line({" ", "ORVc", "12"}), &id));
  std::string code = CompanyEntryOf(GetThreadCompno()) ? CompanyEntryOf(GetThreadCompno())->compCode : "";
  if (code.empty()) code = std::to_string(GetThreadCompno());
  const std::string want = std::string(1, char(code.size())) + code + std::string("ORVc\0\0\0\0\x0c", 9);
  EXPECT_EQ(id, std::string(1, char(want.size())) + want);
  // An unknown register gives the empty identifier.
  ASSERT_TRUE(ReadOneRecordIdStr(Line({"1", "NoSuchVc", "12"}), &id));
  EXPECT_EQ(id, std::string(1, '\0'));
  // Parts adding up to 120 bytes or more refuse the line; nothing more is kept.
  EXPECT_FALSE(ReadOneRecordIdStr(Line({"1", "RLinkVc", std::string(100, 'x'), std::string(100, 'y')}), &id));
  EXPECT_EQ(id, std::string(1, '\0'));
}

TEST(ImportFileRows, AreFixedWidthColumns) {
  const std::string row = AddImportFileComment("in.txt", "14.12.2026", "first", "second", false);
  EXPECT_EQ(row.size(), 50u + 12u + 5u);
  EXPECT_EQ(row.substr(0, 7), "in.txt ");
  EXPECT_EQ(row.substr(50, 12), "14.12.2026  ");
  EXPECT_EQ(AddImportFileComment(std::string(60, 'n'), "d", "a", "b", true), std::string(50, 'n') + "d" +
                                                                                 std::string(11, ' ') + "b");
}

}  // namespace recidtext_test
