// The column layout of matrix rows over the invoice window's definition:
// the row-number column, side-by-side columns of a row type, the last one
// stretching to the matrix's right edge, identifiers that keep each
// description's number, and the 3-point padding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <map>

#include <stdlib.h>

#include "platform/osgui.h"
#include "platform/osheadless.h"
#include "platform/oswindows.h"
#include "platform/osmouse.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtmatrixrows.h"
#include "amac/qt/qtwindow.h"
#include "amac/shelllists.h"
#include "amain/controls/ctlfixture.h"
#include "commands/w4closecmd.h"
#include "commands/w4keys.h"
#include "controls/w4repaint.h"
#include "controls/w4control.h"
#include "controls/w4matrix.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4window.h"
#include "goldengrab.h"

namespace {

TEST_F(CtlTest, MatrixRowsLayOutTheirColumnsSideBySide) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  M4Rect m{};
  GetMRect(w, 0, &m);
  int32_t count = 0;
  std::vector<ColDesc> items = CalcColDescs(w, &count, 1, 0);
  ASSERT_EQ(count, 13);
  ASSERT_EQ(items.size(), 13u);
  EXPECT_EQ(items[0].identifier, "rowno");
  // Room for the row numbers up to the matrix's 50 rows: two digits.
  const int numbers = 22;
  EXPECT_EQ(items[0].left, 0);
  EXPECT_EQ(items[0].width, numbers);
  EXPECT_TRUE(items[0].shown);
  struct Col {
    int index;
    const char* id;
    const char* title;
    int left, width;
  } cols[] = {{1, "col_0", "Item", 0, 60}, {2, "col_1", "Qty", 60, 40}, {3, "col_2", "Description", 100, 120},
              {11, "col_10", "Coef", 530, 40}};
  for (const Col& c : cols) {
    EXPECT_EQ(items[size_t(c.index)].identifier, c.id);
    EXPECT_EQ(items[size_t(c.index)].title, c.title);
    EXPECT_EQ(items[size_t(c.index)].left, numbers + c.left) << c.id;
    EXPECT_EQ(items[size_t(c.index)].width, c.width) << c.id;
    EXPECT_FALSE(items[size_t(c.index)].stretch) << c.id;
  }
  const ColDesc& last = items[12];
  EXPECT_EQ(last.identifier, "col_11");
  EXPECT_TRUE(last.stretch) << "no column before it stretched";
  EXPECT_EQ(last.left, numbers + 570);
  EXPECT_EQ(last.width, m.right - numbers - 570 - ScrollBarWidthWn(w) - 2 * m.left);
  // The text rows: one column, numbered after the twelve item columns,
  // appended to the same count.
  std::vector<ColDesc> text = CalcColDescs(w, &count, 2, 0);
  EXPECT_EQ(count, 15);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[1].identifier, "col_12");
  EXPECT_TRUE(text[1].stretch);
  // Padding on flip 1 (the columns' page): 3 points more a column from
  // the left; the stretching column gives up 4 + 3 points (no
  // right-anchored columns). Asked for flip 2, the flip-1 columns keep
  // their places.
  const int width = last.width;
  std::vector<ColDesc> other = items;
  FixColumnPadding(other, 13, 2);
  EXPECT_EQ(other[2].left, numbers + 60);
  FixColumnPadding(items, 13, 1);
  EXPECT_EQ(items[2].left, numbers + 60 + 6);
  EXPECT_EQ(items[12].left, numbers + 570 + 36);
  EXPECT_EQ(items[12].width, width - 7);
}

class QtMatrix : public CtlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
};

