// Record lists and string lists as Qt tables over a real database on the
// offscreen platform: rows fetched near the visible rows only, no request
// while a reply is outstanding, placeholders of rows on their way, the
// selection both ways and across reloads, arrow keys, header sorting, and
// the column padding, row colours and selection-id rules of the lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <thread>
#include <cstring>
#include <functional>
#include <stdlib.h>
#include <unistd.h>

#include "platform/osgui.h"
#include "platform/osheadless.h"
#include "platform/osimages.h"
#include "platform/oslists.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtbuttons.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtimageflow.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amac/shelllists.h"
#include "amain/lists/rlfixture.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "commands/w4closecmd.h"
#include "controls/w4fields.h"
#include "controls/w4track.h"
#include "defs/d8controls.h"
#include "winmgr/w4master.h"
#include "defs/d8lang.h"
#include "impex/i4attach.h"
#include "impex/i4images.h"
#include "links/l4rlinks.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "lists/u4regwindow.h"
#include "lists/u4strlist.h"
#include "winmgr/w4idle.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"
// The socket layer's table has a field named as Qt's keyword macro.
#pragma push_macro("slots")
#undef slots
#include "amain/net/netfixture.h"
#include "net/s4listen.h"
#pragma pop_macro("slots")
#include "goldengrab.h"
#include "accounting/a4openwindow.h"
#include "compiler/q4callin.h"
#include "platform/oswindows.h"
#include "records/m4record.h"

namespace {

// Waits in a running event loop until the item has the status; false
// after ms. (QtTest's QTRY macros report nothing to GoogleTest.)
bool WaitForStatus(TarnoFlowObject* item, int status, int ms = 2000) {
  return QTest::qWaitFor([&] { return item->status() == status; }, ms);
}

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

// Lists under the fixed look of the golden pictures: a record list with
// rows and a selected row, a string list with its selected row, a record
// list whose second row waited too long for its reply (the placeholder).
TEST_F(QtLists, ListsLookAsTheirGoldenPictures) {
  GoldenLook look;
  Customers(30);
  const QSize size(420, 200);
  // The table in focus in its active window: the current row's frame and
  // the selection's colour do not depend on what an earlier test left.
  auto focus = [](TarnoTableView* t) {
    t->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(t->window()));
    t->setFocus();
  };
  // Whether the focus-in finds rows and makes the first cell current (a
  // frame around it) depends on timing: each case sets its current cell
  // once the events are taken.
  auto current = [](TarnoTableView* t, QModelIndex index) {
    QCoreApplication::processEvents();
    t->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  };
  struct Case {
    const char* golden;
    std::function<QWidget*()> show;
  } cases[] = {
      {"recordlist",
       [&]() -> QWidget* {
         const int w = OpenShown("CULClass");
         TarnoTableView* t = WindowRlTableView(w);
         t->resize(size);
         focus(t);
         Paint(t);
         OSRLSelect(w, 3);
         current(t, t->model()->index(0, 0));
         return t;
       }},
      {"stringlist",
       [&]() -> QWidget* {
         const int w = OpenShown("SlWClass");
         for (const char* text : {"Invoices\tOpen", "Orders\tClosed", "Payments\tOpen", "Receipts\tDraft"}) {
           hstring h;
           h.copyc(text);
           LSetStr(w, 0, h);
         }
         TarnoTableView* t = WindowSLTableView(w);
         SetTablesToReload(w);
         focus(t);
         OSSLSetNoSelected(w, 2);
         current(t, QModelIndex());
         return t;
       }},
      {"stalerow",
       [&]() -> QWidget* {
         const int w = OpenShown("CULClass");
         TarnoTableView* t = WindowRlTableView(w);
         t->resize(size);
         focus(t);
         Paint(t);
         SetThreadSendLevel(1);  // the stale row is not fetched again
         auto* r = const_cast<RlRow*>(GetPhysicalRow(w, 2));
         r->status = kRowStale;
         r->stamp = WinClockMs() - 200;
         EXPECT_EQ(Text(t, 1, 0).toStdString(), Placeholder());
         current(t, t->model()->index(0, 0));
         return t;
       }},
  };
  for (const Case& c : cases) {
    QWidget* shown = c.show();
    ASSERT_NE(shown, nullptr) << c.golden;
    EXPECT_TRUE(MatchesGolden(shown, c.golden, size)) << c.golden;
  }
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
  EXPECT_TRUE(WaitForStatus(waiting, TarnoFlowObject::kDone)) << waiting->status();
  EXPECT_TRUE(WaitForStatus(first, TarnoFlowObject::kDone)) << first->status();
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

// Customers with pictures: attachments stored under the test's own folder
// ("Attach/") and linked to the customer records, as a user attaches a
// picture to a record; and notes with a long text.
class QtRecordData : public QtLists {
 protected:
  void DeclareMoreRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "NoteVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Memo", M4TextField},
             {RecordField, "Kind", M4Int},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
             {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
             {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
             {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
             {KeySegment, "FromRecidStr"}, {EndRecord}});
  }
  void SetUp() override {
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    QtLists::SetUp();
    ClearButtonImages();
    ClearFlowCache();
  }
  void TearDown() override {
    QtLists::TearDown();
    ClearButtonImages();
    ClearFlowCache();
    (void)chdir(saved_);
  }
  // A picture of one colour as PNG data.
  static QByteArray Png(const QColor& colour, int w = 6, int h = 4) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  }
  // Attaches a file with the data to the customer with the code.
  void Attach(const char* code, const QByteArray& data, const char* fileName = "picture.png") {
    FileDesc2* attach = NameToVc(ggp, "Attach2Vc");
    ASSERT_NE(attach, nullptr);
    record a(attach);
    hstring name;
    ASSERT_TRUE(LocalMemToAttach(data.constData(), int32_t(data.size()), a, name.copyc(fileName)));
    record c(cu);
    c.set_cstring("Code", code);
    ASSERT_TRUE(m4_ReadFirstLPMain(cu, c.get_dpr(), 1, kIxExact, nullptr, nullptr));
    ASSERT_TRUE(RLinkRecords(cu, GetThreadCompno(), c.get_const_dpr(), attach, GetThreadCompno(),
                             a.get_const_dpr(), hstring(), 0));
  }
  // The colour in the middle of a picture; invalid for none.
  static QColor Middle(const QImage& image) {
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
  }
  static QColor Middle(const QIcon& icon) {
    return icon.isNull() ? QColor() : Middle(icon.pixmap(icon.availableSizes().value(0, QSize(6, 4))).toImage());
  }
  TempFolder folder_;
  char saved_[PATH_MAX] = {};
};

