// Record lists over a real database and headless windows: the row cache's
// states and colours, struck-over cells, visible columns, the visible-row
// count, fetching by key position (ascending, descending, filtered on the
// client side), the single-row fetch, the sort-key path, and the reader of
// row replies with its refusals.
#include <cstring>

#include "base/m4area.h"
#include "testnumbered.h"
#include "base/m4log.h"
#include "lists/u4browsesearch.h"
#include "lists/u4rlselect.h"
#include "lists/u4strsel.h"
#include "rlfixture.h"
#include "server/s4loopback.h"
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The cells of a row: one message string per text.
handle_dummy_struct* CellsOf(const std::vector<std::string>& texts) {
  m4area* a = NewM4Area();
  for (const std::string& t : texts) {
    hstring h;
    h.copy_data(t.data(), int(t.size()));
    ROSendStrm(a, h);
  }
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  return M4HandleFromMem(bytes.data(), bytes.length());
}

TEST_F(RlTest, TheRowCacheKeepsStatesColoursAndCells) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  EXPECT_EQ(RLRowRecid(w, 0), -1) << "never fetched";
  EXPECT_FALSE(RLRowStruckOver(w, 0));
  struct Case {
    const char* what;
    int32_t status0;         // the stored row's status (-1: no row)
    kRowColor colour0;
    int32_t status;          // the new row
    kRowColor colour;
    int32_t recid;
    int32_t wantStatus, wantRecid;
    kRowColor wantColour;
    const char* wantCell;
  } cases[] = {
      {"new placeholder", -1, 0, kRowPlaceholder, kPlaceholderColour, -1, kRowPlaceholder, -1, 0, ""},
      {"placeholder over loaded", kRowLoaded, 5, kRowPlaceholder, kPlaceholderColour, -1, kRowRefreshing, 7, 5,
       "old"},
      {"placeholder over stale", kRowStale, 5, kRowPlaceholder, kPlaceholderColour, -1, kRowPlaceholder, -1, 5,
       "old"},
      {"loaded over placeholder", kRowPlaceholder, 0, kRowLoaded, 9, 8, kRowLoaded, 8, 9, "old"},
      {"colour 13 on a loaded row", kRowLoaded, 4, kRowLoaded, kPlaceholderColour, 7, kRowLoaded, 7, 4, "old"},
  };
  int row = 1;
  for (const Case& c : cases) {
    if (c.status0 >= 0) AddRlRow(w, CellsOf({"old"}), c.colour0, 7, row, c.status0);
    AddRlRow(w, nullptr, c.colour, c.recid, row, c.status);
    const RlRow* r = GetPhysicalRow(w, row);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->status, c.wantStatus) << c.what;
    EXPECT_EQ(r->recid, c.wantRecid) << c.what;
    EXPECT_EQ(r->colour, c.wantColour) << c.what;
    EXPECT_EQ(Cell(w, row, 0), c.wantCell) << c.what;
    row++;
  }
  // Struck over: the single byte 0x01 in any cell of a loaded or refreshing
  // row; two bytes starting with 0x01 are not the marker.
  AddRlRow(w, CellsOf({"C1", "N", "\x01"}), 0, 1, 20, kRowLoaded);
  AddRlRow(w, CellsOf({"C1", "N", "\x01x"}), 0, 2, 21, kRowLoaded);
  AddRlRow(w, CellsOf({"C1", "N", "\x01"}), 0, 3, 22, kRowStale);
  EXPECT_TRUE(RLRowStruckOver(w, 19));
  EXPECT_FALSE(RLRowStruckOver(w, 20));
  EXPECT_FALSE(RLRowStruckOver(w, 21)) << "stale";
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 20, kRowPlaceholder);
  EXPECT_TRUE(RLRowStruckOver(w, 19)) << "refreshing keeps its cells";
  List(w)->rlTop = 20;
  EXPECT_EQ(RLRowRecid(w, 1), 2);
  // A reopened window starts with an empty cache.
  WClose(short(w), 1);
  const int w2 = Open("CULClass");
  EXPECT_EQ(GetPhysicalRow(w2, 20), nullptr);
}