TEST_F(QtMatrix, RowNumberClicksSelectRowsAndValueClicksEditCells) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  // A new record: typing in a shown stored record would lock it first.
  DoNew(short(w));
  ASSERT_EQ(WindowDesc(w)->rs, kRsNew);
  auto* t = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(w, k4Matrix));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WindowTableScrollView(w), t->parentWidget());
  // The row numbers show, wide enough to click.
  EXPECT_FALSE(t->isColumnHidden(0));
  EXPECT_GE(t->columnWidth(0), 22);
  t->window()->show();
  QApplication::processEvents();
  EXPECT_EQ(t->model()->rowCount(), Mat(w).rows);
  EXPECT_EQ(t->model()->headerData(1, Qt::Horizontal, Qt::UserRole).toString(), "col_0");
  auto click = [&](int row, int column, Qt::KeyboardModifiers mods) {
    QTest::mouseClick(t->viewport(), Qt::LeftButton, mods, t->visualRect(t->model()->index(row, column)).center());
  };
  auto selected = [&] {
    std::vector<int> rows;
    for (const QModelIndex& i : t->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  struct Step {
    int row;
    Qt::KeyboardModifiers mods;
    std::vector<int> rows;
    int anchor;
    int core;  // the core's row selection: the clicked row while chosen
  } steps[] = {
      {2, Qt::NoModifier, {2}, 2, 2},
      {5, Qt::ShiftModifier, {2, 3, 4, 5}, 2, 5},
      {0, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5}, 2, 0},
      {3, Qt::ControlModifier, {0, 1, 2, 4, 5}, 2, 0},
      {3, Qt::ControlModifier, {0, 1, 2, 3, 4, 5}, 3, 3},
      {7, Qt::NoModifier, {7}, 7, 7},
      {7, Qt::ControlModifier, {}, -1, -1},
  };
  for (const Step& s : steps) {
    click(s.row, 0, s.mods);
    EXPECT_EQ(selected(), s.rows) << s.row;
    EXPECT_EQ(t->last_rwn, s.anchor) << s.row;
    EXPECT_EQ(WindowAcd(w, Mat(w).controlIndex)->sel, s.core) << s.row;
  }
  // A value cell: the selection goes, the cell becomes the current field.
  click(1, 0, Qt::NoModifier);
  click(0, 2, Qt::NoModifier);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(t->last_rwn, -1);
  EXPECT_EQ(WindowAcd(w, Mat(w).controlIndex)->sel, -1);
  EXPECT_EQ(WindowDesc(w)->fn, Cell(w, 0, 1));
  EXPECT_FALSE(g_selecting_cell);
  // The cell edits in place: its editor takes the typing, and the core's
  // field editor follows every change.
  QApplication::processEvents();
  auto* editor = dynamic_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->objectName(), "cell_editor");
  EXPECT_EQ(t->editedRow, 0);
  EXPECT_EQ(t->editedColumn, 2);
  ASSERT_NE(dynamic_cast<const TarnoFormatter*>(editor->validator()), nullptr);
  QTest::keyClicks(editor, "7");
  EXPECT_EQ(EFText(w), "7");
  // A click in the cell being edited stays with its editor.
  t->editCellAtPoint(t->visualRect(t->model()->index(0, 2)).center(), Qt::NoModifier);
  EXPECT_EQ(QApplication::focusWidget(), editor);
  EXPECT_EQ(WindowDesc(w)->fn, Cell(w, 0, 1));
  // The rows shown again keep the cell in edit with the core's text.
  SetTablesToReload(w);
  QApplication::processEvents();
  editor = dynamic_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "7");
  // Return ends the edit: the core leaves the field and the record keeps
  // the value the cell then shows.
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(t->editedRow, -1);
  EXPECT_FALSE(HeadlessWindowOf(w)->editorOpen);
  EXPECT_EQ(t->model()->index(0, 2).data().toString().toDouble(), 7.0);
}

// Edit > Clear in a cell being edited deletes the cell editor's selection
// and the core's field editor takes what is left; the row stays.
// Every row number shows whole in its column: the text of the last row
// fits between the cell's margins in the table's font (from row 10 on the
// numbers showed as "..." once).
TEST_F(QtMatrix, TheRowNumbersFitTheirColumn) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  auto* t = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(w, k4Matrix));
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  const int rows = t->model()->rowCount();
  ASSERT_GE(rows, 10);
  const QModelIndex last = t->model()->index(rows - 1, 0);
  const QString number = t->model()->data(last, Qt::DisplayRole).toString();
  EXPECT_EQ(number, QString::number(rows));
  QStyleOptionViewItem option;
  option.initFrom(t);
  const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, t) + 1;
  const int room = t->columnWidth(0) - 1 - 2 * margin;
  // Elided by the drawn text's exact width, not its rounded one.
  EXPECT_GE(double(room), QFontMetricsF(t->font()).horizontalAdvance(number)) << "column " << t->columnWidth(0);
}

