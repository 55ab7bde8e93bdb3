// The other list kinds as Qt tables (archive, task manager, status list,
// comment panes) built by the list-control creator in an open window, and
// the special data cells (check boxes, bars, images) drawn by the tables'
// delegate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/osgui.h"
#include "platform/osimages.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "platform/osg1.h"
#include "platform/ostext.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtwindow.h"
#include "amac/shelllists.h"
#include "amain/lists/rlfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "commands/w4smallsvc.h"
#include "controls/w4control.h"
#include "controls/w4openrec.h"
#include "links/l4panelrows.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "base/m4thread.h"
#include "startup/m4global.h"
#include "wire/c4writers.h"
#include "lists/u4strlist.h"
#include "controls/w4fields.h"
#include "phone/p4callqueue.h"
#include "planner/p4pipecells.h"
#include "planner/p4pipeline.h"
#include "planner/p4todo.h"
#include "wire/c4memreader.h"
#include "controls/w4track.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4wait.h"
#include "goldengrab.h"
#include "testenv.h"

namespace {

class QtListKinds : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void TearDown() override {
    if (gbasep) gbasep->cmd.forceMirror = 0;
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  // Builds a list control of the kind in window wn's content view and
  // returns its table (owned by the window).
  static TarnoTableView* Make(int wn, int kind, acdesc* slot) {
    Cdesc c{};
    c.kind = kind;
    c.rect = M4Rect{10, 10, 200, 300};
    uint64_t mask = 0;
    TarnoWindow* w = NativeWindowOf(wn);
    if (!w) return nullptr;
    TarnoView* v = OSCreateListControl(wn, 90, &c, slot, w->contentView(), &mask);
    return v ? dynamic_cast<TarnoTableView*>(static_cast<QWidget*>(slot->secondary)) : nullptr;
  }
  static std::vector<std::string> Ids(TarnoTableView* t) {
    std::vector<std::string> out;
    QHeaderView* h = t->horizontalHeader();
    for (int v = 0; v < h->count(); v++)
      out.push_back(t->model()->headerData(h->logicalIndex(v), Qt::Horizontal, Qt::UserRole).toString().toStdString());
    return out;
  }
  // An archive list of rows (kind character, text, own picture bytes).
  struct ArchRow {
    char kind;
    const char* text;
    QByteArray picture;
  };
  static handle_dummy_struct* ArchiveList(const std::vector<ArchRow>& rows) {
    m4area* a = NewM4Area();
    ROSendLong(a, int32_t(rows.size()));
    for (const ArchRow& r : rows) {
      ROSendInt(a, int16_t(r.kind));
      hstring text;
      text.copyc(r.text);
      ROSendStrm(a, text);
      for (int i = 0; i < 4; i++) ROSendStrm(a, hstring());
      handle_dummy_struct* pic = nullptr;
      if (!r.picture.isEmpty()) pic = M4HandleFromMem(r.picture.data(), int(r.picture.size()));
      ROSendHandle(a, pic);
      m4free(pic);
    }
    handle_dummy_struct* h = M4AreaToHandle(a);
    FreeM4Area(a);
    return h;
  }
  static int Open() {
    const int w = OSOpenM4Window(-1, 0, "CULClass", nullptr, 0, nullptr, nullptr, 0);
    if (TarnoWindow* n = NativeWindowOf(w)) n->show();
    return w;
  }
};

TEST_F(QtListKinds, ArchiveRowsShowTextAndImagesByDirection) {
  QImage own(7, 5, QImage::Format_ARGB32);
  own.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  own.save(&buffer, "PNG");
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "left to right");
    gbasep->cmd.forceMirror = mirrored ? 1 : 0;
    const int wn = Open();
    ASSERT_GT(wn, 0);
    ASSERT_EQ(WindowIsMirrored(short(wn)), mirrored);
    WindDesc* d = WindowDesc(wn);
    d->archiveList = ArchiveList({{'+', "Invoice 12", png}, {'-', "Letter", QByteArray()}});
    acdesc slot{};
    TarnoTableView* t = Make(wn, 62, &slot);
    ASSERT_NE(t, nullptr);
    // Other parts of the window find the archive rows by this name.
    EXPECT_EQ(t->objectName(), "TarnoArchiveList");
    EXPECT_TRUE(t->horizontalHeader()->isHidden());
    EXPECT_EQ(t->model()->rowCount(), 2);
    EXPECT_EQ(Ids(t), (std::vector<std::string>{"col_0", "col_1", "col_2"}));
    // The narrow hidden column is first, or last when mirrored.
    const int hidden = mirrored ? 2 : 0;
    EXPECT_TRUE(t->isColumnHidden(hidden));
    EXPECT_EQ(t->columnWidth(1), 24);
    auto text = [t](int row, int col) { return t->model()->index(row, col).data().toString().toStdString(); };
    auto image = [t](int row, int col) { return t->model()->index(row, col).data(Qt::DecorationRole).value<QImage>(); };
    const int textColumn = mirrored ? 0 : 2;
    EXPECT_EQ(text(0, textColumn), "Invoice 12");
    EXPECT_EQ(text(1, textColumn), "Letter");
    EXPECT_EQ(text(0, hidden), "");
    EXPECT_EQ(text(0, 1), "");
    // The row's own picture first, the icon of its kind otherwise (always
    // the icon in a mirrored window).
    EXPECT_EQ(image(0, 1).size() == QSize(7, 5), !mirrored);
    EXPECT_FALSE(image(1, 1).isNull());
    EXPECT_TRUE(image(0, textColumn).isNull());
    // Past the end: empty.
    EXPECT_EQ(ArchiveCellText(wn, 5, textColumn, nullptr, nullptr), "");
    // A selected row holds the window's selection for the core; emptied,
    // the selection is no longer the archive's.
    t->selectRow(1);
    EXPECT_EQ(WindowDesc(wn)->seltype, 5);
    EXPECT_EQ(SelList(wn), 1);
    DeselectAll(wn);
    EXPECT_EQ(SelList(wn), -1);
    t->clearSelection();
    EXPECT_EQ(WindowDesc(wn)->seltype, 0);
    // A dragged archive row is the core's drag of that row.
    ASSERT_TRUE(TarnoTableWriteRows(t, {1}));
    EXPECT_EQ(Track().mode, 28);
    EXPECT_EQ(Track().dragArchiveRow, 2);
    EXPECT_EQ(Track().window, wn);
    Track().mode = 0;
    t->viewport()->grab();
    WClose(short(wn), 1);
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
}

