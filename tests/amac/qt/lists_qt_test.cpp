// Record lists and string lists as Qt tables over a real database on the
// offscreen platform: rows fetched near the visible rows only, no request
// while a reply is outstanding, placeholders of rows on their way, the
// selection both ways and across reloads, arrow keys, header sorting, and
// the column padding, row colours and selection-id rules of the lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstring>
#include <stdlib.h>

#include "amac/osgui.h"
#include "amac/osheadless.h"
#include "amac/osimages.h"
#include "amac/oslists.h"
#include "amac/osrunloop.h"
#include "amac/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtimageflow.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amac/shelllists.h"
#include "amain/lists/rlfixture.h"
#include "base/m4thread.h"
#include "controls/w4track.h"
#include "winmgr/w4master.h"
#include "defs/d8lang.h"
#include "lists/u4strlist.h"
#include "winmgr/w4idle.h"
#include "records/m4record.h"

namespace {

class QtLists : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void TearDown() override {
    SetThreadSendLevel(0);
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  // Opens the class as a native window and shows it, so that its table
  // has a viewport that paints.
  static int OpenShown(const char* cls) {
    const int w = OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
    // The core loads the visible rows and has the tables reload.
    if (w > 0 && RlControl(w, 0) >= 0) FillAllRLrows(w);
    if (w > 0) SetTablesToReload(w);
    if (TarnoWindow* n = NativeWindowOf(w)) {
      n->show();
      QApplication::processEvents();
    }
    return w;
  }
  // Paints the table now: the rows it shows ask for their cells.
  static void Paint(TarnoTableView* t) {
    t->viewport()->grab();
    QApplication::processEvents();
  }
  static QString Text(TarnoTableView* t, int row, int column) {
    return t->model()->data(t->model()->index(row, column), Qt::DisplayRole).toString();
  }
  static std::string Placeholder() {
    hstring s;
    HSetStr(s, 31319);
    return s.length() > 0 ? std::string(s.data(), size_t(s.length())) : std::string();
  }
};

TEST_F(QtLists, TheRecordListFetchesOnlyNearTheVisibleRows) {
  Customers(400);
  const int w = OpenShown("CULClass");
  ASSERT_GT(w, 0);
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->model()->rowCount(), 400);
  EXPECT_EQ(t->model()->columnCount(), 3);
  EXPECT_EQ(t->model()->headerData(1, Qt::Horizontal, Qt::UserRole).toString(), "col_1");
  Paint(t);
  EXPECT_EQ(Text(t, 0, 0), "C001");
  // Scrolled to row 200 and painted: the rows from there to 100 past the
  // visible end come in one request; far rows stay unasked.
  t->scrollTo(t->model()->index(200, 0), QAbstractItemView::PositionAtTop);
  Paint(t);
  const OsRowRange visible = t->tableModel()->visibleRows();
  ASSERT_EQ(visible.location, 200);
  ASSERT_GT(visible.length, 5);
  EXPECT_EQ(Text(t, 200, 0), "C201");
  EXPECT_NE(GetPhysicalRow(w, 201 + visible.length + 90), nullptr) << "fetched ahead";
  EXPECT_EQ(GetPhysicalRow(w, 399), nullptr) << "beyond 100 past the visible rows";
  EXPECT_EQ(GetPhysicalRow(w, 150), nullptr) << "above the visible rows";
  // A far row is produced alone.
  EXPECT_EQ(Text(t, 390, 1).left(5), "Name ");
  EXPECT_NE(GetPhysicalRow(w, 391), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 392), nullptr);
  EXPECT_EQ(GetPhysicalRow(w, 389), nullptr);
}