TEST_F(RlTest, VisibleColumnsFollowMirroringHidingAndAnchors) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  const int c = RlControl(w, 0);
  acdesc* a = WindowAcd(w, c);
  delete a->viscols;
  a->viscols = nullptr;
  WindowDesc(w)->mirrored = 1;
  InitVcp(w, c);
  int logical = -2;
  GetVisibleColumn(w, c, 0, &logical);
  EXPECT_EQ(logical, 2) << "right to left: the last column first";
  delete a->viscols;
  a->viscols = nullptr;
  WindowDesc(w)->mirrored = 0;
  InitVcp(w, c);
  ASSERT_EQ(VisibleRLColumns(w, c), 3);
  EXPECT_EQ(GetVisibleColumn(w, c, 3, &logical), nullptr);
  EXPECT_EQ(logical, -1);
  const int before = HeadlessListOf(w)->columnUpdates;
  SetLogicalColVisible(w, c, 0, false);
  SetLogicalColVisible(w, c, 0, false);  // already hidden: nothing
  EXPECT_FALSE(LogicalColVisible(w, c, 0));
  SetLogicalColVisible(w, c, 0, true);
  GetVisibleColumn(w, c, 2, &logical);
  EXPECT_EQ(logical, 0) << "shown again at the end";
  EXPECT_EQ(HeadlessListOf(w)->columnUpdates, before + 2);
  // Widths 50 and 140 from the left; no anchor flag set: every column is
  // placed from the right edge.
  const Rlcdesc* c0 = GetVisibleColumn(w, c, 0, &logical);
  const Rlcdesc* c1 = GetVisibleColumn(w, c, 1, &logical);
  const Rlcdesc* c2 = GetVisibleColumn(w, c, 2, &logical);
  if (c0->follows == 0 && c1->follows == 0 && c2->follows == 0) {
    EXPECT_EQ(VisibleColStartPos(w, c, 1), -(c1->width + c2->width));
    EXPECT_EQ(VisibleColStartPos(w, c, 0), -(c0->width + c1->width + c2->width) + 4);
  } else {
    int anchor = c0->follows ? 0 : c1->follows ? 1 : 2;
    EXPECT_EQ(VisibleColStartPos(w, c, 0), 4);
    if (anchor >= 1) {
      EXPECT_EQ(VisibleColStartPos(w, c, 1), c0->width);
    }
  }
}

TEST_F(RlTest, ColumnTypesAndDefaultRowHeights) {
  const int w = Open("CULClass");
  Rlcdesc col{};
  struct Case {
    int16_t type;
    int n;
    int want;
  } cases[] = {{18, 5, 3}, {28, 0, 0}, {54, 0, 4}, {55, 3, 5}, {1, 0, 0}};
  for (const Case& c : cases) {
    col.type = c.type;
    EXPECT_EQ(ColumnType(&col, c.n, w), c.want) << c.type;
  }
  std::strcpy(WindowDesc(w)->wclass, "MailLClass");
  col.type = 28;
  EXPECT_EQ(ColumnType(&col, 1, w), 3);
  EXPECT_EQ(ColumnType(&col, 2, w), 0);
  EXPECT_EQ(DefaultVsp(w), 16);
  std::strcpy(WindowDesc(w)->wclass, "WorkflowWClass");
  EXPECT_EQ(DefaultVsp(w), 30);
}

TEST_F(RlTest, TheVisibleFetchCountsRowsByRowHeight) {
  Customers(40);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  WindowDesc(w)->cs.rlRowHeight = 0;
  M4Rect r;
  GetRlRect(w, 0, &r);
  ASSERT_EQ(r.bottom - r.top, 400) << r.top << " " << r.bottom << " " << r.left << " " << r.right;
  struct Case {
    int height;
    int visible;
  } cases[] = {{16, 25}, {20, 19}, {0, 25} /* not known yet: the default */};
  for (const Case& c : cases) {
    List(w)->rowHeight = c.height;
    RLNewAllRows(w, 0, RlControl(w, 0));
    EXPECT_EQ(List(w)->rlVisible, c.visible) << c.height;
  }
  // From table row 0: row 0 is never stored; 31 rows asked, 30 stored.
  EXPECT_EQ(GetPhysicalRow(w, 0), nullptr);
  EXPECT_EQ(List(w)->rlCount, 41);
  EXPECT_EQ(Cell(w, 1, 0), "C001");
  EXPECT_EQ(Cell(w, 30, 0), "C030");
  EXPECT_EQ(GetPhysicalRow(w, 31), nullptr);
  EXPECT_TRUE(RLRowStruckOver(w, 6)) << "C007 is invalid";
  EXPECT_FALSE(RLRowStruckOver(w, 5));
  // Scrolled: the platform's first visible row is where the fetch starts.
  OSSetRlTop(w, 35);
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(Cell(w, 40, 0), "C040");
  EXPECT_EQ(GetPhysicalRow(w, 1)->status, kRowStale) << "earlier rows marked stale";
  EXPECT_EQ(GetPhysicalRow(w, 40)->status, kRowLoaded);
}

