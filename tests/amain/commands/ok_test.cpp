// The OK command by window kind: record windows store and stay or close,
// record lists open their selected records or search.
#include "cmdfixture.h"
#include "commands/w4okcmd.h"
#include "commands/w4shell.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "defs/d8lookup.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

class OkTest : public CmdTest {};

TEST_F(OkTest, RecordWindowByStateAndMother) {
  LoadUnits();
  // State 0: nothing stored, true, the window stays.
  const int shown = Open("CUDClass", Customer("C0", "Zero"));
  ASSERT_GT(shown, 0);
  EXPECT_EQ(WindowState(shown), 0);
  EXPECT_TRUE(DoOK(shown, false, kOkButton));
  EXPECT_TRUE(WindowOpen(shown));
  EXPECT_EQ(StoredName("C0"), "");

  // A new record in a top-level window is stored; the window stays in 0.
  const int top = Open("CUDClass", Customer("C1", "First"));
  SetRs(top, kRsNew);
  EXPECT_TRUE(DoOK(top, false, kOkButton));
  EXPECT_TRUE(WindowOpen(top));
  EXPECT_EQ(WindowState(top), 0);
  EXPECT_EQ(StoredName("C1"), "First");
  EXPECT_TRUE(TakeToolbarRefresh());

  // A child record window closes after its store; "US2DClass" stays.
  struct Case {
    const char* cls;
    bool staysOpen;
  };
  for (const Case& c : {Case{"CUDClass", false}, Case{"US2DClass", true}}) {
    const std::string code = std::string("K") + c.cls;
    const int child = Open(c.cls, Customer(code, "Child"), short(top));
    ASSERT_GT(child, 0) << c.cls;
    SetRs(child, kRsNew);
    EXPECT_TRUE(DoOK(child, false, kOkButton)) << c.cls;
    EXPECT_EQ(WindowOpen(child), c.staysOpen) << c.cls;
    EXPECT_EQ(StoredName(code), "Child") << c.cls;
  }
}

TEST_F(OkTest, ChangedRecordIsUpdatedAndAFailedStoreKeepsTheState) {
  LoadUnits();
  Store("C2", "Before");
  const int w = Open("CUDClass", Customer("C2", "Before"));
  ASSERT_TRUE(DoUpdate(w));
  EXPECT_EQ(WindowState(w), kRsChanged);
  SetField(w, "Name", "After");
  EXPECT_TRUE(DoOK(w, false, kOkButton));
  EXPECT_EQ(StoredName("C2"), "After");
  EXPECT_EQ(WindowState(w), 0);

  // A second insert of the same key is refused: false, the state stays.
  const int dup = Open("CUDClass", Customer("C2", "Again"));
  SetRs(dup, kRsNew);
  EXPECT_FALSE(DoOK(dup, false, kOkButton));
  EXPECT_EQ(WindowState(dup), kRsNew);
  EXPECT_EQ(StoredName("C2"), "After");
}

TEST_F(OkTest, TheOkHookRefusesTheStore) {
  LoadUnits(
      "GLOBAL FUNCTION BOOLEAN CUDClassOnOKWindow(INTEGER wn) BEGIN "
      "CUDClassOnOKWindow = false; END;\n");
  const int w = Open("CUDClass", Customer("C3", "Hooked"));
  SetRs(w, kRsNew);
  EXPECT_FALSE(DoOK(w, false, kOkScript));
  EXPECT_EQ(StoredName("C3"), "");
  EXPECT_EQ(WindowState(w), kRsNew);
}