TEST_F(QtLists, NoRequestStartsWhileAReplyIsOutstanding) {
  Customers(300);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  t->scrollTo(t->model()->index(250, 0), QAbstractItemView::PositionAtTop);
  const int cached = RlCachedRows(w);
  ASSERT_EQ(GetPhysicalRow(w, 251), nullptr);
  SetThreadSendLevel(1);
  Paint(t);
  EXPECT_EQ(Text(t, 250, 0).toStdString(), Placeholder());
  EXPECT_EQ(RlCachedRows(w), cached) << "nothing asked while the reply is awaited";
  EXPECT_TRUE(WindowWaitsForReplyReload(w));
  EXPECT_TRUE(g_reload_tables_after_reply);
  OSReloadTablesAfterReply();
  EXPECT_TRUE(WindowWaitsForReplyReload(w)) << "still waiting";
  // The reply is in: the window's tables reload once, the rows come.
  SetThreadSendLevel(0);
  const int reloads = HeadlessWindowOf(w)->tableReloads;
  OSReloadTablesAfterReply();
  EXPECT_FALSE(WindowWaitsForReplyReload(w));
  EXPECT_EQ(HeadlessWindowOf(w)->tableReloads, reloads + 1);
  Paint(t);
  EXPECT_EQ(Text(t, 250, 0), "C251");
  // A row already asked for again (old data shown while the fetch is
  // out) is not asked again.
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 260, kRowPlaceholder);
  ASSERT_EQ(GetPhysicalRow(w, 260)->status, kRowRefreshing);
  const int before = RlCachedRows(w);
  EXPECT_EQ(Text(t, 259, 0), "C260");
  EXPECT_EQ(GetPhysicalRow(w, 260)->status, kRowRefreshing);
  EXPECT_EQ(RlCachedRows(w), before);
}

TEST_F(QtLists, RowsOnTheirWayShowThePlaceholderByStatusAndAge) {
  Customers(5);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  Paint(t);
  ASSERT_EQ(Text(t, 0, 0), "C001");
  SetThreadSendLevel(1);  // stale rows are then not fetched again
  struct Case {
    int32_t status;
    uint32_t age;
    bool cells;
  } cases[] = {{kRowStale, 50, true},         {kRowStale, 200, false}, {kRowRefreshing, 2000, true},
               {kRowRefreshing, 4000, false}, {kRowLoaded, 99999, true}, {kRowPlaceholder, 0, false}};
  for (const Case& c : cases) {
    auto* r = const_cast<RlRow*>(GetPhysicalRow(w, 1));
    ASSERT_NE(r, nullptr);
    r->status = c.status;
    r->stamp = WinClockMs() - c.age;
    EXPECT_EQ(Text(t, 0, 0).toStdString(), c.cells ? "C001" : Placeholder()) << c.status << " " << c.age;
  }
  // A column past the list's columns shows the last one.
  const_cast<RlRow*>(GetPhysicalRow(w, 1))->status = kRowLoaded;
  std::string last;
  RlRowCell(GetPhysicalRow(w, 1), 2, &last);
  EXPECT_EQ(RecordListCellText(OsRowRange{0, 5}, w, RlControl(w, 0), 0, 9, nullptr), last);
}

TEST_F(QtLists, SelectionGoesBothWaysAndSurvivesReloads) {
  Customers(60);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  Paint(t);
  // A click selects the row for the core.
  const QRect r4 = t->visualRect(t->model()->index(4, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r4.center());
  ASSERT_EQ(HeadlessListOf(w)->selection, std::vector<int>{4});
  EXPECT_EQ(WindowDesc(w)->seltype, 3);
  EXPECT_EQ(OSRLPosMarkId(w, 0), GetPhysicalRow(w, 5)->recid);
  // The core's selection shows on the table.
  OSRLSelect(w, 7);
  ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 7);
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{7}) << "not reported back";
  // A reload keeps it.
  SetTablesToReload(w);
  ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 7);
  // A record added above the selected one: after the reload the same
  // record is selected, one row lower.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(7, 1)).center());
  const int32_t recid = GetPhysicalRow(w, 8)->recid;
  {
    record r(cu);
    r.set_cstring("Code", "C000");
    r.set_cstring("Name", "First");
    ASSERT_TRUE(RecordInsert(r.get_fnr(), r.get_dpr()));
  }
  FillAllRLrows(w);
  SetTablesToReload(w);
  ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 8);
  EXPECT_EQ(GetPhysicalRow(w, 9)->recid, recid);
  OSRLSelect(w, 7);
  // Arrow keys: Shift+Down extends, Up moves to the row above the first.
  QTest::keyClick(t, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(HeadlessListOf(w)->selection, (std::vector<int>{7, 8}));
  QTest::keyClick(t, Qt::Key_Up);
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{6});
  struct Edge {
    std::vector<int> before;
    Qt::Key key;
    std::vector<int> after;
  } edges[] = {{{0}, Qt::Key_Up, {0}}, {{-1}, Qt::Key_Down, {-1}}, {{}, Qt::Key_Down, {0}}};
  const int lastRow = t->model()->rowCount() - 1;  // -1 in the table
  auto rows = [&](std::vector<int> v) {
    for (int& r : v) r = r < 0 ? lastRow : r;
    return v;
  };
  for (const Edge& e : edges) {
    OSRLDesel(w);
    for (int r : rows(e.before)) OSRLAddNoSelected(w, r);
    QTest::keyClick(t, e.key);
    EXPECT_EQ(HeadlessListOf(w)->selection, rows(e.after)) << (e.before.empty() ? -2 : e.before.front());
  }
  // Selecting a row still on its way brings the saved selection back.
  OSRLSelect(w, 2);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(3, 0)).center());
  ASSERT_EQ(HeadlessListOf(w)->selection, std::vector<int>{3});
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 10, kRowPlaceholder);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(9, 0)).center());
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{3});
}