// The list's scroll bar moved to a row scrolls the list there; the row
// the user selected stays the only one selected.
TEST_F(RlTest, AScrollToARowLeavesTheSelection) {
  Customers(40);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  OSRLSelect(w, 3);
  RLSetScr(w, RlControl(w, 0), 12);
  EXPECT_EQ(OsGetRlTop(w), 11);
  EXPECT_EQ(OSRLMarkCnt(w), 1);
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 3);
}

// A local fetch colours each row by the class's row colour routine, run
// with that row's record; a class without one gets colour 0, and a routine
// loaded after a fetch colours the next fetch's rows.
TEST_F(RlTest, ALocalFetchColoursEachRowByItsRecord) {
  Customers(4);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  RLNewAllRows(w, 0, RlControl(w, 0));
  ASSERT_NE(GetPhysicalRow(w, 2), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 2)->colour, 0) << "no routine yet";
  LoadUnits(
      "GLOBAL FUNCTION INTEGER CULClassRowColor(RECORD CUVc r) BEGIN\n"
      "  CULClassRowColor = 3;\n"
      "  if (r.Code == \"C002\") then begin CULClassRowColor = 5; end;\n"
      "END;\n");
  RLNewAllRows(w, 0, RlControl(w, 0));
  for (int row = 1; row <= 4; row++) {
    ASSERT_NE(GetPhysicalRow(w, row), nullptr) << row;
    EXPECT_EQ(GetPhysicalRow(w, row)->colour, row == 2 ? 5 : 3) << row;
    EXPECT_EQ(Cell(w, row, 0), "C00" + std::to_string(row));
  }
  const int other = Open("CUSClass");
  ASSERT_GT(other, 0);
  RLNewAllRows(other, 0, RlControl(other, 0));
  ASSERT_NE(GetPhysicalRow(other, 2), nullptr);
  EXPECT_EQ(GetPhysicalRow(other, 2)->colour, 0) << "another class";
}

TEST_F(RlTest, DescendingKeysAndTheSingleRowFetch) {
  Customers(30);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  WindowDesc(w)->sortorder = 1;
  RLNewNRows(w, 0, RlControl(w, 0), 1, 3, true, false);
  EXPECT_EQ(Cell(w, 1, 0), "C030");
  EXPECT_EQ(Cell(w, 3, 0), "C028");
  WindowDesc(w)->sortorder = 0;
  WindowDesc(w)->keynr = 1;  // by name
  RLDispRow(w, 2, 0, true);
  record second(cu);
  int32_t recid = -1;
  ASSERT_TRUE(Do_ReadMlistRow(cu, 2, second.get_dpr(), "Name", &recid, false));
  hstring name;
  second.get_string("Name", name);
  EXPECT_EQ(Cell(w, 2, 1), std::string(name.data(), size_t(name.length())));
}

TEST_F(RlTest, AClientFilteredListNumbersItsMatches) {
  Customers(10);
  const int w = Open("CUNPTS2SClass");
  ASSERT_GT(w, 0);
  PutWnCStr(short(w), "WinSearchField", "name C00");
  EXPECT_EQ(GetWindowSelectString(w), "name C00");
  PutWnCStr(short(w), "WinSearchField", "x, name 00 ,");
  EXPECT_EQ(GetWindowSelectString(w), "") << "ends with a comma";
  PutWnCStr(short(w), "WinSearchField", "x,C00");
  EXPECT_EQ(GetWindowSelectString(w), "C00") << "after the last comma";
  // Three of ten match "00" and a name letter: rows 1..3 in key order.
  PutWnCStr(short(w), "WinSearchField", "C00 name");
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(List(w)->rlCount, 10) << "nine of C001..C009 match";
  PutWnCStr(short(w), "WinSearchField", "C001");
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(List(w)->rlCount, 2) << "C001 alone";
  EXPECT_EQ(Cell(w, 1, 0), "C001");
  WindowDesc(w)->sortorder = 1;
  PutWnCStr(short(w), "WinSearchField", "C00");
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(Cell(w, 1, 0), "C009") << "descending: the last match first";
  EXPECT_EQ(Cell(w, 9, 0), "C001");
}