TEST_F(QtListKinds, CallQueueAndColumnGridShowTheirItems) {
  const int wn = Open();
  ASSERT_GT(wn, 0);
  // A call item pushed by the server joins the client's call queue; a
  // cut-off body is refused.
  auto body = [](const char* callerName, int status, bool whole) {
    m4area* a = NewM4Area();
    ROSendLong(a, 2);
    for (const char* t : {"555-1", callerName, "555-2", ""}) {
      hstring h;
      h.copyc(t);
      ROSendStrm(a, h);
    }
    ROSendLong(a, status);
    if (whole) {
      ROSendBool(a, 1);
      ROSendLong(a, 0);
      for (const char* t : {"", "k1", ""}) {
        hstring h;
        h.copyc(t);
        ROSendStrm(a, h);
      }
      ROSendLong(a, -1);
      ROSendInt(a, -1);
    }
    hstring bytes;
    M4AreaToHStr(a, bytes);
    FreeM4Area(a);
    return std::string(bytes.data(), size_t(bytes.length()));
  };
  ClearClientCallQueue();
  for (auto [bytes, ok] : {std::pair{body("", 3, false), false}, std::pair{body("Ann", 3, true), true}}) {
    mem_reader in;
    in.set(bytes.data(), int(bytes.size()), 0);
    EXPECT_EQ(DoReceiveCallItem(in), ok);
  }
  ASSERT_EQ(M4GetClientCallQueueLength(), 1);
  acdesc calls{};
  TarnoTableView* q = Make(wn, 44, &calls);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->model()->rowCount(), 1);
  auto text = [](TarnoTableView* t, int row, int col) {
    return t->model()->index(row, col).data().toString().toStdString();
  };
  EXPECT_EQ(text(q, 0, 1), "Ann");
  EXPECT_EQ(text(q, 0, 2), "555-2") << "no name: the number";
  std::string status;
  CallStatusToString(3, status);
  EXPECT_EQ(text(q, 0, 3), status);
  ClearClientCallQueue();
  // The pipeline's grid: a column per header item, as many rows as the
  // longest column, a card selected by a click.
  PipelineBoard* board = PipelineBoardOf(wn);
  ASSERT_NE(board, nullptr);
  board->headers.resize(2);
  board->headers[0].caption = "Lead";
  board->headers[1].caption = "Won";
  board->headers[1].value1 = "1,200";
  board->headers[1].comment1 = "Sum";
  board->headers[1].colnr = 7;
  board->headers[1].prevColnr = 3;
  board->cards = {{pipeline_item{}, pipeline_item{}}, {pipeline_item{}}};
  board->cards[1][0].caption = "Big deal";
  acdesc slot{};
  auto* grid = dynamic_cast<TarnoColumnGridTableView*>(Make(wn, 97, &slot));
  ASSERT_NE(grid, nullptr);
  grid->resize(400, 300);
  EXPECT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(Ids(grid), (std::vector<std::string>{"col_0", "col_1"}));
  EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Won");
  EXPECT_EQ(grid->rowHeight(0), 87);
  // The header sections read their stage: texts and colours, the left
  // edge of the band in the colour of the stage before.
  auto* head = dynamic_cast<TarnoPipelineHeaderCell*>(grid->horizontalHeader());
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->height(), 61);
  ASSERT_TRUE(head->setColumn(1));
  EXPECT_EQ(std::vector<std::string>({head->caption, head->value1, head->comment1, head->value2}),
            (std::vector<std::string>{"Won", "1,200", "Sum", ""}));
  EXPECT_EQ(std::pair(head->colnr, head->prev_colornr), std::pair(7, 3));
  EXPECT_FALSE(head->setColumn(2));
  EXPECT_EQ(std::pair(head->colnr, head->prev_colornr), std::pair(20, -1)) << "no stage: the defaults";
  {
    // The core paints the headers: the upper band in the stage's colour
    // from 7 below the top, its left edge in the colour of the stage
    // before; the lower half in the lighter colour.
    const QImage shot = head->grab().toImage();
    const int left = head->sectionViewportPosition(1);
    // The layer's colours pass through its 16-bit channels: within 2.
    auto near = [&](int x, int y, G1Color c) {
      const QColor got = shot.pixelColor(x, y), want(QRgb(c | 0xFF000000u));
      return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
             std::abs(got.blue() - want.blue()) <= 2;
    };
    const int right = std::min(left + head->sectionSize(1), shot.width()) - 10;
    EXPECT_TRUE(near(right, 9, PipelinePaletteColor(7)));
    EXPECT_TRUE(near(left + 3, 9, PipelinePaletteColor(3)));
    EXPECT_TRUE(near(right, head->height() - 5, PipelineLowerColor(7)));
    EXPECT_TRUE(near(head->sectionViewportPosition(0) + 3, 9, PipelinePaletteColor(-1)));
  }
  const QRect cell = grid->visualRect(grid->model()->index(0, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(grid->selectedRow, 0);
  EXPECT_EQ(grid->selectedCol, 1);
  EXPECT_TRUE(grid->selectionModel()->selectedIndexes().isEmpty()) << "the grid keeps its own selection";
  // Even rows lie on the lighter grey; the empty cell shows no card.
  const QImage shot = grid->viewport()->grab().toImage();
  const QRect empty = grid->visualRect(grid->model()->index(1, 1));
  EXPECT_EQ(QColor(shot.pixel(empty.center())).red(), 229);
  // The card, painted by the core over the cell: its even-row fill.
  {
    const QColor got = shot.pixelColor(cell.left() + 1, cell.top() + 20);
    const QColor want(QRgb(gG1ColorFromPat(wn, 206) | 0xFF000000u));
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 6);
  }
  ForgetPipelineBoard(wn);
}

