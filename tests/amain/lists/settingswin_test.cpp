// Settings windows opened on a real database: the window's first content
// is its block as stored (a single block in the record area, a row
// block's rows in the handle at its start), so that the OK of an
// unchanged or partly changed window stores the stored values again
// rather than blanks over them. Its OK checks the matrix rows before the
// store, and a refused check or store puts the focus on the field it
// names.
#include <string>
#include <vector>

#include "accounting/a4blockhooks.h"

#include "amain/commands/cmdfixture.h"
#include "controls/w4control.h"
#include "defs/d8matrix.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "lists/u4regwindow.h"
#include "lists/u4reload.h"
#include "lists/u4rights.h"
#include "lists/u4settingsok.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/m4session.h"

namespace {

constexpr const char kSettingsUnits[] =
    "WINDOW SwSetWClass BEGIN WINDOWBEGIN(\"Set\", SwSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
    "EditField(100, 20, 200, \"Text\", 3, Text, false, \"\"); EndWindow; END;\n"
    "WINDOW SwRowsWClass BEGIN WINDOWBEGIN(\"Rows\", SwRowsWClass, 9, \"\"); USEVIEW(RepDefBlock); "
    "EndWindow; END;\n"
    "WINDOW SwTwoWClass BEGIN WINDOWBEGIN(\"Two\", SwTwoWClass, 8, \"\"); USEVIEW(SwTwoBlock); "
    "EditField(100, 20, 200, \"First\", 3, First, false, \"\"); "
    "EditField(100, 40, 200, \"Second\", 3, Second, false, \"\"); EndWindow; END;\n"
    "WINDOW SwMatWClass BEGIN WINDOWBEGIN(\"Matrix\", SwMatWClass, 9, \"\"); SETWRECT(20, 40, 420, 400); "
    "USEVIEW(RepDefBlock);\n"
    "  MATRIXBEGIN(4, 40, -10, -40, Rows, 5);\n"
    "  MATCOL(1, 80, \"Name\", 3, shortname, false, \"\");\n"
    "  MATCOL(1, 80, \"Report\", 3, repname, false, \"\");\n"
    "  EndWindow; END;\n";

class SettingsWinTest : public CmdTest {
 public:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{BlockBegin, "SwTwoBlock"}, {RecordField, "First", M4Str, 20}, {RecordField, "Second", M4Str, 20},
             {EndBlock}});
  }
  void TearDown() override {
    ClearBlockHooks();
    CmdTest::TearDown();
  }
  static std::vector<int32_t> Messages(const UserErrorCollection& c) {
    std::vector<int32_t> out;
    for (const CollectedMessage& m : c.collected().messages) out.push_back(m.number);
    return out;
  }
  // Replaces the rows by rows of these names.
  static void PutRows(BlockDesc* block, M4Handle* rows, const std::vector<std::string>& names) {
    DisposeBlock(block, rows);
    for (const std::string& name : names) {
      row r(block);
      r.set_cstring("shortname", name.c_str());
      BlockRowInsert(block, rows, BlockRowCnt(block, *rows), r.get_dpr());
    }
  }
  static void StoreRows(BlockDesc* block, const std::vector<std::string>& names) {
    M4Handle stored = nullptr;
    PutRows(block, &stored, names);
    ASSERT_EQ(m4_BlockUpdate(block, stored, HandleSize(stored), false), 0);
    DisposeBlock(block, &stored);
  }
  static std::string StoredNames(BlockDesc* block) {
    M4Handle back = nullptr;
    EXPECT_TRUE(HBlockNGet(&back, block));
    const std::string names = Names(block, back);
    DisposeBlock(block, &back);
    return names;
  }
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