// A button of look 2 shows the picture attached to its record: the picture
// alone, borderless, without a title; a record without a picture, or a
// register that is not there, gives the coloured button with its title.
// The second window's buttons take the pictures kept for the run.
TEST_F(QtRecordData, AButtonShowsThePictureOfItsRecord) {
  Customers(3);
  Attach("C001", Png(Qt::red));
  Attach("C002", "not a picture", "notes.txt");
  LoadUnits(
      "WINDOW TillWClass BEGIN WINDOWBEGIN(\"Till\", TillWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
      "POSButtonWithPicture(10, 10, 90, 60, \"Go\", \"Red\", 0, \"\", \"C001\", \"CUVc\"); "
      "POSButtonWithPicture(100, 10, 180, 60, \"Go\", \"Text only\", 0, \"\", \"C002\", \"CUVc\"); "
      "POSButtonWithPicture(190, 10, 270, 60, \"Go\", \"No code\", 0, \"\", \"C404\", \"CUVc\"); "
      "POSButtonWithPicture(280, 10, 360, 60, \"Go\", \"Nowhere\", 0, \"\", \"C001\", \"NoSuchVc\"); "
      "EndWindow; END;\n");
  struct Case {
    const char* label;
    const char* code;
    bool picture;
  } cases[] = {{"Red", "C001", true}, {"Text only", "C002", false}, {"No code", "C404", false},
               {"Nowhere", "C001", false}};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "read from the register" : "kept for the run");
    const int w = OpenShown("TillWClass");
    ASSERT_GT(w, 0);
    TarnoWindow* window = NativeWindowOf(w);
    ASSERT_NE(window, nullptr);
    for (int cn = 0; cn < 4; cn++) {
      const Case& c = cases[cn];
      SCOPED_TRACE(c.label);
      const Cdesc* cd = GetCdescp(short(w), short(cn));
      ASSERT_NE(cd, nullptr);
      EXPECT_EQ(buttonStyle(cd), 2);
      EXPECT_STREQ(imageCode(cd), c.code);
      auto* button = window->findChild<QPushButton*>(QStringLiteral("button_%1").arg(cn));
      ASSERT_NE(button, nullptr);
      if (c.picture) {
        EXPECT_TRUE(button->isFlat());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(dynamic_cast<TarnoColorButtonCell*>(button), nullptr);
        EXPECT_EQ(Middle(button->icon()), QColor(Qt::red));
        EXPECT_EQ(button->iconSize(), QSize(6, 4));
      } else {
        EXPECT_EQ(button->text(), QString::fromUtf8(c.label));
        EXPECT_TRUE(button->icon().isNull());
        EXPECT_NE(dynamic_cast<TarnoColorButtonCell*>(button), nullptr);
      }
    }
    WClose(short(w), 1);
  }
}