// Comment and description rows: the author, date and header fields by the
// list's kind, the text below them, and a row exactly 40 points taller
// than its wrapped text, in the row view and in the table alike.
TEST_F(QtListKinds, CommentAndDescriptionRowsAreFortyPointsTallerThanTheirText) {
  const int wn = Open();
  ASSERT_GT(wn, 0);
  std::string wrapped;
  for (int i = 0; i < 60; i++) wrapped += "several words ";
  record_window_data* rwd = WindowRecordData(wn);
  auto fill = [&](rwd_entry* e, const char* text) {
    e->addrCode.copyc("JD");
    e->header.copyc("Offer");
    e->text.copyc(text);
    e->date = m4date{5, 3, 2024, 0};
    e->time = M4TimeRec{9, 30, 0, 0};
  };
  rwd->comments = NewRwdEntries(2);
  rwd->commentCount = 2;
  fill(&rwd->comments[0], wrapped.c_str());
  fill(&rwd->comments[1], "Short");
  rwd->descriptions = NewRwdEntries(1);
  rwd->descriptionCount = 1;
  fill(&rwd->descriptions[0], wrapped.c_str());
  // Closing the window frees its rows; this frees them when a check ends
  // the test before that.
  struct Cleared {
    int wn;
    ~Cleared() { ForgetWindowRecordData(wn); }
  } cleared{wn};
  const int width = NativeWindowOf(wn)->frameGeometry().width();
  OSFont font;
  font.size = 11;
  const int textHeight = CocoaTextM4Height(wrapped, font, width);
  struct Case {
    int kind, rows, authorRight, dateLeft;
  } cases[] = {{103, 2, 120, 110}, {104, 1, 195, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    acdesc slot{};
    TarnoTableView* t = Make(wn, c.kind, &slot);
    ASSERT_NE(t, nullptr);
    TarnoViewBasedDataSource* source = NativeWindowOf(wn)->viewBasedDataSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->numberOfRowsInTableView(t), c.rows);
    EXPECT_EQ(t->model()->rowCount(), c.rows);
    std::unique_ptr<QWidget> row(source->viewForTableColumn(t, 0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->height(), textHeight + 40);
    EXPECT_EQ(source->heightOfRow(t, 0), textHeight + 40);
    EXPECT_EQ(t->rowHeight(0), textHeight + 40) << "the table gives the row its height";
    const QList<QLabel*> parts = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0]->text(), "JD");
    EXPECT_EQ(parts[0]->geometry(), QRect(8, 4, c.authorRight - 8, 12));
    EXPECT_EQ(parts[1]->text(), "2024-03-05 09:30");
    EXPECT_EQ(parts[1]->geometry(), QRect(c.dateLeft, 4, width - 10 - c.dateLeft, 12));
    EXPECT_EQ(parts[2]->geometry(), QRect(240, 4, width - 250, 12));
    EXPECT_EQ(parts[3]->geometry(), QRect(20, 30, width - 30, textHeight));
    if (c.kind == 103) {
      EXPECT_EQ(source->heightOfRow(t, 1), CocoaTextM4Height("Short", font, width) + 40);
    }
    // Past the last row: an empty row, no crash.
    std::unique_ptr<QWidget> past(source->viewForTableColumn(t, 5));
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->findChildren<QLabel*>()[0]->text(), "");
    // The table draws the rows: the author's text shows at its place.
    t->resize(width, 400);
    const QImage shot = t->viewport()->grab().toImage();
    const QRect cell = t->visualRect(t->model()->index(0, 0));
    bool dark = false;
    for (int y = cell.top() + 4; y < cell.top() + 16; y++)
      for (int x = cell.left() + 8; x < cell.left() + 60; x++) dark |= qGray(shot.pixel(x, y)) < 110;
    EXPECT_TRUE(dark);
  }
  WClose(short(wn), 1);
}