// With browse filtering on, a fetch reads through a filtered set: the rows
// asked for are the matches at those places, stored as the set finds them,
// and no others.
TEST_F(RlTest, AFilteredSetFetchStoresTheMatchesAskedFor) {
  Customers(30);
  SetBrowseFilteringSwitch(1);
  const int w = Open("CUSClass");
  ASSERT_GT(w, 0);
  PutWnCStr(short(w), "WinSearchField", "c01");
  ASSERT_TRUE(UseBrowseFiltering(w, 0, true));
  RLNewNRows(w, 0, RlControl(w, 0), 3, 4, true, false);
  for (int row : {1, 2, 7}) EXPECT_EQ(GetPhysicalRow(w, row), nullptr) << row;
  record r(cu);
  for (int row = 3; row <= 6; row++) {
    const std::string code = "C01" + std::to_string(row - 1);
    EXPECT_EQ(Cell(w, row, 0), code);
    r.set_cstring("Code", code.c_str());
    int32_t recid = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(cu, r.get_dpr(), 1, kIxExact, &recid, nullptr));
    ASSERT_NE(GetPhysicalRow(w, row), nullptr);
    EXPECT_EQ(GetPhysicalRow(w, row)->recid, recid) << row;
  }
  EXPECT_EQ(List(w)->rlCount, 7 + 5 + 1) << "seven found, more may follow";
  SetBrowseFilteringSwitch(0);
}

TEST_F(RlTest, TheSortKeyPathRefusesWhatItWouldCut) {
  Customers(3);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  char path[256];
  ASSERT_TRUE(WindowCKey(w, path));
  EXPECT_STREQ(path, "Code");
  WindowDesc(w)->subset.copyc("C00");
  ASSERT_TRUE(WindowCKey(w, path));
  EXPECT_STREQ(path, "Code:C00");
  WindowDesc(w)->subset.copyc(std::string(260, 'x').c_str());
  LogCapture log;
  EXPECT_FALSE(WindowCKey(w, path));
  RLNewAllRows(w, 0, RlControl(w, 0));
  EXPECT_EQ(List(w)->rlCount, 1) << "no rows";
  EXPECT_EQ(GetPhysicalRow(w, 1), nullptr);
  EXPECT_GE(log.count("Sort key path too long"), 1) << log.text();
}

// ---- The reply reader ----

struct Slot {
  bool ok;
  int32_t recid;
  int16_t colour;
  std::vector<std::string> cells;
};

std::string Reply(int wn, int control, int32_t top, int16_t offset, int32_t total, const std::vector<Slot>& slots,
                  bool end = true) {
  m4area* a = NewM4Area();
  ROSendInt(a, int16_t(wn));
  ROSendInt(a, int16_t(control));
  ROSendLong(a, top);
  ROSendInt(a, offset);
  ROSendLong(a, total);
  for (const Slot& s : slots) {
    ROSendBool(a, 1);
    ROSendBool(a, s.ok ? 1 : 0);
    if (!s.ok) continue;
    ROSendLong(a, s.recid);
    ROSendInt(a, s.colour);
    m4area* cells = NewM4Area();
    for (const std::string& t : s.cells) {
      hstring h;
      h.copy_data(t.data(), int(t.size()));
      ROSendStrm(cells, h);
    }
    ROSendArea(a, cells);
    FreeM4Area(cells);
  }
  if (end) ROSendBool(a, 0);
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  return std::string(bytes.data(), size_t(bytes.length()));
}

int ReadReply(const std::string& bytes, uint32_t serial = 0, int32_t maxSlots = kMaxWholeKeySlots) {
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  int wn = -5;
  Res_mpMlistRows(in, &wn, false, true, serial, maxSlots);
  return wn;
}