// A settings window the user's rights close (the window or its block)
// says so by its title and does not open (its block would not come, the window would stand blank
// for the settings); one the rights let the user only see opens with the
// block and no change begins; a full level opens for changes.
TEST_F(SettingsWinTest, ASettingsWindowClosedToTheUserSaysSoAndStaysShut) {
  LoadUnits(kSettingsUnits);
  ClearRegTables(nullptr);
  RegSettingWS("Operations settings", "", "SwSetWClass", "");
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  const m4_slot_id before = GetThreadSlotno();
  M4BlockSetText(GetThreadCompno(), "OpsSetBlock", "Text", hstring().copyc("stored"));
  // The rights name the window or its block (as the server checks a
  // block's read).
  struct Case {
    const char* name;
    int16_t level;
    bool opens, changes;
  };
  for (const Case c : {Case{"SwSetWClass", 5, false, false}, Case{"OpsSetBlock", 5, false, false},
                       Case{"SwSetWClass", 2, true, false}, Case{"SwSetWClass", 1, true, true}}) {
    SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(c.level));
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "STAFF";
    access->rows = {{kAccWindow, c.name, c.level}};
    SetSlotAccess(slot, access);
    SetThreadSlotno(slot);
    DoReloadUserInterface(true);
    UserErrorCollection errors;
    const int wn = Open("SwSetWClass");
    if (!c.opens) {
      EXPECT_EQ(wn, 0);
      EXPECT_EQ(errors.collected().number, 1274);
      EXPECT_EQ(errors.collected().text, "Operations settings");
      continue;
    }
    ASSERT_GT(wn, 0);
    EXPECT_EQ(errors.collected().number, -1);
    RegOpen(wn, nullptr);
    hstring shown;
    GetControlValueAsString(wn, GetCdescp(short(wn), 0), shown);
    EXPECT_EQ(Text(shown), "stored");
    EXPECT_EQ(CanDoUpdate(wn), c.changes);
    WClose(short(wn), 1);
  }
  SetThreadSlotno(before);
  (void)SetSlotUsage(slot, kSlotFree);
  ClearRegTables(nullptr);
}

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

// OK of a row-block window checks its matrix rows first: a blank row
// between rows with data is refused with message 1006, the focus on that
// row's first field, the window open and the stored rows as they were;
// blank rows after the last with data are not stored.
TEST_F(SettingsWinTest, ARowBlockWindowsOkChecksItsMatrixRows) {
  LoadUnits(kSettingsUnits);
  BlockDesc* block = NameToBlock("RepDefBlock");
  ASSERT_NE(block, nullptr);
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    bool stored;
    const char* after;
  } cases[] = {{"a gap", {"first", "", "third"}, false, "kept;"},
               {"blank rows at the end", {"first", "second", "", ""}, true, "first;second;"}};
  for (const Case& c : cases) {
    StoreRows(block, {"kept"});
    const int wn = Open("SwMatWClass");
    ASSERT_GT(wn, 0) << c.what;
    RegOpen(wn, nullptr);
    PutRows(block, static_cast<M4Handle*>(GetRa(wn)), c.rows);
    UserErrorCollection messages;
    EXPECT_EQ(HblOK(wn), c.stored) << c.what;
    EXPECT_EQ(Messages(messages), c.stored ? std::vector<int32_t>{} : std::vector<int32_t>{1006}) << c.what;
    EXPECT_EQ(StoredNames(block), c.after) << c.what;
    EXPECT_EQ(WindowOpen(wn), !c.stored) << c.what;
    if (!c.stored && WindowOpen(wn)) {
      const MatrixDesc* m = WindowMatrix(wn);
      EXPECT_EQ(WindowFn(wn), m->firstColumn + 1 * m->columnCount) << c.what;
      WClose(short(wn), 1);
    }
  }
}

// A block check that refuses with a control number puts the focus on that
// control (the second field, the second cell of the first row), in both
// kinds of settings windows; the window stays open.
int16_t g_refusedAt = 0;

TEST_F(SettingsWinTest, AStoreRefusedWithAControlNumberFocusesThatControl) {
  LoadUnits(kSettingsUnits);
  auto refuse = [](BlockDesc*, const void*, int, handle_dummy_struct**) -> int16_t { return g_refusedAt; };
  SetBlockHooks("SwTwoBlock", refuse, nullptr, nullptr);
  SetBlockHooks("RepDefBlock", refuse, nullptr, nullptr);
  struct Case {
    const char* cls;
    bool (*ok)(int);
  } cases[] = {{"SwTwoWClass", &SblOK}, {"SwMatWClass", &HblOK}};
  for (const Case& c : cases) {
    const int wn = Open(c.cls);
    ASSERT_GT(wn, 0) << c.cls;
    RegOpen(wn, nullptr);
    int first = 1;
    if (const MatrixDesc* m = WindowMatrix(wn)) {
      first = m->firstColumn;
      PutRows(NameToBlock("RepDefBlock"), static_cast<M4Handle*>(GetRa(wn)), {"one"});
    }
    g_refusedAt = int16_t(first + 1);
    ASSERT_TRUE(EFGoto(short(wn), short(first), 1)) << c.cls;
    EXPECT_FALSE(c.ok(wn)) << c.cls;
    EXPECT_TRUE(WindowOpen(wn)) << c.cls;
    EXPECT_EQ(WindowFn(wn), first + 1) << c.cls;
  }
}

}  // namespace