TEST_F(OkTest, ListOpensOneWindowPerSelectedRowWithItsKeyAndLevel) {
  LoadUnits();
  std::vector<int32_t> ids = {Store("A1", "One"), Store("A2", "Two"), -1, Store("A3", "Three")};
  const int list = Open("CULClass");
  ASSERT_GT(list, 0);
  WindowDesc(list)->keynr = 2;
  WindowDesc(list)->accesslevel = 9;
  RLSetSelectionIDs(list, ids);
  const int before = OpenCount();
  EXPECT_TRUE(DoOK(list, false, kOkList));
  ASSERT_EQ(OpenCount(), before + 3);
  std::vector<std::string> names;
  for (int w = 1; w <= 100; w++) {
    if (!WindowOpen(w) || !WindowIsNamedClass(short(w), "CUDClass")) continue;
    EXPECT_EQ(WindowDesc(w)->keynr, 2);
    EXPECT_EQ(WindowDesc(w)->accesslevel, 9);
    names.push_back(Field(w, "Name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));
}

TEST_F(OkTest, ShiftOrNoSelectionSearchesTheList) {
  LoadUnits();
  const int32_t id = Store("B1", "One");
  const int list = Open("CULClass");
  for (bool shift : {true, false}) {
    RLSetSelectionIDs(list, shift ? std::vector<int32_t>{id} : std::vector<int32_t>{});
    WindowDesc(list)->reload = 0;
    const int before = OpenCount();
    EXPECT_TRUE(DoOK(list, shift, kOkList));
    EXPECT_EQ(OpenCount(), before) << shift;
    EXPECT_EQ(WindowDesc(list)->reload, 1) << "searched " << shift;
  }
}

// A full window table stops the list's OK with one message for the rows
// left, instead of one failed open per row.
TEST_F(OkTest, AFullWindowTableStopsTheListOkWithOneMessage) {
  LoadUnits();
  std::vector<int32_t> ids;
  for (int i = 0; i < 5; i++) ids.push_back(Store("F" + std::to_string(i), "Row"));
  const int list = Open("CULClass");
  RLSetSelectionIDs(list, ids);
  while (OpenCount() < kLastWindow - 2) ASSERT_GT(Open("PlainWClass"), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(DoOK(list, false, kOkList));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(OpenCount(), kLastWindow);
  // The alert (its console line; the log, without a sink here, adds one
  // more line of the bare text).
  const std::string shown = std::string("Error: ") + kWindowTableFull;
  size_t n = 0;
  for (size_t at = err.find(shown); at != std::string::npos; at = err.find(shown, at + 1)) n++;
  EXPECT_EQ(n, 1u) << err;
}

// OK in a row-block settings window stores the rows the window shows
// (kept at the start of its record area) and closes it; the stored rows
// read back as edited, not as an empty block.
TEST_F(OkTest, RowBlockWindowStoresItsRows) {
  LoadUnits("WINDOW OkRowsWClass BEGIN WINDOWBEGIN(\"Rows\", OkRowsWClass, 9, \"\"); USEVIEW(RepDefBlock); "
            "EndWindow; END;\n");
  BlockDesc* block = NameToBlock("RepDefBlock");
  ASSERT_NE(block, nullptr);
  auto put = [&](M4Handle* rows, int at, const char* name, bool insert) {
    row r(block);
    r.set_cstring("shortname", name);
    if (insert) BlockRowInsert(block, rows, at, r.get_dpr());
    else BlockRowPut(block, rows, at, r.get_dpr());
  };
  auto names = [&](M4Handle rows) {
    std::string all;
    for (int i = 0; i < BlockRowCnt(block, rows); i++) {
      row r(block);
      BlockRowGet(block, rows, i, r.get_dpr());
      hstring v;
      r.get_string("shortname", v);
      all += std::string(v.data() ? v.data() : "", size_t(v.length())) + ";";
    }
    return all;
  };
  M4Handle stored = nullptr;
  put(&stored, 0, "first", true);
  put(&stored, 1, "second", true);
  ASSERT_EQ(m4_BlockUpdate(block, stored, HandleSize(stored), false), 0);
  DisposeBlock(block, &stored);

  const int wn = Open("OkRowsWClass");
  ASSERT_GT(wn, 0);
  M4Handle* rows = static_cast<M4Handle*>(GetRa(wn));
  ASSERT_TRUE(HBlockNGet(rows, block));
  ASSERT_EQ(names(*rows), "first;second;");
  put(rows, 1, "edited", false);
  EXPECT_TRUE(DoOK(wn, false, kOkButton));
  EXPECT_FALSE(WindowOpen(wn));

  M4Handle back = nullptr;
  ASSERT_TRUE(HBlockNGet(&back, block));
  EXPECT_EQ(names(back), "first;edited;");
  DisposeBlock(block, &back);
}

// The print-selection window's OK stores its record under the report's
// name (a second OK updates it) and closes the window.
TEST_F(OkTest, ThePrintSelectionIsStoredAndTheWindowCloses) {
  LoadUnits();
  FileDesc2* reg = NameToVc(ggp, "PrintSelVc");
  ASSERT_NE(reg, nullptr);
  for (const char* printer : {"First", "Second"}) {
    record sel(reg);
    sel.set_cstring("repname", "SalesRn");
    sel.set_cstring("printername", printer);
    const int w = Open("PrSelClass", sel.get_dpr());
    ASSERT_GT(w, 0) << printer;
    DoOK(w, false, kOkButton);
    EXPECT_FALSE(WindowOpen(w)) << printer;
    ScopedImage image(reg);
    F4SetStr(reg, image.get(), "repname", hstring().copyc("SalesRn"));
    ASSERT_TRUE(m4_ReadFirstLPMain(reg, image.get(), 1, kIxExact, nullptr, nullptr)) << printer;
    hstring name;
    F4GetStr(reg, image.get(), "printername", name);
    EXPECT_EQ(std::string(name.data() ? name.data() : "", size_t(name.length())), printer);
  }
}

}  // namespace