TEST_F(RlTest, RepliesFillTheCacheFromTheirTopRow) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  const int c = RlControl(w, 0);
  std::vector<Slot> slots{{false, 0, 0, {}}};
  for (int i = 1; i <= 20; i++) slots.push_back({true, 100 + i, 2, {NumberedText("C", i), "N"}});
  EXPECT_EQ(ReadReply(Reply(w, c, 0, 0, 57, slots), WindowDesc(w)->serial, 21), w);
  EXPECT_EQ(GetPhysicalRow(w, 0), nullptr) << "row 0's slot is empty";
  EXPECT_EQ(GetPhysicalRow(w, 1)->recid, 101);
  EXPECT_EQ(Cell(w, 20, 0), "C20");
  EXPECT_EQ(List(w)->rlCount, 58);
  const HeadlessList* h = HeadlessListOf(w);
  EXPECT_EQ(h->reloadFrom, 0);
  EXPECT_EQ(h->reloadCount, 21);
  EXPECT_EQ(h->countChanges, 1);
  // A slot that is not ok leaves a placeholder as it was.
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 30, kRowPlaceholder);
  ReadReply(Reply(w, c, 30, 0, 57, {{false, 0, 0, {}}}));
  EXPECT_EQ(GetPhysicalRow(w, 30)->status, kRowPlaceholder);
  // A slot whose cells block is empty (length -1) keeps the row's cells.
  ReadReply(Reply(w, c, 1, 0, 57, {{true, 120, 3, {}}}));
  EXPECT_EQ(GetPhysicalRow(w, 1)->recid, 120);
  EXPECT_EQ(GetPhysicalRow(w, 1)->colour, 3);
  EXPECT_EQ(Cell(w, 1, 0), "C1");
  // The selection follows its record to its new row.
  RLSelect(w, 0, 4);  // row 5, record 105
  EXPECT_EQ(RLMarkCnt(w), 1);
  ReadReply(Reply(w, c, 1, 0, 57, {{true, 105, 0, {"C5"}}}));
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 0);
  int32_t id = 0;
  RLFirstMarkId(w, &id);
  EXPECT_EQ(id, 105);
}

TEST_F(RlTest, RepliesFromOutsideAreCheckedBeforeTheyFillTheCache) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  const int c = RlControl(w, 0);
  const uint32_t serial = WindowDesc(w)->serial;
  const Slot one{true, 1, 0, {"A"}};
  LogCapture log;
  // An earlier opening of the same number, and a control that is no list.
  EXPECT_EQ(ReadReply(Reply(w, c, 1, 0, 5, {one}), serial + 7), 0);
  EXPECT_EQ(ReadReply(Reply(w, c + 1, 1, 0, 5, {one}), serial), 0);
  EXPECT_EQ(ReadReply(Reply(101, c, 1, 0, 5, {one})), 0);
  EXPECT_EQ(GetPhysicalRow(w, 1), nullptr);
  // Totals are clamped before the one is added.
  struct Total {
    int32_t sent, want;
  } totals[] = {{-4, 1}, {0x7FFFFFFF, 0x7FFFFFFF}, {12, 13}};
  for (const Total& t : totals) {
    ReadReply(Reply(w, c, 1, 0, t.sent, {}));
    EXPECT_EQ(List(w)->rlCount, t.want) << t.sent;
  }
  // Slots past those asked for are ignored, logged once.
  const int before = log.count("slots past the rows asked for");
  ReadReply(Reply(w, c, 1, 0, 5, {one, one, one, one}), serial, 2);
  EXPECT_NE(GetPhysicalRow(w, 2), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 3), nullptr);
  EXPECT_EQ(log.count("slots past the rows asked for"), before + 1);
  // A short reply keeps its whole slots; a reply cut inside its head, or
  // shifted to an odd length inside a slot, fills nothing more and the
  // process lives.
  const std::string good = Reply(w, c, 10, 0, 30, {one, {true, 2, 0, {"B"}}, {true, 3, 0, {"C"}}});
  const std::string cutTail = good.substr(0, good.size() - 9);
  EXPECT_EQ(ReadReply(cutTail), w);
  EXPECT_NE(GetPhysicalRow(w, 11), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 12), nullptr);
  EXPECT_EQ(ReadReply(good.substr(0, 7)), 0) << "cut inside the head";
  std::string odd = Reply(w, c, 40, 0, 50, {one});
  odd.insert(15, 1, '\0');  // every field after this is out of step
  ReadReply(odd);
  EXPECT_EQ(GetPhysicalRow(w, 40), nullptr);
  EXPECT_GE(log.count("Res_mpMlistRows"), 4) << log.text();
}

}  // namespace