TEST_F(QtLists, HeaderClicksSortAndReverseWithTheIndicator) {
  Customers(20);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  QHeaderView* h = t->horizontalHeader();
  auto click = [&](int section) {
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + 5, h->height() / 2));
  };
  click(1);
  EXPECT_EQ(WindowDesc(w)->keynr, 1);
  EXPECT_EQ(WindowDesc(w)->sortorder, 0);
  EXPECT_EQ(h->sortIndicatorSection(), 1);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
  Paint(t);
  const QString firstByName = Text(t, 0, 1);
  click(1);
  EXPECT_EQ(WindowDesc(w)->sortorder, 1) << "the same column reverses";
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
  Paint(t);
  EXPECT_NE(Text(t, 0, 1), firstByName);
  // A column without a key keeps the order but shows the indicator.
  click(2);
  EXPECT_EQ(WindowDesc(w)->keynr, 1);
  EXPECT_EQ(h->sortIndicatorSection(), 2);
}

// A double click on a row selects it alone and lets the window's OK act
// (the mouse tracker's double click, which the core's OK rules read, put
// back afterwards); a double click below the last row is a single click.
TEST_F(QtLists, DoubleClicksSelectTheRowAloneAndAllowOK) {
  Customers(12);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  Paint(t);
  EXPECT_FALSE(DoOKAllowed(w)) << "a single click in a browse list is no OK";
  Track().doubleClick = true;
  EXPECT_TRUE(DoOKAllowed(w)) << "a double click is";
  Track().doubleClick = false;
  auto dclick = [&](const QPoint& p) {
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
    QApplication::processEvents();
  };
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(1, 0)).center());
  const QPoint below(10, t->viewport()->height() - 3);
  ASSERT_LT(t->rowAt(below.y()), 0);
  dclick(below);
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{1}) << "below the rows";
  t->selectionModel()->select(t->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  dclick(t->visualRect(t->model()->index(4, 0)).center());
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{4});
  EXPECT_FALSE(Track().doubleClick);
}

TEST_F(QtLists, StringListsSelectAndCopyTheirRows) {
  const int w = OpenShown("SlWClass");
  ASSERT_GT(w, 0);
  for (const char* text : {"gamma", "beta", "alpha"}) {
    hstring h;
    h.copyc(text);
    LSetStr(w, 0, h);
  }
  TarnoTableView* t = WindowSLTableView(w);
  ASSERT_NE(t, nullptr);
  SetTablesToReload(w);
  ASSERT_EQ(t->model()->rowCount(), LM4ListLength(w));
  ASSERT_EQ(t->model()->rowCount(), 3);
  const QString row1 = Text(t, 1, 1);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(1, 1)).center());
  EXPECT_EQ(SelList(w), 1);
  QTest::keyClick(t, Qt::Key_Down);
  EXPECT_EQ(SelList(w), 2);
  QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), Text(t, 2, 1) + "\n");
  EXPECT_NE(row1, Text(t, 2, 1));
  OSSLSetNoSelected(w, 1);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 0);
  // A dragged row: the core's drag of a string-list row with its text; a
  // list window of no listed class gives no item texts.
  ASSERT_TRUE(TarnoTableWriteRows(t, {2}));
  EXPECT_EQ(Track().mode, 24);
  EXPECT_EQ(QString::fromStdString(Track().text), Text(t, 2, 1));
  EXPECT_TRUE(Track().name.empty());
  EXPECT_EQ(Track().window, w);
  Track().mode = 0;
  // The selected row's text cell is drawn in the string list's highlight
  // colour.
  auto* cell = dynamic_cast<TarnoSLCell*>(t->itemDelegate());
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->highlightColor(), QColor::fromRgbF(0.07f, 0.42f, 0.84f));
  t->resize(300, 120);
  const QImage shot = t->viewport()->grab().toImage();
  const QRect r = t->visualRect(t->model()->index(0, 1));
  ASSERT_GT(r.width(), 4);
  EXPECT_EQ(QColor(shot.pixel(r.right() - 2, r.top() + 2)).rgb(), cell->highlightColor().rgb());
}