TEST_F(QtMatrix, ClearInACellDeletesTheSelectedText) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  DoNew(short(w));
  auto* t = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(w, k4Matrix));
  ASSERT_NE(t, nullptr);
  t->window()->show();
  t->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(t->window()));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(0, 3)).center());
  QApplication::processEvents();
  auto* editor = dynamic_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->objectName(), "cell_editor");
  QTest::keyClicks(editor, "red box");
  ASSERT_EQ(EFText(w), "red box");
  const int rows = MatRwcnt(w);
  editor->setSelection(0, 4);
  DoEditClear(w);
  EXPECT_EQ(editor->text(), "box");
  EXPECT_EQ(EFText(w), "box");
  EXPECT_EQ(MatRwcnt(w), rows);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(t->model()->index(0, 3).data().toString(), "box");
}

// A matrix with a cell open in its editor, under the fixed look of the
// golden pictures.
TEST_F(QtMatrix, AMatrixWithAnOpenCellEditorLooksAsItsGoldenPicture) {
  GoldenLook look;
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  DoNew(short(w));
  auto* t = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(w, k4Matrix));
  ASSERT_NE(t, nullptr);
  t->window()->show();
  t->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(t->window()));
  t->resize(360, 160);
  QApplication::processEvents();
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(1, 2)).center());
  QApplication::processEvents();
  auto* editor = dynamic_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->objectName(), "cell_editor");
  QTest::keyClicks(editor, "42");
  EXPECT_TRUE(MatchesGolden(t, "matrix", QSize(360, 160)));
  QTest::keyClick(editor, Qt::Key_Escape);
}

TEST_F(QtMatrix, TypedRowsGetRowViewsKeptInStepWithTheRecord) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  TarnoMatrixTableView* t = WindowTableView(w);
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  record rc(iv, WindowDesc(w)->ra, nullptr);
  row item(iv);
  item.clear(1);
  *static_cast<int16_t*>(item.get_fldp("stp")) = 1;  // the row type, as stored
  item.set_cstring("ArtCode", "A1");
  row text(iv);
  text.clear(2);
  *static_cast<int16_t*>(text.get_fldp("stp")) = 2;
  text.set_cstring("Text", "Hello");
  rc.add_row(item);
  rc.add_row(text);
  rc.add_row(item);
  ASSERT_EQ(rc.count_rows(), 3);
  ASSERT_EQ(MatrixRowType(int16_t(w), text), 2);
  ASSERT_EQ(MatrixRowType(int16_t(w), 1), 2);
  auto views = [&] {
    QApplication::processEvents();
    std::map<int, TarnoTableRowView*> out;
    for (QWidget* c : t->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (auto* v = dynamic_cast<TarnoTableRowView*>(c)) out[int(v->tag() + 39999)] = v;
    return out;
  };
  UpdateTypedRows(w);
  auto made = views();
  ASSERT_EQ(made.size(), 1u) << "only the text row has a view";
  TarnoTableRowView* v = made.at(1);
  EXPECT_EQ(v->stp(), 2);
  EXPECT_EQ(v->rwn, 1);
  EXPECT_EQ(v->geometry().top(), t->rowViewportPosition(1));
  // The view follows its row when the table changes its width.
  t->resize(t->width() + 40, t->height());
  t->viewport()->grab();
  EXPECT_EQ(v->width(), t->viewport()->width());
  EXPECT_EQ(v->geometry().top(), t->rowViewportPosition(1));
  // Its value field carries the cell's control number and the row's text;
  // the table's own cells of that row stay empty under it.
  std::vector<TarnoSpecRowTextField*> fields;
  for (QWidget* c : v->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<TarnoSpecRowTextField*>(c)) fields.push_back(f);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]->tag(), Cell(w, 1, 0) - 1);
  EXPECT_EQ(fields[0]->text(), "Hello");
  EXPECT_EQ(t->model()->index(1, 1).data().toString(), "");
  EXPECT_EQ(t->model()->index(0, 1).data().toString(), "A1");
  // A changed text refreshes the same view; the row turned into an item
  // row loses it, and a text row past the others gets one.
  text.set_cstring("Text", "Again");
  rc.put_row(1, text);
  UpdateTypedRows(w);
  made = views();
  ASSERT_EQ(made.count(1), 1u);
  EXPECT_EQ(made.at(1), v);
  EXPECT_EQ(fields[0]->text(), "Again");
  // The table paints the text row's cells empty; painted again after the
  // row became an item row, its value cell shows the item's code.
  const auto darkInCell = [&](int row, int column) {
    const QImage shot = t->viewport()->grab().toImage();
    const QRect cell(t->columnViewportPosition(column), t->rowViewportPosition(row), t->columnWidth(column),
                     t->rowHeight(row));
    int dark = 0;
    for (int y = cell.top(); y <= cell.bottom() && y < shot.height(); y++)
      for (int x = cell.left(); x <= cell.right() && x < shot.width(); x++) dark += qGray(shot.pixel(x, y)) < 128;
    return dark;
  };
  EXPECT_GT(darkInCell(0, 1), 0);
  rc.put_row(1, item);
  rc.put_row(2, text);
  UpdateTypedRows(w);
  EXPECT_GT(darkInCell(1, 1), 0);
  made = views();
  EXPECT_EQ(made.count(1), 0u);
  ASSERT_EQ(made.count(2), 1u);
  bool shown = false;
  for (QWidget* c : made.at(2)->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<TarnoSpecRowTextField*>(c)) shown = f->text() == "Again";
  EXPECT_TRUE(shown);
  // A row whose type changed gets a new view of its type.
  TarnoTableRowView* old = GetRowView(w, t, 2, nullptr);
  EXPECT_EQ(old, made.at(2));
  rc.put_row(2, item);
  TarnoTableRowView* fresh = GetRowView(w, t, 2, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->stp(), 1);
  delete fresh;
  EXPECT_TRUE(views().empty());
  // The core selects a row: the table shows it alone.
  OSMLSelect(w, 2);
  ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(t->selectionModel()->selectedRows()[0].row(), 2);
  EXPECT_EQ(OSMatrixTop(int16_t(w)), 0);
  EXPECT_GT(OSMatrixVis(int16_t(w)), 3);
  // A text row deleted from the end takes its view with it.
  rc.put_row(2, text);
  UpdateTypedRows(w);
  ASSERT_EQ(views().count(2), 1u);
  rc.delete_row(2);
  UpdateTypedRows(w);
  EXPECT_EQ(views().count(2), 0u);
}

