// The list controls of a window on Qt: a table view per list control over
// a table model whose cells the core answers (amac/shelllists.h), its
// columns and header, row colours and struck-over rows, keyboard moves,
// and the selection, clicks and header clicks handed to the core. Only
// amac/qt/ and the desktop tests include this header.
#pragma once

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <string>
#include <vector>

#include "amac/shelllists.h"

class TarnoView;
struct acdesc;
struct Cdesc;

// One column of a table: identifier ("rowno" or "col_<n>"), title, the
// data cell's kind (0 text, 1 check box, 3 icon, 4 bar, 5 picture, 6
// relevance) and alignment (0 left, 1 centre, 2 right).
struct TarnoTableColumn {
  std::string identifier;
  std::string title;
  int columnKind = 0;
  int adjust = 0;
  // A bar column's maximum and the values from which it shows its
  // warning and critical colours (0: none).
  int barMaximum = 0;
  int barWarning = 0;
  int barCritical = 0;
};

// The data source of one list table: its rows and cells come from the
// core at the moment the view asks (only the rows it shows).
class TarnoTableModel : public QAbstractTableModel {
 public:
  TarnoTableModel(int wn, int cn, int kind, QObject* parent);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  std::vector<TarnoTableColumn>& columns() { return columns_; }
  void appendColumn(const TarnoTableColumn& column);
  void removeLastColumn();
  // The view whose visible rows the record list's fetches follow.
  void setView(QTableView* view) { view_ = view; }
  OsRowRange visibleRows() const;
  // Every row and cell asked again; one row redrawn.
  void reload();
  void rowChanged(int row);
  int wn() const { return wn_; }
  int cn() const { return cn_; }
  int kind() const { return kind_; }

 private:
  QVariant cellData(const QModelIndex& index, int role) const;
  int wn_, cn_, kind_;
  std::vector<TarnoTableColumn> columns_;
  QPointer<QTableView> view_;
};

// The header cell of a table column: the column's identifier and the
// program's own look (a pale blue face, a bottom line, a separator after
// every column but the last), the same whether clicked or not.
class TarnoTableHeaderCell {
 public:
  const std::string& columnId() const { return columnId_; }
  void setColumnId(const std::string& id) { columnId_ = id; }
  void drawWithFrame(QPainter* painter, const QRect& frame, int viewWidth) const;
  void highlight(bool flag, QPainter* painter, const QRect& frame, int viewWidth) const;

 private:
  std::string columnId_;
};