TEST(ListRules, PaddingColoursAndSelectionIds) {
  // Two left-anchored columns and one from the right edge, the last
  // stretching: lefts move by 0 and 3, the right one by -3, the stretching
  // one narrows by 4 + 3 x 2.
  std::vector<ColDesc> cols(3);
  cols[0].left = 0;
  cols[1].left = 40;
  cols[2].left = -60;
  cols[2].width = 60;
  cols[2].stretch = true;
  FixColumnPadding(cols, 3, 0);
  EXPECT_EQ(cols[0].left, 0);
  EXPECT_EQ(cols[1].left, 43);
  EXPECT_EQ(cols[2].left, -63);
  EXPECT_EQ(cols[2].width, 50);
  // A column of another flip takes no part in the gaps.
  std::vector<ColDesc> flips(2);
  flips[0].left = 10;
  flips[1].left = 20;
  flips[0].flip = 2;
  FixColumnPadding(flips, 2, 1);
  EXPECT_EQ(flips[0].left, 10);
  EXPECT_EQ(flips[1].left, 20);

  struct Colour {
    int code, kind;
    bool bookkeeping, have;
    double r;
  } colours[] = {{2, 49, true, false, 0},        {2, 49, false, true, 232 / 255.0}, {2, 61, false, false, 0},
                 {1, 49, true, true, 0.8627},     {1, 61, true, true, 0.78},         {13, 49, false, false, 0},
                 {7, 61, false, true, 0.7}};
  for (const Colour& c : colours) {
    OsRGB out;
    EXPECT_EQ(ListRowBackground(c.code, c.kind, c.bookkeeping, &out), c.have) << c.code << " " << c.kind;
    if (c.have) {
      EXPECT_DOUBLE_EQ(out.r, c.r) << c.code;
    }
  }
  OsRGB sel;
  EXPECT_TRUE(ListRowSelection(9, 61, &sel)) << "a string list falls back to blue";
  EXPECT_EQ(sel.b, 1.0);
  EXPECT_FALSE(ListRowSelection(9, 49, &sel)) << "a record list to the system's colour";
}

TEST_F(QtLists, SelectionIdsStopAtAThousandRows) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  AddRlRow(w, nullptr, 0, 77, 2, kRowLoaded);
  HeadlessList* l = HeadlessListOf(w);
  std::vector<int32_t> ids;
  for (int n : {1000, 1001, 0}) {
    l->selection.clear();
    for (int i = n - 1; i >= 0; i--) l->selection.push_back(i);
    const bool got = OSRLGetSelectionIDs(w, &ids);
    EXPECT_EQ(got, n == 1000) << n;
    EXPECT_EQ(ids.size(), n == 1000 ? 1000u : 0u) << n;
  }
  l->selection.assign(1000, 0);
  for (int i = 0; i < 1000; i++) l->selection[size_t(i)] = 999 - i;
  ASSERT_TRUE(OSRLGetSelectionIDs(w, &ids));
  EXPECT_EQ(ids[1], 77) << "ascending rows; row 1 is loaded";
  EXPECT_EQ(ids[0], -1) << "a row not loaded";
}