// Rows inserted one by one in a pass (a script filling the matrix) reload
// the table once, when the event loop runs; until then the table reads the
// rows as they are, and a selection the core makes afterwards reloads first
// and so is not undone by the reload.
TEST_F(QtMatrix, RowsInsertedInOnePassReloadTheTableOnceWhenTheLoopRuns) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  TarnoMatrixTableView* t = WindowTableView(w);
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  int resets = 0;
  QObject::connect(t->model(), &QAbstractItemModel::modelReset, [&] { resets++; });
  record rc(iv, WindowDesc(w)->ra, nullptr);
  row item(iv);
  item.clear(1);
  item.set_cstring("ArtCode", "A1");
  rc.add_row(item);
  for (int i = 0; i < 40; i++) ASSERT_TRUE(InsertRow(w, 0, 1));
  EXPECT_EQ(resets, 0) << "held until the loop runs";
  EXPECT_EQ(t->model()->index(40, 1).data().toString(), "A1");
  EXPECT_EQ(t->model()->index(0, 1).data().toString(), "");
  QApplication::processEvents();
  EXPECT_EQ(resets, 1);
  QApplication::processEvents();
  EXPECT_EQ(resets, 1);
  ASSERT_TRUE(InsertRow(w, 0, 1));
  OSMLSelect(w, 41);
  EXPECT_EQ(resets, 2) << "the held reload comes before the selection";
  QApplication::processEvents();
  EXPECT_EQ(resets, 2);
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front().row(), 41);
  EXPECT_EQ(t->model()->index(41, 1).data().toString(), "A1");
  // A window closed before the loop runs leaves nothing to reload.
  ASSERT_TRUE(InsertRow(w, 0, 1));
  WClose(short(w), 1);
  QApplication::processEvents();
  EXPECT_EQ(resets, 2);
}