constexpr const char kFlowUnits[] =
    "WINDOW FlowLClass BEGIN WINDOWBEGIN(\"Flow\", FlowLClass, 1, \"\"); SETWRECT(20, 40, 620, 700); "
    "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 216); RLCOLKEY(10, 0, \"Code\", Code, false, Code); "
    "RLCOLKEY(60, 0, \"Name\", Name, false, Name); DoraDozo(5, 220, 500, -1); EndWindow; END;\n"
    "WINDOW FlowNClass BEGIN WINDOWBEGIN(\"By name\", FlowNClass, 1, \"\"); SETWRECT(20, 40, 620, 700); "
    "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 216); RLCOLKEY(60, 0, \"Name\", Name, false, Name); "
    "RLCOLKEY(10, 0, \"Code\", Code, false, Code); EndWindow; END;\n";

// A picture that arrives after the item waited for its row is shown in the
// flow's cell; a record without a picture keeps the placeholder.
TEST_F(QtRecordData, APictureArrivesInTheImageFlow) {
  Customers(3);
  Attach("C001", Png(Qt::red));
  LoadUnits(kFlowUnits);
  const int w = OSOpenM4Window(-1, 0, "FlowLClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoCoverDoraDozo* flow = WindowDoraDozo(w);
  ASSERT_NE(flow, nullptr);
  if (TarnoWindow* n = NativeWindowOf(w)) n->show();
  // The list knows it has three rows; the first two are on their way.
  ASSERT_EQ(GetPhysicalRow(w, 1), nullptr);
  List(w)->rlCount = 4;
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 1, kRowPlaceholder);
  AddRlRow(w, nullptr, kPlaceholderColour, -1, 2, kRowPlaceholder);
  ClearFlowCache();
  flow->reloadData();
  ASSERT_EQ(flow->count(), 3);
  TarnoFlowObject* first = imageFlowItemAtIndex(w, 0);
  TarnoFlowObject* second = imageFlowItemAtIndex(w, 1);
  EXPECT_TRUE(WaitForStatus(first, TarnoFlowObject::kWaitingRow)) << first->status();
  EXPECT_TRUE(first->image().isNull());
  FillAllRLrows(w);
  EXPECT_TRUE(WaitForStatus(first, TarnoFlowObject::kDone)) << first->status();
  EXPECT_TRUE(WaitForStatus(second, TarnoFlowObject::kDone)) << second->status();
  EXPECT_EQ(Middle(first->image()), QColor(Qt::red));
  EXPECT_EQ(Middle(flow->item(0)->icon()), QColor(Qt::red)) << "the item shows its cell again";
  EXPECT_TRUE(second->image().isNull());
  EXPECT_EQ(second->imageVersion(), 0);
}

