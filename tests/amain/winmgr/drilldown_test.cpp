// Report drill-down on a fresh database: history versions compared with
// the next stored version or the current record, the differences record
// of matrix rows on one side only, and nothing during a nested request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4thread.h"
#include "engine/d4byteturn.h"
#include "engine/d4pack.h"
#include "links/l4recid.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "startup/m4seams.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "platform/osheadless.h"
#include "files/f4file.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4drilldown.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

using namespace dbfixture;

constexpr const char kDrillUnits[] =
    "WINDOW RecordDiffDClass BEGIN WINDOWBEGIN(\"Differences\", RecordDiffDClass, 3, \"\"); "
    "USEVIEW(ResolveConflictVc); EndWindow; END;\n"
    "WINDOW ItemDClass BEGIN WINDOWBEGIN(\"Item\", ItemDClass, 3, \"\"); USEVIEW(ItemVc); EndWindow; END;\n"
    "WINDOW NumDClass BEGIN WINDOWBEGIN(\"Num\", NumDClass, 3, \"\"); USEVIEW(NumVc); EndWindow; END;\n"
    "WINDOW HistRClass BEGIN WINDOWBEGIN(\"History\", HistRClass, 4, \"\"); EndWindow; END;\n";

std::string DrillS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)); }

class DrillDown : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "ItemVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Price", M4Long}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "Note", M4Str, 20}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "NumVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RHistVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RecidStr", M4RLink, 120},
             {RecordField, "accode", M4Int}, {RecordField, "Math", M4Blob}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {KeyBegin, "RecidStr"}, {KeySegment, "RecidStr"}, {KeySegment, "SerNr"},
             {EndRecord}});
    Declare({{RecordBegin, "ResolveConflictVc"}, {RecordField, "Vc", M4Str, 20}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Row", M4Int}, {ArrayField, "FieldName", M4Str, 30},
             {ArrayField, "LocalValue", M4Str, 255}, {ArrayField, "RemoteValue", M4Str, 255}, {EndArray},
             {EndRecord}});
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kDrillUnits, &code), "");
    qob_ = tmp.file("drill.qob");
    WriteBytes(qob_, QobFileBytes({{"qsl/drill.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(qob_.c_str(), 0, exec));
    items = NameToVc(ggp, "ItemVc");
    hist = NameToVc(ggp, "RHistVc");
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    HeadlessReset();
    ClearAllWindowDefs();
    UnmapQob(qob_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    OwnRegistersDbTest::TearDown();
  }
  record Item(const char* name, int32_t price, int rows) {
    record r(items);
    r.set_cstring("Code", "A1");
    r.set_cstring("Name", name);
    r.set_long("Price", price);
    row line(items);
    for (int i = 0; i < rows; i++) {
      line.set_cstring("Note", (NumberedText("n", i)).c_str());
      r.add_row(line);
    }
    return r;
  }
  // A history entry holding the version given.
  void Entry(int32_t serial, record& version, int16_t accode) {
    record copy(items);
    copy.copy(version.get_dpr());
    Do_ByteTurnPost(items, copy.get_dpr(), kTurnToStored);
    handle_dummy_struct* packed = D4RecordPack(items, copy.get_dpr());
    Do_ByteTurnPost(items, copy.get_dpr(), kTurnToHost);
    ASSERT_NE(packed, nullptr);
    record e(hist);
    e.set_long("SerNr", serial);
    hstring id;
    BuildRecordIdStrH(items, 1, version.get_dpr(), id);
    e.set_string("RecidStr", id);
    e.set_integer("accode", accode);
    e.set_blob_no_dup("Math", packed);
    ASSERT_TRUE(RecordInsert(hist, e.get_dpr()));
  }
  // The rows of the differences window: "row field local|remote".
  std::vector<std::string> Diffs() {
    const int wn = WNameFind("RecordDiffDClass", CurCompileType());
    if (wn <= 0) return {"none"};
    record out(NameToVc(ggp, "ResolveConflictVc"), WindowDesc(wn)->ra, nullptr);
    std::vector<std::string> lines;
    row line(NameToVc(ggp, "ResolveConflictVc"));
    for (int r = 0; r < out.count_rows(); r++) {
      out.get_row(r, line);
      hstring name, a, b;
      line.get_string("FieldName", name);
      line.get_string("LocalValue", a);
      line.get_string("RemoteValue", b);
      lines.push_back(std::to_string(line.get_integer("Row")) + " " + DrillS(name) + " " + DrillS(a) + "|" + DrillS(b));
    }
    out.abandon();
    WClose(short(wn), 1);
    return lines;
  }
  glExecType* exec = nullptr;
  std::string qob_;
  FileDesc2* items = nullptr;
  FileDesc2* hist = nullptr;
};

// Three versions of one item: the first compares with the second stored
// version, not with the record as it is now; the newest with the record
// as it is now; an entry with no earlier version with an empty record.
TEST_F(DrillDown, HistoryComparesWithTheNextVersionThenTheCurrentRecord) {
  record v1 = Item("first", 10, 0), v2 = Item("second", 10, 0), now = Item("third", 12, 0);
  ASSERT_TRUE(RecordInsert(items, now.get_dpr()));
  Entry(5, v1, 1);
  Entry(9, v2, 1);
  record other = Item("first", 10, 0);
  other.set_cstring("Code", "B1");
  Entry(12, other, 0);
  const int report = WOpen("HistRClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(report, 0);
  hstring value, extra;
  RepDblClk(short(report), "DblRHistCompare", value, extra.copyc("5,x"));
  EXPECT_EQ(Diffs(), (std::vector<std::string>{"-1 Name first|second"}));
  RepDblClk(short(report), "DblRHistCompare", value, extra.copyc("9"));
  EXPECT_EQ(Diffs(), (std::vector<std::string>{"-1 Name second|third", "-1 Price 10|12"}));
  RepDblClk(short(report), "DblRHistCompare", value, extra.copyc("12"));
  EXPECT_EQ(Diffs(), (std::vector<std::string>{"-1 Code |B1", "-1 Name |first", "-1 Price |10"}));

  // An old version opens in the record window.
  RepDblClk(short(report), "DblRHist", value, extra.copyc("9"));
  const int opened = WNameFind("ItemDClass", CurCompileType());
  ASSERT_GT(opened, 0);
  record shown(items, WindowDesc(opened)->ra, nullptr);
  hstring name;
  shown.get_string("Name", name);
  shown.abandon();
  EXPECT_EQ(DrillS(name), "second");
}

// Identical records differ in nothing; three rows against one list the two
// extra rows with an empty remote value.
TEST_F(DrillDown, DifferencesListOneSidedRows) {
  record a = Item("same", 1, 0), b = Item("same", 1, 0);
  ASSERT_GT(CompareRecordsDiffs(a, b), 0);
  EXPECT_TRUE(Diffs().empty());
  record three = Item("same", 1, 3), one = Item("same", 1, 1);
  ASSERT_GT(CompareRecordsDiffs(three, one), 0);
  EXPECT_EQ(Diffs(), (std::vector<std::string>{"1 Note n1|", "2 Note n2|"}));
}

// During a nested request a double-click does nothing.
TEST_F(DrillDown, NothingDuringANestedRequest) {
  record v1 = Item("first", 10, 0), now = Item("third", 12, 0);
  ASSERT_TRUE(RecordInsert(items, now.get_dpr()));
  Entry(5, v1, 1);
  const int report = WOpen("HistRClass", nullptr, 0, 0, nullptr);
  hstring value, extra;
  SetThreadSendLevel(1);
  RepDblClk(short(report), "DblRHistCompare", value, extra.copyc("5"));
  SetThreadSendLevel(0);
  EXPECT_EQ(Diffs(), (std::vector<std::string>{"none"}));
}

// A mail report's line names a register in its value and the key in the
// second item of the extra text, also for a numeric key.
TEST_F(DrillDown, AMailReportLineOpensTheRecordByTheSecondItem) {
  FileDesc2* nums = NameToVc(ggp, "NumVc");
  for (int32_t n : {7, 99}) {
    record r(nums);
    r.set_long("SerNr", n);
    r.set_cstring("Name", n == 7 ? "seven" : "ninety-nine");
    ASSERT_TRUE(RecordInsert(nums, r.get_dpr()));
  }
  const int report = WOpen("HistRClass", nullptr, 0, 0, nullptr);
  hstring value, extra;
  RepDblClk(short(report), "DblMailPostMaster", value.copyc("  NumVc, bounced"), extra.copyc("99,7"));
  const int wn = WNameFind("NumDClass", CurCompileType());
  ASSERT_GT(wn, 0);
  record shown(nums, WindowDesc(wn)->ra, nullptr);
  EXPECT_EQ(shown.get_long("SerNr"), 7);
  shown.abandon();
}

}  // namespace
