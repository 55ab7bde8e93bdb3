// Settings windows opened on a real database: the window's first content
// is its block as stored (a single block in the record area, a row
// block's rows in the handle at its start), so that the OK of an
// unchanged or partly changed window stores the stored values again
// rather than blanks over them.
#include <string>

#include "amain/commands/cmdfixture.h"
#include "controls/w4control.h"
#include "lists/u4regwindow.h"
#include "lists/u4settingsok.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

constexpr const char kSettingsUnits[] =
    "WINDOW SwSetWClass BEGIN WINDOWBEGIN(\"Set\", SwSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
    "EditField(100, 20, 200, \"Text\", 3, Text, false, \"\"); EndWindow; END;\n"
    "WINDOW SwRowsWClass BEGIN WINDOWBEGIN(\"Rows\", SwRowsWClass, 9, \"\"); USEVIEW(RepDefBlock); "
    "EndWindow; END;\n";

class SettingsWinTest : public CmdTest {
 public:
  static std::string Text(const hstring& v) { return std::string(v.data() ? v.data() : "", size_t(v.length())); }
  // The "shortname" of every row, each followed by ";".
  static std::string Names(BlockDesc* block, M4Handle rows) {
    std::string all;
    for (int i = 0; i < BlockRowCnt(block, rows); i++) {
      row r(block);
      BlockRowGet(block, rows, i, r.get_dpr());
      hstring v;
      r.get_string("shortname", v);
      all += Text(v) + ";";
    }
    return all;
  }
};

TEST_F(SettingsWinTest, ASingleBlockWindowOpensWithItsBlockAndItsOkKeepsIt) {
  LoadUnits(kSettingsUnits);
  const int company = GetThreadCompno();
  M4BlockSetText(company, "OpsSetBlock", "Text", hstring().copyc("stored"));
  const int wn = Open("SwSetWClass");
  ASSERT_GT(wn, 0);
  RegOpen(wn, nullptr);
  ASSERT_TRUE(WindowOpen(wn));
  hstring shown;
  GetControlValueAsString(wn, GetCdescp(short(wn), 0), shown);
  EXPECT_EQ(Text(shown), "stored");
  // Accepted unchanged: the block stays as it was.
  EXPECT_TRUE(SblOK(wn));
  hstring stored;
  ASSERT_TRUE(M4BlockGetText(company, "OpsSetBlock", "Text", stored));
  EXPECT_EQ(Text(stored), "stored");
}

TEST_F(SettingsWinTest, ARowBlockWindowOpensWithItsRowsAndItsOkKeepsThem) {
  LoadUnits(kSettingsUnits);
  BlockDesc* block = NameToBlock("RepDefBlock");
  ASSERT_NE(block, nullptr);
  M4Handle stored = nullptr;
  for (const char* name : {"first", "second"}) {
    row r(block);
    r.set_cstring("shortname", name);
    BlockRowInsert(block, &stored, BlockRowCnt(block, stored), r.get_dpr());
  }
  ASSERT_EQ(m4_BlockUpdate(block, stored, HandleSize(stored), false), 0);
  DisposeBlock(block, &stored);

  const int wn = Open("SwRowsWClass");
  ASSERT_GT(wn, 0);
  RegOpen(wn, nullptr);
  ASSERT_TRUE(WindowOpen(wn));
  EXPECT_EQ(Names(block, *static_cast<M4Handle*>(GetRa(wn))), "first;second;");
  EXPECT_TRUE(HblOK(wn));
  M4Handle back = nullptr;
  ASSERT_TRUE(HBlockNGet(&back, block));
  EXPECT_EQ(Names(block, back), "first;second;");
  DisposeBlock(block, &back);
}

}  // namespace