// A drop mark over a matrix cell sits in the matrix's table view over the
// cell's row and the table's column + 1 (column 0 holds the row numbers);
// a mark over an ordinary control stays in the window's views, and the
// mark goes when the drop ends.
TEST_F(QtMatrix, ADropMarkOverAMatrixCellFramesTheCellInTheTable) {
  LoadUnits();
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  auto* t = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(w, k4Matrix));
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  auto frame = [&]() -> QWidget* {
    for (QWidget* c : NativeWindowOf(w)->findChildren<QWidget*>())
      if (auto* v = dynamic_cast<TarnoView*>(c); v && v->tag() == -3) return v;
    return nullptr;
  };
  OsDropMark& m = DropMark();
  m = OsDropMark{};
  m.window = int16_t(w);
  m.tile = 0;
  m.top = 20, m.left = 30, m.bottom = 40, m.right = 130;
  struct Case {
    int row, column;
  } cases[] = {{2, 0}, {0, 1}};
  for (const Case& c : cases) {
    m.field = int16_t(Cell(w, c.row, c.column));
    MarkDropField(true);
    QWidget* f = frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->parentWidget(), t->viewport());
    EXPECT_EQ(f->geometry(), QRect(t->columnViewportPosition(c.column + 1), t->rowViewportPosition(c.row),
                                   t->columnWidth(c.column + 1), t->rowHeight(c.row)))
        << c.row << " " << c.column;
  }
  // A field before the matrix: the drop rectangle, outside the table.
  ASSERT_GT(Mat(w).firstColumn, 1);
  m.field = int16_t(Mat(w).firstColumn - 1);
  MarkDropField(true);
  ASSERT_NE(frame(), nullptr);
  EXPECT_NE(frame()->parentWidget(), t->viewport());
  MarkDropField(false);
  EXPECT_EQ(frame(), nullptr);
  HeadlessMouseReset();
}

}  // namespace