namespace {

TEST_F(RlTest, TheSearchFieldPositionsTheList) {
  Customers(30);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  PutWnCStr(short(w), "WinSearchField", "C015");
  DoSearch(w, 0);
  int32_t id = -1;
  RLFirstMarkId(w, &id);
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 14) << "row 15: the first code at or after C015";
  EXPECT_EQ(WindowState(w), 4);
  // A pattern goes on from the selected row: C02* finds C020, then C021.
  FillAllRLrows(w);
  PutWnCStr(short(w), "WinSearchField", "C02*");
  DoSearch(w, 0);
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 19);
  DoSearch(w, 0);
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 20);
  // Descending: the position counts from the other end.
  WindowDesc(w)->sortorder = 1;
  PutWnCStr(short(w), "WinSearchField", "C010");
  DoSearch(w, 0);
  EXPECT_EQ(OSRLPosMarkRow(w, 0), 20) << "C010 is row 21 of 30 from the top";
  DoPositionScroll(w, 0, 0, -1);
  EXPECT_EQ(OSRLMarkCnt(w), 0) << "position 0 only clears the selection";
  EXPECT_TRUE(CompMem("abc", "abd", 2));
  EXPECT_FALSE(CompMem("abc", "abd", 3));
}

}  // namespace

namespace {

// A list of a client company with no server connection: the request does
// not leave, so no placeholder is stored and the cache stays as it was.
TEST_F(RlTest, ARequestThatCannotLeaveStoresNoPlaceholders) {
  SetThreadCompno(2);
  const int w = Open("CULClass");
  SetThreadCompno(1);
  ASSERT_GT(w, 0);
  ASSERT_TRUE(RlReadsRemote(w, 0));
  AddRlRow(w, CellsOf({"kept"}), 3, 9, 1, kRowLoaded);
  RLNewAllRows(w, 0, RlControl(w, 0));
  ASSERT_NE(GetPhysicalRow(w, 1), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 1)->recid, 9);
  EXPECT_EQ(GetPhysicalRow(w, 2), nullptr) << "no placeholders";
  RLDispRow(w, 40, 0, true);
  EXPECT_EQ(GetPhysicalRow(w, 40), nullptr);
}

}  // namespace

namespace {

// The single-row fetch of a client's list. Waiting nowhere: a cached row
// that is loaded, being refreshed or a placeholder asks for nothing; a
// stale or missing one asks for the rows from it (here the request finds
// no connection, which the request path logs). Waiting: the row comes by
// request 26 and is stored loaded.
TEST_F(RlTest, AClientAsksForOneRowOnlyWhenItIsMissingOrStale) {
  Customers(30);
  SetThreadCompno(2);
  const int w = Open("CULClass");
  SetThreadCompno(1);
  ASSERT_GT(w, 0);
  ASSERT_TRUE(RlReadsRemote(w, 0));
  acdesc* a = List(w);
  a->rlTop = 1;
  a->rlCount = 31;
  struct Case {
    const char* what;
    int32_t status;  // -1: not cached
    bool asks;
  } cases[] = {{"loaded", kRowLoaded, false},
               {"refreshing", kRowRefreshing, false},
               {"placeholder", kRowPlaceholder, false},
               {"stale", kRowStale, true},
               {"missing", -1, true}};
  int offset = 0;
  for (const Case& c : cases) {
    const int32_t row = a->rlTop + offset;
    if (c.status >= 0) AddRlRow(w, CellsOf({"old"}), 3, 50 + offset, row, c.status);
    LogCapture log;
    RLDispRow(w, row, offset, true);
    EXPECT_EQ(log.count("the send failed"), c.asks ? 1 : 0) << c.what << ": " << log.text();
    EXPECT_EQ(a->rlTop, 1) << c.what << ": the top row is put back";
    offset++;
  }
  // Waiting: request 26 through the loopback to company 1.
  SetLoopbackServer(1);
  RLDispRow(w, 7, 6, false);
  EXPECT_EQ(LoopbackCount(mpMlistRows), 1);
  ASSERT_NE(GetPhysicalRow(w, 7), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 7)->status, kRowLoaded);
  EXPECT_EQ(Cell(w, 7, 0), "C007");
  EXPECT_EQ(GetPhysicalRow(w, 8), nullptr) << "one row only";
}

}  // namespace