// An item still waiting when its window closes and another window takes
// the number asks that window nothing: its rows are another key's. Back
// in a window of its own key it takes its own record's picture.
TEST_F(QtRecordData, AFlowItemLeavesAWindowThatTookItsNumber) {
  Customers(3);  // by name: C003 first
  Attach("C001", Png(Qt::red));
  Attach("C003", Png(Qt::blue));
  LoadUnits(kFlowUnits);
  const int w = OSOpenM4Window(-1, 0, "FlowLClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoFlowObject* item = imageFlowItemAtIndex(w, 0);
  ASSERT_EQ(GetPhysicalRow(w, 1), nullptr);
  EXPECT_EQ(item->status(), TarnoFlowObject::kNew);
  WClose(short(w), 1);

  const int other = OpenShown("FlowNClass");
  ASSERT_EQ(other, w) << "the number is taken again";
  ASSERT_NE(imageFlowItemAtIndex(other, 0)->imageUID(), item->imageUID());
  ASSERT_NE(GetPhysicalRow(other, 1), nullptr);
  QTest::qWait(500);  // past the item's next polls
  EXPECT_NE(item->status(), TarnoFlowObject::kDone);
  EXPECT_TRUE(item->image().isNull()) << "no picture of the other window's row";
  WClose(short(other), 1);

  const int again = OpenShown("FlowLClass");
  ASSERT_EQ(again, w);
  ASSERT_EQ(imageFlowItemAtIndex(again, 0), item);
  (void)item->imageRepresentation();
  EXPECT_TRUE(WaitForStatus(item, TarnoFlowObject::kDone)) << item->status();
  EXPECT_EQ(Middle(item->image()), QColor(Qt::red));
}

// A long text's lines reach the record ending in CR, however they were
// typed or pasted; the text view keeps them as the user sees them.
TEST_F(QtRecordData, ALongTextIsStoredWithItsLinesEndingInCR) {
  LoadUnits(
      "WINDOW NoteDClass BEGIN WINDOWBEGIN(\"Note\", NoteDClass, 3, \"\"); SETWRECT(20, 40, 620, 500); "
      "USEVIEW(NoteVc); EditField(100, 20, 300, \"Memo\", 3, Memo, false, \"\"); EndWindow; END;\n");
  const int w = OpenShown("NoteDClass");
  ASSERT_GT(w, 0);
  TarnoWindow* window = NativeWindowOf(w);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* view = window->findChild<QPlainTextEdit*>();
  ASSERT_NE(view, nullptr);
  FileDesc2* notes = NameToVc(ggp, "NoteVc");
  auto stored = [&] {
    hstring text;
    M4DToHStr(static_cast<char*>(GetRa(w)) + F4GetOff(notes, "Memo"), M4TextField, 0, text, 0);
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  };

  // A new note; typed: Return makes a line end.
  DoNew(short(w));
  ASSERT_EQ(WindowDesc(w)->rs, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  ASSERT_TRUE(view->hasFocus());
  QTest::keyClicks(view, "ab");
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClicks(view, "cd");
  EFDesel(w);
  EXPECT_EQ(stored(), "ab\rcd");

  // Put in the editor whole: every kind of line end.
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {{"a\nb", "a\rb"},       {"a\r\nb", "a\rb"},         {"a\rb", "a\rb"},
               {"a\n\nb\n", "a\r\rb\r"}, {"a\r\n\r\nb", "a\r\rb"}, {"plain", "plain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(EFGoto(short(w), 1, 1));
    EF3Select(w, 1, c.given);
    EFDesel(w);
    EXPECT_EQ(stored(), c.kept);
  }
}

// A stand-in server that never answers: it takes the client's plain
// connection (after the TLS hello it turns away, as a server without a
// certificate does) and reads nothing.
class SilentPeer {
 public:
  SilentPeer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(listen_, 4) == 0 &&
        getsockname(listen_, reinterpret_cast<sockaddr*>(&in), &len) == 0)
      port_ = ntohs(in.sin_port);
    thread_ = std::thread([this] { conn_ = nettest::accept_plain(listen_); });
  }
  ~SilentPeer() {
    thread_.join();
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = -1;
  int conn_ = -1;
  std::thread thread_;
};

// The image flow and the server connection: while five asynchronous
// requests are owed an answer no picture is asked for; one fewer and the
// waiting item asks.
class QtFlowRequests : public QtRecordData {
 protected:
  void SetUp() override {
    QtRecordData::SetUp();
    nettest::start_layer();
    SetRequestTimeoutMs(100);
    hstring host;
    host.copyc("127.0.0.1");
    ASSERT_GT(peer_.port(), 0);
    const socket_ref ref = OpenConnection(host, peer_.port(), false, s_server, 5);
    ASSERT_GE(ref, 0);
    SetClientServerSocket(ref, 1);
  }
  void TearDown() override {
    // Whatever is still owed is given up (the windows' waits time out).
    for (int window : {77, 78}) m4message::wait_for_window_messages(window);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    SetRequestTimeoutMs(30000);
    nettest::drain_events();
    QtRecordData::TearDown();
  }
  // An asynchronous request on the window's account that is never answered.
  static bool Owe(int window) {
    m4area* body = NewM4Area();
    const bool sent = SendAsyncM4Message(mpServerIsAlive, body, [](m4message*) { return 0; }, nullptr, window);
    FreeM4Area(body);
    return sent;
  }
  SilentPeer peer_;
};

TEST_F(QtFlowRequests, PicturesWaitWhileFiveRequestsAreOwed) {
  Customers(3);
  Attach("C001", Png(Qt::red));
  LoadUnits(kFlowUnits);
  for (int i = 0; i < 4; i++) ASSERT_TRUE(Owe(77));
  ASSERT_TRUE(Owe(78));
  ASSERT_EQ(OutstandingAsyncCount(), 5);

  const int w = OSOpenM4Window(-1, 0, "FlowLClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  FillAllRLrows(w);
  ASSERT_NE(GetPhysicalRow(w, 1), nullptr);
  TarnoFlowObject* item = imageFlowItemAtIndex(w, 0);
  QTest::qWait(150);  // several polls
  EXPECT_EQ(item->status(), TarnoFlowObject::kNew) << "its row is there, the request waits";
  EXPECT_TRUE(item->image().isNull());

  m4message::wait_for_window_messages(78);  // one given up: four owed
  ASSERT_EQ(OutstandingAsyncCount(), 4);
  EXPECT_TRUE(WaitForStatus(item, TarnoFlowObject::kDone)) << item->status();
  EXPECT_EQ(Middle(item->image()), QColor(Qt::red));
}

// Radio buttons of one record field: a click on one shows the field's new
// value in every button bound to it.
TEST_F(QtRecordData, RadioButtonsOfOneFieldFollowAClick) {
  LoadUnits(
      "WINDOW KindDClass BEGIN WINDOWBEGIN(\"Kind\", KindDClass, 3, \"\"); SETWRECT(20, 40, 620, 500); "
      "USEVIEW(NoteVc); RADIOBUTTON(10, 20, 1, 0, \"One\", Kind); RADIOBUTTON(10, 50, 2, 0, \"Two\", Kind); "
      "EndWindow; END;\n");
  const int w = OpenShown("KindDClass");
  ASSERT_GT(w, 0);
  TarnoWindow* window = NativeWindowOf(w);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  DoNew(short(w));
  auto* one = window->findChild<QRadioButton*>(QStringLiteral("radio_0"));
  auto* two = window->findChild<QRadioButton*>(QStringLiteral("radio_1"));
  ASSERT_TRUE(one && two);
  FileDesc2* notes = NameToVc(ggp, "NoteVc");
  auto kind = [&] {
    int16_t v = 0;
    std::memcpy(&v, static_cast<char*>(GetRa(w)) + F4GetOff(notes, "Kind"), 2);
    return v;
  };
  QTest::mouseClick(one, Qt::LeftButton);
  EXPECT_EQ(kind(), 1);
  EXPECT_TRUE(one->isChecked());
  EXPECT_FALSE(two->isChecked());
  QTest::mouseClick(two, Qt::LeftButton);
  EXPECT_EQ(kind(), 2);
  EXPECT_TRUE(two->isChecked());
  EXPECT_FALSE(one->isChecked()) << "the other button of the field shows the new value";

  // The core sets the field itself and has its controls shown again.
  const int16_t first = 1;
  std::memcpy(static_cast<char*>(GetRa(w)) + F4GetOff(notes, "Kind"), &first, 2);
  UpdateControlDataForFo(w, F4GetOff(notes, "Kind"));
  EXPECT_TRUE(one->isChecked());
  EXPECT_FALSE(two->isChecked());
}

}  // namespace
namespace {

// A browse opened by name (as a script's OPENWINDOW opens it) loads its
// rows with no other call; Next and Previous page its table by a page
// and leave the selection where it was.
TEST_F(QtLists, ABrowseOpenedByNameShowsItsRowsAndPages) {
  Customers(120);
  const int w = OpenWindow("CULClass", nullptr, nullptr, 0, 1, "", "", true);
  ASSERT_GT(w, 0);
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  EXPECT_EQ(t->model()->rowCount(), 120);
  Paint(t);
  EXPECT_EQ(Text(t, 0, 0), "C001");
  OSRLSelect(w, 1);
  const int top = t->rowAt(0);
  OSDoNext(w);
  Paint(t);
  const int paged = t->rowAt(0);
  EXPECT_GT(paged, top + 10) << "a page further";
  EXPECT_EQ(Text(t, paged, 0).toStdString(), Cell(w, paged + 1, 0)) << "the rows shown there are fetched";
  EXPECT_EQ(HeadlessListOf(w)->selection, std::vector<int>{1});
  OSDoPrev(w);
  EXPECT_EQ(t->rowAt(0), top);
}

// A string list filled and emptied by a script's built-ins shows what
// the script left in it.
TEST_F(QtLists, AStringListFilledByAScriptShowsItsRows) {
  LoadUnits(
      "GLOBAL PROCEDURE FillRows() BEGIN INTEGER wn; wn = FINDWINDOW(\"SlWClass\"); "
      "SETLISTSTRING(wn, 0, \"one\", false); SETLISTSTRINGANDTAG(wn, 0, \"two\", \"T\"); END;\n"
      "GLOBAL PROCEDURE EmptyRows() BEGIN CLEARSTRINGLIST(FINDWINDOW(\"SlWClass\")); END;\n");
  const int w = OpenShown("SlWClass");
  TarnoTableView* t = WindowSLTableView(w);
  ASSERT_NE(t, nullptr);
  // The rows the table shows: the model answers the core's count at any
  // time, the view knows of rows only when it was told.
  auto shown = [t] { return t->verticalHeader()->count(); };
  ASSERT_EQ(shown(), 0);
  ASSERT_TRUE(CallQsl("FillRows"));
  ASSERT_EQ(shown(), 2);
  EXPECT_EQ(Text(t, 1, 1), "two");
  ASSERT_TRUE(CallQsl("EmptyRows"));
  EXPECT_EQ(shown(), 0);
}

}  // namespace

namespace {

// A row inserted by another window (here the register itself) shows in an
// open list once the list reads its rows again, as the idle pass does
// after a write: the table's row count follows the core's at once.
TEST_F(QtLists, ARowInsertedElsewhereShowsInTheOpenList) {
  Customers(5);
  const int w = OpenShown("CULClass");
  ASSERT_GT(w, 0);
  TarnoTableView* t = WindowRlTableView(w);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->verticalHeader()->count(), 5);
  record r(cu);
  r.set_cstring("Code", "C000");
  r.set_cstring("Name", "First of all");
  ASSERT_TRUE(RecordInsert(r.get_fnr(), r.get_dpr()));
  FillAllRLrows(w);
  QApplication::processEvents();
  // The rows the table lays out (the model answers the core's count live).
  EXPECT_EQ(t->verticalHeader()->count(), 6);
  Paint(t);
  EXPECT_EQ(Text(t, 0, 0), "C000");
  EXPECT_EQ(Text(t, 0, 1), "First of all");
}

// Next and Previous show the record stepped to in every field, not only in
// the one that has the focus; Cancel shows the stored record again.
TEST_F(QtLists, RecordWindowFieldsFollowNextPreviousAndCancel) {
  Customers(3);
  LoadUnits(
      "WINDOW CUDClass BEGIN WINDOWBEGIN(\"Customer\", CUDClass, 3, \"\"); SETWRECT(20, 40, 420, 300); "
      "USEVIEW(CUVc); EditField(110, 20, 120, \"Code\", 2, Code, false, \"\"); "
      "EditField(110, 45, 300, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n");
  record first(cu);
  first.set_cstring("Code", "C001");
  ASSERT_TRUE(m4_ReadFirstLPMain(cu, first.get_dpr(), 1, kIxExact, nullptr, nullptr));
  const int w = OSOpenM4Window(-1, 0, "CUDClass", nullptr, 0, first.get_dpr(), nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoWindow* n = NativeWindowOf(w);
  ASSERT_NE(n, nullptr);
  auto text = [&](int cn) {
    auto* field = n->findChild<QLineEdit*>(QStringLiteral("field_%1").arg(cn));
    return field ? field->text().toStdString() : std::string("(no field)");
  };
  auto stored = [&](const char* code) {
    record r(cu);
    r.set_cstring("Code", code);
    EXPECT_TRUE(m4_ReadFirstLPMain(cu, r.get_dpr(), 1, kIxExact, nullptr, nullptr));
    hstring name;
    r.get_string("Name", name);
    return std::string(name.data() ? name.data() : "", size_t(name.length()));
  };
  ASSERT_EQ(text(0), "C001");
  RegNext(w);
  EXPECT_EQ(text(0), "C002");
  EXPECT_EQ(text(1), stored("C002"));
  RegPrev(w);
  EXPECT_EQ(text(0), "C001");
  EXPECT_EQ(text(1), stored("C001"));
  // An edit shown, then cancelled.
  hstring edited;
  F4SetStr(cu, GetRa(w), "Name", edited.copyc("Edited"));
  SetRs(w, kRsChanged);
  UpdateRecordData(w, false);
  ASSERT_EQ(text(1), "Edited");
  RegRestore(w);
  EXPECT_EQ(text(1), stored("C001"));
}

}  // namespace