namespace {

// The typed rows of a settings block's window get their row views from
// the block's rows; their fields are the block's matrix cells.
TEST_F(QtMatrix, SettingsBlockRowsGetRowViewsOverTheBlocksRows) {
  BlockDesc* block = NameToBlock("NoteRowsBlock");
  ASSERT_NE(block, nullptr);
  ASSERT_NE(BlockMatrix(block), nullptr);
  LoadUnits(
      "WINDOW NoteRowsWClass BEGIN WINDOWBEGIN(\"Notes\", NoteRowsWClass, 9, \"\"); SETWRECT(20, 40, 620, 400); "
      "USEVIEW(NoteRowsBlock); MATRIXBEGIN(4, 20, -10, -40, Rows, 20); MATTYPEDROW(stp); "
      "MATCOL(1, 80, \"Code\", 0, Code, false, \"\"); MATCOL(2, 300, \"Note\", 0, Note, false, \"\"); "
      "EndWindow; END;\n");
  const int w = Open("NoteRowsWClass");
  ASSERT_GT(w, 0);
  TarnoMatrixTableView* t = WindowTableView(w);
  ASSERT_NE(t, nullptr);
  t->window()->show();
  QApplication::processEvents();
  // A row block's window is no single-matrix window: its matrix keeps
  // its rectangle, framed.
  EXPECT_FALSE(SingleMatrixWindow(w, nullptr));
  EXPECT_NE(t->frameShape(), QFrame::NoFrame);
  auto* rows = static_cast<M4Handle*>(GetRa(w));
  auto put = [&](int at, int type, const char* field, const char* text) {
    row r(block);
    r.clear(int16_t(type));
    *static_cast<int16_t*>(r.get_fldp("stp")) = int16_t(type);
    r.set_cstring(field, text);
    BlockRowPut(block, rows, at, r.get_dpr());
  };
  put(0, 1, "Code", "A1");
  put(1, 2, "Note", "Hello");
  ASSERT_EQ(MatrixRowType(int16_t(w), 1), 2);
  EXPECT_EQ(MatrixRowType(int16_t(w), 0), 1);
  UpdateTypedRows(w);
  QApplication::processEvents();
  std::vector<TarnoTableRowView*> views;
  for (QWidget* c : t->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* v = dynamic_cast<TarnoTableRowView*>(c)) views.push_back(v);
  ASSERT_EQ(views.size(), 1u) << "only the note row";
  EXPECT_EQ(views[0]->rwn, 1);
  TarnoSpecRowTextField* field = nullptr;
  for (QWidget* c : views[0]->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<TarnoSpecRowTextField*>(c)) field = f;
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Hello");
  EXPECT_EQ(t->model()->index(0, 1).data().toString(), "A1");
  EXPECT_EQ(t->model()->index(1, 1).data().toString(), "") << "the row view covers the note row";
  // The field edits in place, as the cell after the block's first row.
  EXPECT_FALSE(field->isReadOnly());
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  EXPECT_EQ(field->tag(), first + columns * 1 - 1);
  // Typing there edits the block's note row, as a register matrix's cell
  // does: the focus makes the cell the core's field, a click in another
  // cell leaves it. The rows lie the block's length apart.
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(WindowDesc(w)->fn, field->tag() + 1) << "the focus tells the core";
  QTest::keyClicks(field, "Bye");
  EXPECT_EQ(EFText(w), "HelloBye");
  t->editCellAtPoint(t->visualRect(t->model()->index(0, 1)).center(), Qt::NoModifier);
  QApplication::processEvents();
  row stored(block);
  BlockRowGet(block, *static_cast<M4Handle*>(GetRa(w)), 1, stored.get_dpr());
  char note[64] = {};
  stored.get_cstring("Note", note);
  EXPECT_STREQ(note, "HelloBye");
  EXPECT_EQ(MatrixRowType(int16_t(w), 1), 2) << "the row keeps its type";
  BlockRowGet(block, *static_cast<M4Handle*>(GetRa(w)), 0, stored.get_dpr());
  char code[32] = {};
  stored.get_cstring("Code", code);
  EXPECT_STREQ(code, "A1");
  EXPECT_EQ(MatRwcnt(w), 2);
}

// A settings window over a single block whose controls on the main tile
// are its matrix (and vertical tabs) is a single-matrix window: the matrix
// fills its tile below the bottom border, without a frame, 17 narrower
// beside vertical tabs. The builder makes every block with a matrix a
// row block, so the test turns the block's kind for the window's life.
TEST_F(QtMatrix, ASingleMatrixWindowsMatrixFillsItsTile) {
  BlockDesc* block = NameToBlock("NoteRowsBlock");
  ASSERT_NE(block, nullptr);
  struct Case {
    const char* window;
    const char* extra;
    bool tabs;
  } cases[] = {
      {"NoteOneWClass", "", false},
      {"NoteTabsWClass", "VTAB(0, 30, 16, 90, 0, 1, \"Notes\"); ", true},
  };
  std::string units;
  for (const Case& c : cases)
    units += std::string("WINDOW ") + c.window + " BEGIN WINDOWBEGIN(\"Notes\", " + c.window +
             ", 9, \"\"); SETWRECT(20, 40, 620, 400); USEVIEW(NoteRowsBlock); " + c.extra +
             "MATRIXBEGIN(4, 20, -10, -40, Rows, 20); MATTYPEDROW(stp); "
             "MATCOL(1, 80, \"Code\", 0, Code, false, \"\"); EndWindow; END;\n";
  LoadUnits(units.c_str());
  const int16_t kept = block->kind;
  block->kind = 1;
  for (const Case& c : cases) {
    const int w = Open(c.window);
    ASSERT_GT(w, 0) << c.window;
    bool tabs = !c.tabs;
    EXPECT_TRUE(SingleMatrixWindow(w, &tabs)) << c.window;
    EXPECT_EQ(tabs, c.tabs) << c.window;
    TarnoMatrixTableView* t = WindowTableView(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->frameShape(), QFrame::NoFrame) << c.window;
    // The matrix's view against the tile it stands in.
    QWidget* view = t->parentWidget();
    while (view && view->parentWidget() && !dynamic_cast<TarnoView*>(view)) view = view->parentWidget();
    ASSERT_NE(view, nullptr);
    QWidget* tile = view->parentWidget();
    ASSERT_NE(tile, nullptr);
    const int border = NativeWindowOf(w)->contentView()->bottomBorder;
    EXPECT_EQ(view->width(), tile->width() - (c.tabs ? 17 : 0)) << c.window;
    EXPECT_EQ(view->height(), tile->height() - border) << c.window;
    WClose(short(w), 1);
  }
  block->kind = kept;
}

}  // namespace