// The horizontal header of a list table, drawing its sections with their
// header cells (the title and the sort indicator over them).
class TarnoTableHeader : public QHeaderView {
 public:
  explicit TarnoTableHeader(QWidget* parent);
  std::vector<TarnoTableHeaderCell> cells;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// The table of record lists, string lists and the other cell lists: its
// own row backgrounds and selection colours by each row's colour code,
// the strike-through of cancelled rows, and the arrow keys.
class TarnoTableView : public QTableView {
 public:
  TarnoTableView(int wn, int cn, int kind, QWidget* parent);
  TarnoTableModel* tableModel() const { return model_; }
  // The table's own header; null where a kind put a header of its own in
  // its place (the column grid's pipeline header).
  TarnoTableHeader* header() const { return dynamic_cast<TarnoTableHeader*>(horizontalHeader()); }
  int wn() const { return model_->wn(); }
  int kind() const { return model_->kind(); }
  // The highlighted (sorted) column; -1 none.
  int highlightedColumn = -1;
  void moveUpByExtendingSelection(bool extend);
  void moveDownByExtendingSelection(bool extend);
  // The row that has the focus without being chosen (the first, when the
  // list got the focus or none has it) becomes the chosen one; nothing
  // when a row is chosen already or the list has none.
  void chooseFocusedRow();
  // The rows and cells asked again, the scroll position and the core's
  // selection kept.
  void reloadKeepingPlace();
  // Puts the core's selection on the table without reporting it back.
  void showCoreSelection();
  // Set while the table's selection is changed from the core's side.
  bool applyingSelection = false;
  // The table stands in its window's side drawer.
  bool inDrawer() const;
  // While the table paints: the rows whose cells it has read so far. A
  // row that arrives from the row store during the paint needs drawing
  // again only when it was read before it arrived.
  bool painting = false;
  int paintFirst = 0, paintLast = -1;  // the rows the paint covers
  std::vector<int> rowsRead;
  // A matrix's rows as its cells paint: the window's row count, whether
  // row n (below the count) has a row view of its own, whether it is
  // struck through. Each look-up finds the window's register again; while
  // the table paints, the count is asked once and a row's answers once
  // for its cells.
  int matrixRows();
  bool matrixRowHasView(int n);
  bool matrixRowStruck(int n);

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  TarnoTableModel* model_;
  bool keyMoving_ = false;  // an arrow key moves the selection
  // What the paint under way found of the matrix's rows (-1: not asked).
  int paintRows_ = -1;
  int paintRow_ = -1;
  int paintRowHasView_ = -1, paintRowStruck_ = -1;
  bool paintRowAnswer(int n, int* kept, bool (*ask)(TarnoTableView*, int));
};

// What a window does when the selection of one of its lists changes by
// the user: the record list (the core learns the rows, the records are
// remembered for reloads unless the one row selected is still on its way;
// with the keys one row of context shows above and below), the record
// list in the side drawer (the record window then shows the record), the
// string list, the status field's list and the archive list.
void rlSelectionChange(TarnoTableView* t, bool keyDown);
void rlDrawerSelectionChange(TarnoTableView* t, bool keyDown);
void slSelectionChange(TarnoTableView* t);
void sfSelectionChange(TarnoTableView* t);
void archSelectionChange(TarnoTableView* t);
// A drag of table rows starts: the core's drag state gets the kind (21
// record-list rows, which become the selection; 24 a string-list row
// with its text, the list's item texts and label; 28 an archive row with
// its number; a column grid none) and the source window. False: the list
// kind drags nothing.
bool TarnoTableWriteRows(TarnoTableView* table, const std::vector<int>& rows);
// A double click on an archive row opens what the row links to (nothing
// while a reply is outstanding).
void TarnoArchiveRowDoubleClicked(TarnoTableView* table, int row);
// The task manager's list. A click on the header (row -1) at the column
// identified "col_<column>" sorts the to-do items by that column's key
// (the same key again reverses the order); clicks on rows do nothing here.
// A double click opens the row's activity. A selection change stores the
// selected item in the window (selection type 7).
void TarnoTMRowClicked(TarnoTableView* table, int row, int column);
void TarnoTMRowDoubleClicked(TarnoTableView* table, int row);
void tmSelectionChange(int wn);
// An edit of a task manager's cell (column: the "col_<n>" number): on an
// item's own row, column 1 flips the item's mark and column 2 shows or
// hides its entries; rows the entries add below the selected row scroll
// into sight in a to-do window. False when nothing was written.
bool TarnoTMSetObjectValue(TarnoTableView* table, int row, int column);
// The table of the window's task manager (the last control of kind 58);
// null none.
TarnoTableView* WindowTaskManager(int wn);

// The refresh button standing above a record list's vertical scroller (in
// the header's corner): a header face with the refresh image, pressed
// while held.
class TarnoTableHeaderButton : public QAbstractButton {
 public:
  explicit TarnoTableHeaderButton(QWidget* parent);
  QSize sizeHint() const override { return QSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The table of a matrix control: its rows and cells read from the
// window's matrix rows; a click in the row-number column selects rows
// (Command toggles one, Shift extends from the anchor), a click in a value
// cell makes that cell the core's current field. Struck-over (cancelled)
// rows are drawn through.
class TarnoMatrixTableView : public TarnoTableView {
 public:
  TarnoMatrixTableView(int wn, int cn, QWidget* parent);
  // The anchor row of a range selection made in the row-number column;
  // -1 none.
  int16_t last_rwn = -1;
  // Hands a click at the point (the viewport's coordinates) to the core.
  void editCellAtPoint(const QPoint& point, Qt::KeyboardModifiers modifiers);
  // The cell being edited in the table (-1 none) and its field number.
  int editedRow = -1;
  int editedColumn = -1;
  int editedFn = 0;
  // Opens the cell editor again on the cell being edited (after the rows
  // were shown again), with the core's text.
  void reopenEditor();
  // The core made matrix cell fn its current field (Tab, Return, a
  // script): its editor opens on that cell, the row scrolled into view.
  // False when fn is no cell of this table.
  bool editCoreField(int fn);
  // The core left cell fn: its editor closes without leaving the field
  // again.
  void closeCoreField(int fn);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  // The table's own ways into a cell (F2, typing while the table has the
  // focus) go through the core, as a click does: the cell becomes the
  // core's current field, and a typed key goes on to its editor.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  using QTableView::edit;

 private:
  friend class TarnoMatrixCell;
  void openCellEditor(int row, int column, int fn);
  bool reopening_ = false;
  bool opening_ = false;
};

// Set while a cell or row selection of a matrix is handed to the core.
extern bool g_selecting_cell;
// The pipeline's column grid: each column a stage, each cell a card. One
// card is the selected cell (row and column, -1 none); the grid keeps it
// itself and the table selects no rows.
class TarnoColumnGridTableView : public TarnoTableView {
 public:
  TarnoColumnGridTableView(int wn, int cn, QWidget* parent);
  int selectedCol = -1;
  int selectedRow = -1;
  int Wn;
  // The card under the point (viewport coordinates) becomes the selected
  // cell, and the grid shows its cards again.
  void selectCellAtPoint(const QPoint& point);
  // The columns are made again from the board's header items, one per
  // stage that has one, from the last stage to the first in a mirrored
  // window.
  void syncColumns();
  // The board's stage shown in the column at a position (its identifier
  // names it: a mirrored grid shows the stages last to first, and a stage
  // without a header item has no column); -1 for none.
  int stageAt(int position);

  // Dragging a card to another column. Where the last drag was allowed to
  // start (viewport coordinates) and the cell its card comes from.
  QPoint dragPoint;
  int dragFromCol = -1;
  int dragFromRow = -1;
  // A drag may start at the point (viewport coordinates) when a card
  // lies there and no reply is outstanding; the point is kept.
  bool canDragRowsWithIndexes(const QPoint& point);
  // The picture dragged: the card at the drag point.
  QPixmap dragImageForRowsWithIndexes();
  // A screen point in viewport coordinates.
  QPoint screenToWindowPoint(const QPoint& screen) const;
  // The drag begins (the card's cell is remembered) and ends at a screen
  // point: the scripts' hook "ColumnGridDraggedCell_<register>" of the
  // card's register, else "ColumnGridDraggedCell", runs with the window,
  // the source row and column and the target row and column (-1 outside
  // the grid); moving the card is the hook's work.
  void draggingSessionWillBeginAtPoint(const QPoint& screen);
  void draggingSessionEndedAtPoint(const QPoint& screen);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPoint pressPoint_;
  bool pressed_ = false;
};
// The column grid of the window (last control of kind 97); null none.
TarnoColumnGridTableView* WindowColumnGrid(int wn);
// A click or double click on a card: the core handles the card's item
// (nothing outside the cards or while a reply is outstanding).
void TarnoCGCellClicked(TarnoColumnGridTableView* grid, int row, int column, bool doubleClick);

// A matrix table for control cn with the columns of row type 1 (the
// matrix columns' layout), in parent.
TarnoMatrixTableView* OSCreateMatrixTable(int wn, int cn, QWidget* parent);

// Fills a row with its colour: a 1-point strip of the colour on top, a
// vertical gradient below (flat: the colour alone), the last line left.
void FillRowGradient(QPainter* painter, const QRect& rect, const QColor& base, bool flat);

// Draws the data cell of a special column kind: check box (1, checked
// for a non-zero value), disclosure triangle (2), image (3, 5), a level
// bar (4: green, yellow from the warning value, red from the critical
// one) or a relevance bar (6, of 100). False for a text column.
bool DrawSpecialCell(QPainter* painter, const QRect& rect, const TarnoTableColumn& column, const QVariant& value,
                     const QVariant& image, QWidget* widget);

// Row backgrounds, selection colours and strike-through of a list table.
class TarnoListDelegate : public QStyledItemDelegate {
 public:
  explicit TarnoListDelegate(TarnoTableView* table);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TarnoTableView* table_;
};

// The data cell of a string list: a selected row without a colour of its
// own is drawn in the cell's highlight colour (TextHighlightColor).
class TarnoSLCell : public TarnoListDelegate {
 public:
  explicit TarnoSLCell(TarnoTableView* table);
  QColor highlightColor() const { return highlightColor_; }
  void setHighlightColor(const QColor& colour) { highlightColor_ = colour; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QColor highlightColor_;
};

// The cell of a matrix row that has a row view of its own: it hosts that
// view (not owned) and keeps it over its row, one point higher and
// taller; a view not yet in the table is set up in it first.
class TarnoTableRowView;
class TarnoTableViewCell {
 public:
  void setView(QWidget* view) { insview = view; }
  QWidget* view() const { return insview.data(); }
  void drawWithFrame(const QRect& frame, TarnoMatrixTableView* table);

 private:
  QPointer<QWidget> insview;
};

// The task manager's cell: an entry's heading row is one cell across
// the row, its text indented past the item's first columns on white.
class TarnoTMRowCell : public TarnoListDelegate {
 public:
  static constexpr int kIndent = 137;
  explicit TarnoTMRowCell(TarnoTableView* table);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};
// The heading rows of a task manager's table span the row.
void SpanToDoHeadings(TarnoTableView* table);

// The card cell of a pipeline's column grid: a card's texts, its row and
// icon, whether it is the grid's selected cell and whether it holds an
// item (reset: none). Painted on the row's grey (lighter on even rows).
class TarnoPipelineCell : public TarnoListDelegate {
 public:
  explicit TarnoPipelineCell(TarnoTableView* table);
  // Fills the fields of the cell at row, column from the pipeline item.
  void willDisplay(int row, int column);
  void reset();
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  std::string caption, value, customer, user, date;
  bool selected = false, valid = false;
  int Wn = 0, rownr = -1, iconno = -1;
  bool unreadf = false;
};

// The column header of the pipeline's grid: the stage's caption over its
// two sums with their labels, on a band in the column's colour (the
// column to the left's colour at its edge). Each section reads its texts
// from the window's pipeline header item before it is drawn.
class TarnoPipelineHeaderCell : public QHeaderView {
 public:
  TarnoPipelineHeaderCell(int wn, QWidget* parent = nullptr);
  // Empty texts, colour 20 and no colour to the left.
  void reset();
  // Fills the fields from the header item of column; false when none.
  bool setColumn(int column);
  std::string caption, value1, comment1, value2, comment2;
  int prev_colornr = -1, colnr = 20, Wn = 0;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// The data cell of a matrix's value columns: draws as the list cells do
// and edits in place with a line editor whose input follows the column's
// formatter (the field's type and length). Every change of the text goes
// to the core's field editor; the end of the edit leaves the field in the
// core, which stores the value in the record.
class TarnoMatrixCell : public TarnoListDelegate {
 public:
  explicit TarnoMatrixCell(TarnoMatrixTableView* table);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TarnoMatrixTableView* matrix_;
};

// Adds one column to the table (see the column kinds above); resizable
// columns follow the table's width, fixed ones keep theirs.
void AddTableColumn(int wn, TarnoTableView* table, int width, bool resizable, bool visible,
                    const std::string& identifier, const std::string& title, int adjust, int columnKind,
                    const int16_t* extra, bool showSort, int controlKind);
// Shows (or removes) the sort indicator on column `column` by the
// window's sort order; shown, it becomes the highlighted column.
void UpdateColumnSorting(int wn, TarnoTableView* table, int column, bool show);
// The core restores a saved window's sort column: the list sorts by
// record-list column columnIndex when it can, and the indicator follows.
void OSSelectRlColumn(int wn, int columnIndex, int order);

// The list control views of the kinds 44, 46, 49, 61, 62, 70 and 86 in
// parent with the frame the creator computed; the table becomes the
// control's secondary view. Null when the kind has none (a record list
// without columns).
TarnoView* OSCreateListControl(int wn, int cn, const Cdesc* cd, acdesc* slot, QWidget* parent, uint64_t* mask);

// The tables of a window (the last control of the kind; null none).
TarnoTableView* WindowRlTableView(int wn);
QWidget* WindowRlScrollView(int wn);
acdesc* WindowSLTableAcp(int wn);
TarnoTableView* WindowSLTableView(int wn);
TarnoTableView* WindowArchiveView(int wn);
QWidget* WindowArchiveScrollView(int wn);
TarnoTableView* WindowStatusList(int wn);
// The first control of the kind's table; null none.
TarnoTableView* WindowTableViewOfType(int wn, int kind);
// The outer view of the matrix control; null none.
QWidget* WindowTableScrollView(int wn);
// The window's tab view of the tiles (type 0) under its main content
// view; null none.
class TarnoTabView;
TarnoTabView* WindowTabPane(int wn);

// Installs gOSPointerShell (platform/osautomate.h): pointer moves and
// synthetic clicks inside this program's windows, the operations menus
// chosen for the macro player and its steps run from the event loop
// (amac/qt/qtautomate).
void QtAutomateInstall();
// One menu choice of the macro player: the operations-menu button, the
// item's index in its menu and the milliseconds left for the choice.
class QComboBox;
struct ops_automate_obj {
  QPointer<QComboBox> button;
  int index = 0;
  int ticks = 0;
};
// The screen the pointer is on; null when it is on none.
class QScreen;
QScreen* currentScreenForMouseLocation();

// Installs gOSListShell (platform/oslists.h): the tables follow the core's
// selection, reloads and row updates.
void QtListsInstall();