// A workflow list: a heading row shows only its title; an activity row its
// colour dot, done icon, date glued to the right edge and a disclosure
// button that opens its three text lines (22 points high closed, 58 open)
// and closes them again; a row of colour 0 has no dot.
TEST_F(QtListKinds, WorkflowRowsShowTheirStateAndOpenTheirTextLines) {
  GoldenLook look;
  const int wn = OSOpenM4Window(-1, 0, "PlainWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(wn, 0);
  static handle_dummy_struct* rows;
  rows = nullptr;
  auto* kept = gPanelHooks.controlBuffer;
  gPanelHooks.controlBuffer = [](int, int) { return &rows; };
  auto pstr = [](unsigned char* out, const char* text) {
    out[0] = uint8_t(std::strlen(text));
    std::memcpy(out + 1, text, out[0]);
  };
  rm_row heading{};
  heading.heading = 1;
  pstr(heading.comment, "Activities");
  rm_row call{};
  pstr(call.comment, "Call back");
  pstr(call.persons, "JD");
  call.done = 1;
  call.colour = 19;
  call.date = m4date{5, 3, 2024, 0};
  call.time = M4TimeRec{9, 30, 0, 0};
  call.subRows = 3;
  rm_row plain{};
  pstr(plain.comment, "Plain");
  AddRMRow(&rows, heading);
  AddRMRow(&rows, call);
  for (const char* line : {"first", "second", "third"}) {
    rm_subrow sub{};
    pstr(sub.code, "T");
    pstr(sub.text, line);
    AddRMSubRow(&rows, sub);
  }
  AddRMRow(&rows, plain);
  acdesc slot{};
  TarnoTableView* t = Make(wn, 98, &slot);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->model()->rowCount(), 3);
  const int width = NativeWindowOf(wn)->frameGeometry().width();
  auto part = [](QWidget* row, const char* name) { return row->findChild<QWidget*>(QString::fromLatin1(name)); };
  {
    std::unique_ptr<QWidget> row(TarnoViewRowOf(t, 0));
    ASSERT_NE(row, nullptr);
    auto* view = row->findChild<TarnoManagedRecordView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->children().size(), 1) << "a heading shows its title only";
    EXPECT_TRUE(static_cast<QLabel*>(part(row.get(), "title"))->font().bold());
    EXPECT_EQ(part(row.get(), "dot"), nullptr);
  }
  {
    std::unique_ptr<QWidget> row(TarnoViewRowOf(t, 1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->height(), 22);
    auto* dot = static_cast<TarnoDot*>(part(row.get(), "dot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->fill, pattern2nscolor(19));
    EXPECT_EQ(dot->geometry(), QRect(5, 7, 9, 9));
    ASSERT_NE(part(row.get(), "done"), nullptr);
    EXPECT_EQ(part(row.get(), "done")->geometry(), QRect(0, 5, 15, 15));
    EXPECT_EQ(static_cast<QLabel*>(part(row.get(), "when"))->text(), "2024-03-05 09:30");
    EXPECT_EQ(part(row.get(), "when")->geometry(), QRect(width - 100, 0, 98, 9));
    EXPECT_EQ(part(row.get(), "title")->geometry(), QRect(32, 10, width - 42, 12));
    ASSERT_NE(part(row.get(), "disclosure"), nullptr);
    // A wider window: the date stays at the right edge, the title stretches.
    TarnoFitRowView(row.get(), width + 100);
    EXPECT_EQ(part(row.get(), "when")->geometry(), QRect(width, 0, 98, 9));
    EXPECT_EQ(part(row.get(), "title")->width(), width + 58);
  }
  {
    std::unique_ptr<QWidget> row(TarnoViewRowOf(t, 2));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(part(row.get(), "dot"), nullptr) << "colour 0";
    EXPECT_EQ(part(row.get(), "done"), nullptr);
    EXPECT_EQ(part(row.get(), "disclosure"), nullptr) << "no text lines";
  }
  // The disclosure button opens the lines and closes them again.
  t->resize(width, 300);
  NativeWindowOf(wn)->show();
  for (const int height : {58, 22}) {
    const QRect cell = t->visualRect(t->model()->index(1, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(23, 10));
    EXPECT_EQ(t->rowHeight(1), height);
    rm_row now{};
    ASSERT_TRUE(GetRMRow(wn, 90, 1, &now));
    EXPECT_EQ(now.disclosed != 0, height == 58);
    std::unique_ptr<QWidget> row(TarnoViewRowOf(t, 1));
    EXPECT_EQ(row->height(), height);
    // Open: a code and a text label for each of the three lines.
    EXPECT_EQ(row->findChild<TarnoManagedRecordView*>()->findChildren<QLabel*>().size(), height == 58 ? 10 : 4);
    if (height == 58) {
      EXPECT_TRUE(MatchesGolden(GoldenGrab(t->viewport()), "workflow"));
    }
  }
  WClose(short(wn), 1);
  // A list window (type 1) keeps its rows at the table's fixed height,
  // open or not.
  SetRMRowDisclosed(wn, 90, 1, true);
  const int list = Open();
  ASSERT_GT(list, 0);
  acdesc listSlot{};
  TarnoTableView* fixed = Make(list, 98, &listSlot);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(NativeWindowOf(list)->viewBasedDataSource()->heightOfRow(fixed, 1), 22);
  EXPECT_EQ(fixed->rowHeight(1), 22);
  // Not an archive, master or link-central window: no archive rectangle.
  M4Rect archive{1, 2, 3, 4};
  EXPECT_FALSE(GUIGetArchiveRect(int16_t(list), &archive));
  EXPECT_EQ(archive.left, 2);
  WClose(short(list), 1);
  gPanelHooks.controlBuffer = kept;
  m4free(rows);
}

TEST_F(QtListKinds, FixedColumnListsStandRightToLeftWhenMirrored) {
  struct Case {
    int kind;
    bool mirrored;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {58, false, {"col_0", "col_1", "col_2", "col_3", "col_4", "col_5", "col_6", "col_7", "col_8", "col_9"}},
      {58, true, {"col_9", "col_8", "col_7", "col_6", "col_5", "col_4", "col_3", "col_2", "col_1", "col_0"}},
      {70, false, {"col_0", "col_1", "col_2", "col_3", "col_4"}},
      {70, true, {"col_4", "col_3", "col_2", "col_1", "col_0"}},
      {44, false, {"col_0", "col_1", "col_2", "col_3", "col_4"}},
      {103, false, {"col"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gbasep->cmd.forceMirror = c.mirrored ? 1 : 0;
    const int wn = Open();
    ASSERT_GT(wn, 0);
    acdesc slot{};
    TarnoTableView* t = Make(wn, c.kind, &slot);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Ids(t), c.ids);
    // No status jobs, to-do items or comments in this window: no rows, and
    // painting asks nothing that is not there.
    EXPECT_EQ(t->model()->rowCount(), 0);
    t->viewport()->grab();
    WClose(short(wn), 1);
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
}

TEST_F(QtListKinds, SpecialCellsDrawTheirValue) {
  // A bar of maximum 100 turns yellow from its warning value (40) and red
  // from its critical one (80); its fill follows the value.
  TarnoTableColumn bar;
  bar.columnKind = 4;
  bar.barMaximum = 100;
  bar.barWarning = 40;
  bar.barCritical = 80;
  struct Case {
    double value;
    QColor fill;
  };
  const QRect cell(0, 0, 104, 16);
  auto paint = [&](const TarnoTableColumn& col, const QVariant& v, const QVariant& img = QVariant()) {
    QImage out(cell.size(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    EXPECT_TRUE(DrawSpecialCell(&p, cell, col, v, img, nullptr));
    p.end();
    return out;
  };
  for (const Case& c : {Case{20, QColor(60, 180, 60)}, Case{50, QColor(240, 200, 30)}, Case{90, QColor(220, 50, 40)}}) {
    SCOPED_TRACE(c.value);
    const QImage out = paint(bar, c.value);
    EXPECT_EQ(QColor(out.pixel(5, 8)), c.fill);
    // Filled up to the value's share of the bar, empty beyond it.
    const int end = 3 + int(0.98 * c.value);
    EXPECT_EQ(QColor(out.pixel(end - 1, 8)), c.fill);
    EXPECT_NE(QColor(out.pixel(end + 2, 8)), c.fill);
  }
  // A value past the maximum fills the bar and no more.
  EXPECT_EQ(QColor(paint(bar, 250.0).pixel(100, 8)), QColor(220, 50, 40));
  // A check box looks different checked and unchecked.
  TarnoTableColumn box;
  box.columnKind = 1;
  EXPECT_NE(paint(box, 1), paint(box, 0));
  // An image is drawn centred; a text column is left to the delegate.
  TarnoTableColumn pic;
  pic.columnKind = 5;
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const QImage drawn = paint(pic, QVariant(), red);
  EXPECT_EQ(QColor(drawn.pixel(52, 8)), QColor(Qt::red));
  EXPECT_EQ(QColor(drawn.pixel(2, 8)), QColor(Qt::white));
  TarnoTableColumn plain;
  QImage out(cell.size(), QImage::Format_ARGB32);
  QPainter p(&out);
  EXPECT_FALSE(DrawSpecialCell(&p, cell, plain, QVariant("x"), QVariant(), nullptr));
  // A row without a box (a to-do item without entries) gives an empty
  // text: the cell is plain.
  EXPECT_FALSE(DrawSpecialCell(&p, cell, box, QVariant(QString()), QVariant(), nullptr));
}

}  // namespace

// A click on the task manager's header sorts the to-do items by that
// column's key, the same key again the other way; the other columns do not
// sort. The indicator follows the sorted column, also when mirrored.
TEST_F(QtListKinds, TaskManagerHeaderClicksSortTheItems) {
  struct Case {
    int column;  // the "col_" number clicked
    int32_t before, after;
    bool sorts;
  };
  const std::vector<Case> cases = {
      {3, 0, 4, true},  {3, 4, -4, true}, {4, -4, 3, true}, {0, 3, 2, true},
      {5, 2, 1, true},  {8, 5, -5, true}, {1, 7, 7, false}, {9, -2, -2, false},
  };
  for (bool mirrored : {false, true}) {
    gbasep->cmd.forceMirror = mirrored ? 1 : 0;
    const int wn = Open();
    ASSERT_GT(wn, 0);
    acdesc slot{};
    TarnoTableView* t = Make(wn, 58, &slot);
    ASSERT_NE(t, nullptr);
    const auto& cols = t->tableModel()->columns();
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "mirrored " << mirrored << " column " << c.column);
      SetToDoSortKey(c.before);
      int section = -1;
      for (size_t i = 0; i < cols.size(); i++)
        if (cols[i].identifier == "col_" + std::to_string(c.column)) section = int(i);
      ASSERT_GE(section, 0);
      emit t->horizontalHeader()->sectionClicked(section);
      EXPECT_EQ(ToDoSortKey(), c.after);
      if (c.sorts) {
        EXPECT_TRUE(t->horizontalHeader()->isSortIndicatorShown());
        EXPECT_EQ(t->horizontalHeader()->sortIndicatorSection(), section);
      }
    }
    // Clicks on rows and double clicks without items do nothing.
    SetToDoSortKey(0);
    TarnoTMRowClicked(t, 0, 3);
    TarnoTMRowDoubleClicked(t, 0);
    EXPECT_EQ(ToDoSortKey(), 0);
    WClose(short(wn), 1);
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  gbasep->cmd.forceMirror = 0;
}

namespace {

// A to-do window with a task manager over CUVc; the scripts' row count is
// what the test puts in the criteria record's "Invalid".
constexpr const char kToDoUnits[] =
    "WINDOW ToDoWClass BEGIN WINDOWBEGIN(\"To do\", ToDoWClass, 0, \"\"); SETWRECT(20, 40, 620, 340); "
    "USEVIEW(CUVc); TaskManager(10, 10, -10, -10); EndWindow; END;\n"
    "GLOBAL FUNCTION LONGINT ToDoWRowCnt(RECORD CUVc r, VAR AREA buf) BEGIN\n"
    "  ToDoWRowCnt = r.Invalid;\n"
    "END;\n";

// One to-do item: its serial number, text and entry headings, the number
// of its symbol (picture 1381 for 1), its done and expanded words, the
// person and the company text.
struct ToDoSpec {
  int32_t serial;
  std::string text;
  std::vector<std::string> entries;
  int32_t symbol = 1;
  int32_t done = 0, expanded = 0;
  std::string person, company;
};

// The item buffer of the items (the count, then each item); pos receives
// each item's buffer position.
handle_dummy_struct* ToDoBuffer(const std::vector<ToDoSpec>& items, std::vector<int32_t>* pos) {
  std::vector<unsigned char> b;
  auto be32 = [&](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
  };
  auto be16 = [&](int v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  };
  auto text = [&](const std::string& t) {
    b.push_back(uint8_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  };
  auto date = [&] {
    be16(16), be16(12), be16(2026), be16(0);
  };
  be32(int32_t(items.size()));
  for (const ToDoSpec& i : items) {
    pos->push_back(int32_t(b.size()));
    be32(0), be32(i.serial), be32(1), be32(i.symbol), be32(i.done), be32(i.expanded);
    text(i.text), text(i.person), text("");
    date();
    text(""), text("");
    be32(1);  // company
    text(i.company);
    be32(0), be32(0);
    date();
    be32(int32_t(i.entries.size()));
    for (const std::string& e : i.entries) text("x"), text(e);
  }
  return M4HandleFromMem(b.data(), int(b.size()));
}

int32_t WordAt(int wn, int32_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(*ToDoWItems(wn)) + pos;
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

}  // namespace

// The task manager's buttons over real items: the mark flips the item's
// done word, the disclosure its expanded word (the entries' headings then
// span their rows); headings and items without entries take no click. The
// rows an expansion adds below the selected row scroll into sight, the
// selected row's item goes to the window, and the core's reload after a
// sort keeps the selected row and gives the window the item now there.
TEST_F(QtListKinds, TaskManagerButtonsWriteTheItemsAndTheWindowKeepsTheSelectedOne) {
  LoadUnits(kToDoUnits);
  const int wn = OSOpenM4Window(-1, 0, "ToDoWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(wn, 0);
  NativeWindowOf(wn)->show();
  TarnoTableView* t = WindowTaskManager(wn);
  ASSERT_NE(t, nullptr);
  auto rows = [&](int n) {
    record r(cu, GetRa(wn), nullptr);
    r.set_integer("Invalid", int16_t(n));
    r.abandon();
  };
  std::vector<ToDoSpec> items;
  for (int i = 0; i < 20; i++) items.push_back({100 + i, "Task " + std::to_string(i), {}, 1, 0, 0, {}, {}});
  items[0].entries = {"Call back", "Send offer"};
  items[12].entries = {"One", "Two", "Three"};
  std::vector<int32_t> pos;
  *ToDoWItems(wn) = ToDoBuffer(items, &pos);
  rows(20);
  UpdateTaskManager(wn);
  ASSERT_EQ(t->model()->rowCount(), 20);
  acdesc* a = WindowAcd(wn, t->tableModel()->cn());
  a->rows = 20;
  int col1 = -1, col2 = -1, col5 = -1;
  const auto& cols = t->tableModel()->columns();
  for (size_t i = 0; i < cols.size(); i++) {
    if (cols[i].identifier == "col_1") col1 = int(i);
    if (cols[i].identifier == "col_2") col2 = int(i);
    if (cols[i].identifier == "col_5") col5 = int(i);
  }
  ASSERT_GE(col2, 0);
  auto click = [&](int row, int column) {
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(row, column)).center());
    QApplication::processEvents();
  };
  auto cell = [&](int row, int column) { return t->model()->index(row, column).data(); };
  EXPECT_EQ(cell(0, col2), QVariant(0));
  EXPECT_EQ(cell(1, col2), QVariant(QString())) << "no entries, no disclosure";

  // The disclosure of item 0: its two headings follow it.
  const int reloads = HeadlessWindowOf(wn)->tableReloads;
  rows(22);
  click(0, col2);
  EXPECT_EQ(WordAt(wn, pos[0] + 20), 1);
  ASSERT_EQ(t->model()->rowCount(), 22);
  EXPECT_EQ(cell(1, 0).toString(), "Call back");
  EXPECT_EQ(cell(2, 0).toString(), "Send offer");
  EXPECT_EQ(t->columnSpan(1, 0), int(cols.size()));
  EXPECT_EQ(a->rows, 22);
  EXPECT_GT(HeadlessWindowOf(wn)->tableReloads, reloads);

  // Clicks that write nothing: a heading row, the disclosure of an item
  // without entries. The mark flips 65536 and back.
  struct Case {
    int row, column;
    int32_t pos, word;
  } cases[] = {
      {1, col2, pos[0] + 20, 1}, {1, col1, pos[0] + 16, 0}, {3, col2, pos[1] + 20, 0},
      {3, col1, pos[1] + 16, 65536}, {3, col1, pos[1] + 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << c.row << " column " << c.column);
    click(c.row, c.column);
    EXPECT_EQ(WordAt(wn, c.pos), c.word);
    EXPECT_EQ(t->model()->rowCount(), 22);
  }
  EXPECT_EQ(cell(3, col1), QVariant(0));

  // Item 12 (row 14) at the bottom of the list's sight, selected and
  // disclosed: its three headings scroll into sight.
  NativeWindowOf(wn)->resize(600, 260);
  QApplication::processEvents();
  t->scrollTo(t->model()->index(14, 0), QAbstractItemView::PositionAtBottom);
  QApplication::processEvents();
  ASSERT_EQ(t->rowAt(t->viewport()->height() - 1), 14);
  rows(25);
  click(14, col2);
  EXPECT_EQ(WordAt(wn, pos[12] + 20), 1);
  ASSERT_EQ(t->model()->rowCount(), 25);
  EXPECT_GE(t->rowAt(t->viewport()->height() - 1), 17) << "the new rows in sight";
  ASSERT_EQ(t->selectionModel()->selectedRows().value(0).row(), 14);
  WindDesc* d = WindowDesc(wn);
  EXPECT_EQ(d->todoSerial, 112);
  EXPECT_EQ(d->seltype, 7);
  EXPECT_EQ(d->todoDate.year, 2026);

  // The items come back the other way and the core sorts them by serial
  // number, highest first, and reloads: row 14 stays
  // selected and the window takes its item.
  std::vector<ToDoSpec> sorted(items.rbegin(), items.rend());
  std::vector<int32_t> again;
  m4free(*ToDoWItems(wn));
  *ToDoWItems(wn) = ToDoBuffer(sorted, &again);
  rows(20);
  SortToDoW(wn, 0);  // by serial number, highest first: the order given
  EXPECT_EQ(t->model()->rowCount(), 20);
  EXPECT_EQ(cell(0, col5).toString(), "Task 19");
  EXPECT_EQ(t->selectionModel()->selectedRows().value(0).row(), 14);
  to_do_item now;
  int sub = 0;
  ASSERT_TRUE(GetToDoItem(short(wn), now, 14, &sub));
  EXPECT_EQ(WindowDesc(wn)->todoSerial, now.serial);
  EXPECT_NE(now.serial, 112);
  WClose(short(wn), 1);
}

// The to-do list as a person sees it: each item's symbol picture, found as
// the program finds pictures (PNG files named by number in the resource
// folder's "icons"), its mark and its disclosure, its company, date and
// person, and the headings of a disclosed item across their rows, white
// from their indent. The window matches its golden picture.
TEST_F(QtListKinds, TaskManagerShowsSymbolsMarksDisclosuresAndHeadings) {
  TempFolder resources;
  ASSERT_EQ(mkdir(resources.file("icons").c_str(), 0700), 0);
  const std::pair<int, QRgb> pictures[] = {
      {1381, qRgb(220, 40, 40)}, {1383, qRgb(30, 160, 60)}, {1384, qRgb(40, 70, 210)}};
  for (const auto& [n, colour] : pictures) {
    QImage icon(12, 12, QImage::Format_ARGB32);
    icon.fill(colour);
    ASSERT_TRUE(icon.save(QString::fromStdString(resources.file("icons/" + std::to_string(n) + ".png")), "PNG"));
  }
  // Pictures looked up before (placeholders) go with the folder, and again
  // when the test ends.
  struct Resources {
    std::string kept = OSGetResourceFolder();
    explicit Resources(const std::string& folder) {
      OSSetResourceFolder(folder);
      OSSetPictureTable(nullptr, 0);
    }
    ~Resources() {
      OSSetResourceFolder(kept);
      OSSetPictureTable(nullptr, 0);
    }
  } inFolder(resources.path());

  GoldenLook look;
  LoadUnits(kToDoUnits);
  const int wn = OSOpenM4Window(-1, 0, "ToDoWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(wn, 0);
  TarnoWindow* window = NativeWindowOf(wn);
  window->show();
  TarnoTableView* t = WindowTaskManager(wn);
  ASSERT_NE(t, nullptr);
  // Rows: 0 to 2 items, 3 and 4 the headings of item 2, 5 to 7 items.
  const std::vector<ToDoSpec> items = {
      {11, "Call the bank", {}, 1, 0, 0, "AB", "Sales"},
      {12, "Send the offer", {}, 2, 65536, 0, "CD", "Sales"},
      {13, "Board meeting", {"Agenda draft", "April figures"}, 3, 0, 1, "AB", "Board"},
      {14, "Order paper", {}, 0, 0, 0, "EF", "Office"},
      {15, "Visit North Bank", {"Directions"}, 1, 0, 0, "CD", "Sales"},
      {16, "Pay the rent", {}, 2, 65536, 0, "EF", "Office"},
  };
  std::vector<int32_t> pos;
  *ToDoWItems(wn) = ToDoBuffer(items, &pos);
  {
    record r(cu, GetRa(wn), nullptr);
    r.set_integer("Invalid", 8);
    r.abandon();
  }
  UpdateTaskManager(wn);
  QApplication::processEvents();
  ASSERT_EQ(t->model()->rowCount(), 8);
  std::map<std::string, int> column;
  const auto& cols = t->tableModel()->columns();
  for (size_t i = 0; i < cols.size(); i++) column[cols[i].identifier] = int(i);
  const QImage grab = GoldenGrab(window->contentView());
  // A cell's rectangle in the grab, as far as it is in sight (a heading's
  // cell spans the row).
  auto cell = [&](int row, const std::string& id) {
    const QRect r = t->visualRect(t->model()->index(row, column.at(id))) & t->viewport()->rect();
    return QRect(t->viewport()->mapTo(window->contentView(), r.topLeft()), r.size());
  };
  auto count = [&](const QRect& r, const std::function<bool(QRgb)>& is) {
    EXPECT_TRUE(grab.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y++)
      for (int x = r.left(); x <= r.right(); x++) n += is(grab.pixel(x, y)) ? 1 : 0;
    return n;
  };
  auto dark = [](QRgb p) { return qGray(p) < 100; };
  auto colourOf = [](QRgb c) { return [c](QRgb p) { return (p & 0xFFFFFF) == (c & 0xFFFFFF); }; };

  // The symbol pictures in the first column, none for symbol 0 and on the
  // headings' rows.
  const struct {
    int row, symbol;
  } symbols[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 2}};
  for (const auto& s : symbols) {
    SCOPED_TRACE(::testing::Message() << "row " << s.row);
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(count(cell(s.row, "col_0"), colourOf(pictures[k].second)), s.symbol == k + 1 ? 144 : 0);
  }
  // Marks: the done items' boxes hold a tick.
  const int open = count(cell(0, "col_1"), dark);
  EXPECT_GT(count(cell(1, "col_1"), dark), open + 10);
  EXPECT_GT(count(cell(7, "col_1"), dark), open + 10);
  // Disclosures: items with entries show theirs, the expanded one turned
  // another way; items without entries show none.
  EXPECT_EQ(count(cell(0, "col_2"), dark), 0);
  EXPECT_GT(count(cell(2, "col_2"), dark), 0);
  EXPECT_GT(count(cell(6, "col_2"), dark), 0);
  EXPECT_NE(grab.copy(cell(2, "col_2")), grab.copy(cell(6, "col_2")));
  // The items' texts: company, date and person.
  for (int row : {0, 1, 2, 5, 6, 7})
    for (const char* id : {"col_3", "col_4", "col_8"}) EXPECT_GT(count(cell(row, id), dark), 0) << row << " " << id;
  // The headings span their rows: nothing left of the indent, white from
  // it, the heading's text just after it.
  for (int row : {3, 4}) {
    SCOPED_TRACE(::testing::Message() << "heading row " << row);
    EXPECT_EQ(t->columnSpan(row, 0), int(cols.size()));
    const QRect r = cell(row, "col_0");
    const int indent = r.left() + TarnoTMRowCell::kIndent;
    EXPECT_EQ(count(QRect(r.left(), r.top(), TarnoTMRowCell::kIndent, r.height()), dark), 0);
    EXPECT_EQ(count(QRect(indent, r.top(), 2, r.height()), colourOf(qRgb(255, 255, 255))), 2 * r.height());
    EXPECT_GT(count(QRect(indent + 2, r.top(), 80, r.height()), dark), 0);
  }
  EXPECT_TRUE(MatchesGolden(grab, "planner_todo"));
  WClose(short(wn), 1);
}

// A card dragged across the pipeline's grid: a drag starts only on a card
// and while no reply is outstanding; at its end the scripts' hook of the
// card's register runs (the general one for a card without a register)
// with the window, the source cell and the target cell, -1 outside.
TEST_F(QtListKinds, DraggedCardsRunTheGridHookWithSourceAndTarget) {
  LoadUnits(
      "GLOBAL PROCEDURE ColumnGridDraggedCell(LONGINT w, LONGINT fr, LONGINT fc, LONGINT tr, LONGINT tc) BEGIN\n"
      "  SETWINDOWSUBSET(w, \"any \" & fr & \" \" & fc & \" \" & tr & \" \" & tc);\n"
      "END;\n"
      "GLOBAL PROCEDURE ColumnGridDraggedCell_CUVc(LONGINT w, LONGINT fr, LONGINT fc, LONGINT tr, LONGINT tc) BEGIN\n"
      "  SETWINDOWSUBSET(w, \"CUVc \" & fr & \" \" & fc & \" \" & tr & \" \" & tc);\n"
      "END;\n");
  const int wn = Open();
  ASSERT_GT(wn, 0);
  PipelineBoard* board = PipelineBoardOf(wn);
  board->headers.resize(3);
  board->cards = {{pipeline_item{}, pipeline_item{}}, {pipeline_item{}}, {}};
  {
    record r(cu);
    r.set_cstring("Code", "C7");
    hstring id;
    ASSERT_TRUE(BuildRecordIdStrH(cu, GetThreadCompno(), r.get_dpr(), id));
    board->cards[0][1].kind = 3;  // a record card
    board->cards[0][1].recid.assign(id.data(), size_t(id.length()));
  }
  acdesc slot{};
  auto* grid = dynamic_cast<TarnoColumnGridTableView*>(Make(wn, 97, &slot));
  ASSERT_NE(grid, nullptr);
  grid->resize(800, 300);
  QApplication::processEvents();
  auto at = [&](int row, int column) { return grid->visualRect(grid->model()->index(row, column)).center(); };
  auto screen = [&](const QPoint& p) { return grid->viewport()->mapToGlobal(p); };
  auto subset = [&] {
    unsigned char out[256] = {0};
    GetWindowSubset(wn, out);
    return std::string(reinterpret_cast<char*>(out + 1), out[0]);
  };
  // Where a drag may start.
  EXPECT_FALSE(grid->canDragRowsWithIndexes(at(0, 2))) << "an empty column";
  EXPECT_FALSE(grid->canDragRowsWithIndexes(QPoint(590, 290))) << "below the cards";
  SetThreadSendLevel(1);
  EXPECT_FALSE(grid->canDragRowsWithIndexes(at(0, 0))) << "a reply is outstanding";
  SetThreadSendLevel(0);
  ASSERT_TRUE(grid->canDragRowsWithIndexes(at(0, 1)));
  EXPECT_EQ(grid->dragPoint, at(0, 1));
  EXPECT_FALSE(grid->dragImageForRowsWithIndexes().isNull());
  struct Case {
    int fromRow, fromCol;
    QPoint to;
    std::string hook;
  } cases[] = {
      {0, 1, screen(at(0, 2)), "any 0 1 0 2"},
      {1, 0, screen(at(0, 1)), "CUVc 1 0 0 1"},
      {0, 0, screen(QPoint(-50, -50)), "any 0 0 -1 -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    grid->draggingSessionWillBeginAtPoint(screen(at(c.fromRow, c.fromCol)));
    EXPECT_EQ(grid->dragFromRow, c.fromRow);
    EXPECT_EQ(grid->dragFromCol, c.fromCol);
    grid->draggingSessionEndedAtPoint(c.to);
    EXPECT_EQ(subset(), c.hook);
  }
}