TEST_F(QtLists, SelectingARowWithLookAheadPutsItAtTheTop) {
  Customers(100);
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  FillAllRLrows(w);
  const int visible = List(w)->rlVisible;
  ASSERT_GT(visible, 5);
  struct Case {
    int n;
    bool lookAhead;
    int top;
  } cases[] = {{40, true, 39}, {99, true, 100 - visible}, {20, false, 19}, {3, true, 2}};
  for (const Case& c : cases) {
    OSSetRlTop(w, 0);
    if (c.n == 20) OSSetRlTop(w, 30);  // above the list's rows: scrolled up to it
    OSRLAddNoSelected2(w, c.n, c.lookAhead);
    EXPECT_EQ(OsGetRlTop(w), c.top) << c.n;
    EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{c.n - 1}) << c.n;
  }
  OSRLAddNoSelected4(w, 5, false, true, false);
  EXPECT_EQ(OSRLMarkCnt(w), 2) << "extended";
  EXPECT_FALSE(OSRLTestOneSelected(w));
  int32_t first = 0;
  OSRLFirstMarked(w, &first);
  EXPECT_EQ(first, 2);
  WindowDesc(w)->seltype = 0;
  EXPECT_FALSE(OSRLTestSelection(w)) << "the selection is elsewhere";
  WindowDesc(w)->seltype = 3;
  EXPECT_TRUE(OSRLTestSelection(w));
  OSRLDesel(w);
  int32_t id = 55;
  EXPECT_EQ(OSRLFirstMarkId(w, &id), 55) << "left alone without a selection";
  OSRLSelectFirstItem(w);
  EXPECT_EQ(OSRLFirstMarkId(w, &id), GetPhysicalRow(w, 1)->recid);
  EXPECT_TRUE(OSRLTestOneSelected(w));
}

TEST_F(QtLists, ScrollingAndRestoresKeepThePlaceAndTheRecords) {
  Customers(120);
  const int w = OpenShown("CULClass");
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  Paint(t);
  // The user's scrolling moves the core's first visible row: a selection
  // the core makes afterwards leaves the list where it is.
  t->scrollTo(t->model()->index(60, 0), QAbstractItemView::PositionAtTop);
  ASSERT_EQ(OsGetRlTop(w), 60);
  OSRLSelect(w, 65);
  EXPECT_EQ(t->rowAt(0), 60) << "not back at the top";
  // A saved place comes back once with the restore; the same records
  // still selected are not selected again.
  OSSaveRLScroll(w);
  t->scrollTo(t->model()->index(10, 0), QAbstractItemView::PositionAtTop);
  OSRestoreRLSelection(w);
  EXPECT_EQ(t->rowAt(0), 60);
  EXPECT_FALSE(HeadlessListOf(w)->scrollSaved);
  EXPECT_FALSE(g_restoring_rlsel);
  // A restore puts the saved records back, except in a window whose list
  // keeps its own selection.
  struct Case {
    const char* cls;
    std::vector<int> after;
  } cases[] = {{"CULClass", {65}}, {"KestavoWClass", {3}}};
  const std::string own = WindowDesc(w)->wclass;
  for (const Case& c : cases) {
    std::strcpy(WindowDesc(w)->wclass, c.cls);
    OSRLSelect(w, 65);
    HeadlessListOf(w)->selection = {3};
    OSRestoreRLSelection(w);
    EXPECT_EQ(HeadlessListOf(w)->selection, c.after) << c.cls;
  }
  std::strcpy(WindowDesc(w)->wclass, own.c_str());
  // Dragged record-list rows become the selection.
  ASSERT_TRUE(TarnoTableWriteRows(t, {4, 6}));
  EXPECT_EQ(Track().mode, 21);
  EXPECT_EQ(HeadlessListOf(w)->selection, (std::vector<int>{4, 6}));
  Track().mode = 0;
  // Moving down with the keys keeps the next row in view too.
  OSRLSelect(w, 20);
  t->scrollTo(t->model()->index(20, 0), QAbstractItemView::PositionAtBottom);
  QTest::keyClick(t, Qt::Key_Down);
  ASSERT_EQ(HeadlessListOf(w)->selection, std::vector<int>{21});
  const int last = t->rowAt(t->viewport()->height() - 1);
  EXPECT_GE(last, 22) << "one row of context below the selection";
}

TEST(ListRows, RowFillsAreGradientsExceptFlatOnes) {
  const QColor base = QColor::fromRgbF(0.78f, 0.95f, 0.82f);
  for (bool flat : {false, true}) {
    QImage image(10, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      FillRowGradient(&p, QRect(0, 0, 10, 20), base, flat);
    }
    EXPECT_EQ(image.pixel(5, 0), base.rgb()) << "the top strip";
    EXPECT_EQ(image.pixel(5, 19), QColor(Qt::white).rgb()) << "the last line stays";
    const QColor top = image.pixel(5, 1), bottom = image.pixel(5, 18);
    if (flat) {
      EXPECT_EQ(top.rgb(), base.rgb());
      EXPECT_EQ(bottom.rgb(), base.rgb());
    } else {
      EXPECT_GT(top.valueF(), base.valueF()) << "lighter at the top";
      EXPECT_LT(bottom.valueF(), base.valueF()) << "darker at the bottom";
      EXPECT_GT(bottom.saturationF(), top.saturationF());
    }
  }
}

// The image flow beside a record list: one item per row, each loading the
// record's picture by polling once its row has arrived; the flow and the
// list keep one selection.
TEST_F(QtLists, TheImageFlowFollowsTheRecordList) {
  LoadUnits(
      "WINDOW FlowLClass BEGIN WINDOWBEGIN(\"Flow\", FlowLClass, 1, \"\"); SETWRECT(20, 40, 620, 700); "
      "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 216); RLCOLKEY(10, 0, \"Code\", Code, false, Code); "
      "RLCOLKEY(60, 0, \"Name\", Name, false, Name); DoraDozo(5, 220, 500, -1); EndWindow; END;\n");
  Customers(12);
  ClearFlowCache();
  // Not shown yet: no row has been asked for.
  const int w = OSOpenM4Window(-1, 0, "FlowLClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoCoverDoraDozo* flow = WindowDoraDozo(w);
  ASSERT_NE(flow, nullptr) << "kind 60 makes a flow view";
  // Items are cached by register, key, sort order and index.
  TarnoFlowObject* first = imageFlowItemAtIndex(w, 0);
  EXPECT_TRUE(first->imageUID().startsWith("i_CUVc_")) << first->imageUID().toStdString();
  EXPECT_TRUE(first->imageUID().endsWith("_0"));
  EXPECT_EQ(first->rown(), 1);
  EXPECT_EQ(imageFlowItemAtIndex(w, 0), first);
  // A missing row makes the item wait; a row still on its way too.
  ASSERT_EQ(GetPhysicalRow(w, 1), nullptr);
  EXPECT_EQ(first->status(), TarnoFlowObject::kNew);
  EXPECT_EQ(first->imageRepresentation().isNull(), QtImageOf(GetNSImage(5036, false)) == nullptr)
      << "the placeholder picture meanwhile";
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 11, kRowPlaceholder);
  TarnoFlowObject* waiting = imageFlowItemAtIndex(w, 10);
  EXPECT_EQ(waiting->status(), TarnoFlowObject::kWaitingRow);
  QTest::qWait(80);
  EXPECT_EQ(waiting->status(), TarnoFlowObject::kWaitingRow) << "still a placeholder";
  // The rows arrive: each item asks for its record's picture; a record
  // without one keeps the placeholder and the item is done.
  FillAllRLrows(w);
  SetTablesToReload(w);
  QTRY_COMPARE_WITH_TIMEOUT(waiting->status(), int(TarnoFlowObject::kDone), 2000);
  QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(TarnoFlowObject::kDone), 2000);
  EXPECT_EQ(first->imageVersion(), 0);
  if (TarnoWindow* n = NativeWindowOf(w)) n->show();
  QApplication::processEvents();
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  flow->reloadData();
  ASSERT_EQ(flow->count(), 12);

  // The flow selects the list's row; the list's own selection moves the
  // flow without selecting the row again.
  flow->setSelectedIndex(3);
  EXPECT_EQ(flow->currentRow(), 3);
  ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 3);
  t->selectRow(6);
  EXPECT_EQ(flow->currentRow(), 6);
  EXPECT_EQ(t->selectionModel()->selectedRows().front().row(), 6);
  flow->setSelectedIndex(99);
  EXPECT_EQ(flow->currentRow(), 6) << "past the items: nothing";
  // A double click on no item is ignored.
  imageFlowCellWasDoubleClickedAtIndex(w, 2147483647);
  EXPECT_TRUE(WindowOpen(w));

  // Closing: the flow no longer asks the window.
  WClose(short(w), 1);
  QApplication::processEvents();
  EXPECT_EQ(numberOfItemsInImageFlow(w), 0);
}

}  // namespace
