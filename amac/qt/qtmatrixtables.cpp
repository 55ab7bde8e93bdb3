// The matrix tables: editing their cells in place, the typed rows' cells,
// and the pipeline's column grid with its header and dragged cards.
#include "amac/qt/qtlists.h"
#include "amac/qt/qtlists_int.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QStyle>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"
#include "amac/qt/qtimageflow.h"
#include "amac/qt/qtmatrixrows.h"
#include "platform/osheadless.h"
#include "platform/oslists.h"
#include "platform/ostablereload.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/hstring.h"
#include "planner/p4pipecells.h"
#include "base/m4thread.h"
#include "platform/osclipboard.h"
#include "records/m4companies.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4menukeys.h"
#include "commands/w4okcmd.h"
#include "records/m4setvalues.h"
#include "controls/w4track.h"
#include "commands/w4listsel.h"
#include "commands/w4smallsvc.h"
#include "commands/w4typing.h"
#include "controls/w4butstate.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "planner/p4planner.h"
#include "planner/p4todo.h"
#include "controls/w4tabs.h"
#include "commands/w4listok.h"
#include "devtools/t4devmode.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "lists/u4fieldhooks.h"
#include "links/l4recid.h"
#include "vm/q4hash.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "base/m4thread.h"
#include "phone/p4callqueue.h"
#include "planner/p4pipeline.h"
#include "lists/u4listhead.h"
#include "lists/u4regwindow.h"
#include "records/m4convert.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4strlist.h"
#include "records/m4progtype.h"
#include "startup/m4product.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4master.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4services.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

// ---- Matrix tables ----

bool g_selecting_cell = false;

TarnoMatrixTableView::TarnoMatrixTableView(int wn, int cn, QWidget* parent) : TarnoTableView(wn, cn, k4Matrix, parent) {
  setItemDelegate(new TarnoMatrixCell(this));
  setSelectionMode(QAbstractItemView::MultiSelection);
  setAlternatingRowColors(true);
  setShowGrid(true);
  setObjectName(QStringLiteral("matrix_%1").arg(cn));
}

void TarnoMatrixTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Selection and editing are the core's: the table's own handling of
    // the press is not used.
    editCellAtPoint(event->position().toPoint(), event->modifiers());
    return;
  }
  QTableView::mousePressEvent(event);
}

void TarnoMatrixTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTableView::mouseDoubleClickEvent(event);
    return;
  }
  // The second click goes to the cell's editor that the first one opened.
  auto* editor = dynamic_cast<QLineEdit*>(QApplication::focusWidget());
  if (!editor || editor->parentWidget() != viewport()) return;
  const QPointF local = editor->mapFrom(viewport(), event->position().toPoint());
  QMouseEvent twice(QEvent::MouseButtonDblClick, local, event->globalPosition(), event->button(), event->buttons(),
                    event->modifiers());
  QApplication::sendEvent(editor, &twice);
}

void TarnoMatrixTableView::openCellEditor(int row, int column, int fn) {
  const QModelIndex index = model()->index(row, column);
  // The editor of another cell closes as the current cell moves: the core
  // has left that cell already.
  const bool kept = reopening_;
  reopening_ = true;
  setCurrentIndex(index);
  reopening_ = kept;
  editedRow = row;
  editedColumn = column;
  editedFn = fn;
  selectionModel()->clearSelection();
  const bool keptOpening = opening_;
  opening_ = true;
  QAbstractItemView::edit(index);
  opening_ = keptOpening;
}

bool TarnoMatrixTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (opening_ || !index.isValid()) return QTableView::edit(index, trigger, event);
  if (trigger != EditKeyPressed && trigger != AnyKeyPressed) return false;
  if (state() == EditingState) return false;
  editCellAtPoint(visualRect(index).center(), Qt::NoModifier);
  if (editedFn <= 0) return false;
  if (trigger == AnyKeyPressed && event)
    for (auto* editor : viewport()->findChildren<QLineEdit*>(QStringLiteral("cell_editor"), Qt::FindDirectChildrenOnly))
      if (editor->isVisible()) QApplication::sendEvent(editor, event);
  return true;
}

bool TarnoMatrixTableView::editCoreField(int fn) {
  const int wn = this->wn();
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || !WindowMatrix(wn)) return false;
  if (fn == editedFn) return true;
  int row = -1, position = -1;
  MatRowCol(wn, fn, &row, &position);
  if (row < 0 || position < 0 || row >= model()->rowCount()) return false;
  const int type = MatrixRowType(int16_t(wn), row);
  if (row < CountWindowRows(wn) && SpecialRowType(wn, type)) return false;
  // The position-th column template of the row's type on the window's
  // flip, and the table column showing it.
  int templateIndex = -1;
  for (int k = 0, n = WdCnt(d->r4, kR4MatrixColumns), p = 0; k < n && templateIndex < 0; k++) {
    const Cdesc* c = GetMcdescp(d->r4, k);
    if (!c || c->columnNumber != type || (c->flipPage != 0 && c->flipPage != d->flip)) continue;
    if (p++ == position) templateIndex = k;
  }
  if (templateIndex < 0) return false;
  const std::string id = colno_to_colid(templateIndex);
  const auto& cols = tableModel()->columns();
  for (size_t c = 0; c < cols.size(); c++)
    if (cols[c].identifier == id) {
      openCellEditor(row, int(c), fn);
      return true;
    }
  return false;
}

void TarnoMatrixTableView::closeCoreField(int fn) {
  if (fn <= 0 || fn != editedFn) return;
  editedRow = editedColumn = -1;
  editedFn = 0;
  const bool kept = reopening_;
  reopening_ = true;
  for (auto* editor : viewport()->findChildren<QLineEdit*>(QStringLiteral("cell_editor"), Qt::FindDirectChildrenOnly))
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  reopening_ = kept;
}

void TarnoMatrixTableView::reopenEditor() {
  if (editedRow < 0 || editedRow >= model()->rowCount() || editedColumn >= model()->columnCount()) {
    editedRow = editedColumn = -1;
    return;
  }
  const WindDesc* d = WindowDesc(wn());
  if (!d || d->fn != editedFn) {
    editedRow = editedColumn = -1;
    return;
  }
  reopening_ = true;
  openCellEditor(editedRow, editedColumn, editedFn);
  reopening_ = false;
}

void TarnoMatrixTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint) {
  // The table moves to no other cell itself: the core decides the next
  // field.
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  if (reopening_ || gReloadingTables) return;
  const int wn = this->wn(), fn = editedFn;
  editedRow = editedColumn = -1;
  editedFn = 0;
  const WindDesc* d = WindowDesc(wn);
  if (!d || fn <= 0 || d->fn != fn) return;
  // The edit ended: the core leaves the field and keeps its value.
  const int kept = GetThreadgWn();
  SetThreadgWn(int16_t(wn));
  EFDesel(wn);
  SetThreadgWn(int16_t(kept));
}

void TarnoMatrixTableView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  applyingSelection = true;
  clearSelection();
  applyingSelection = false;
}

void TarnoMatrixTableView::editCellAtPoint(const QPoint& point, Qt::KeyboardModifiers modifiers) {
  const int wn = this->wn();
  const int kept = GetThreadgWn();
  const int row = rowAt(point.y()), c = columnAt(point.x());
  auto done = [&] { SetThreadgWn(int16_t(kept)); };
  if (GetThreadSendLevel() != 0 || !WindowOpen(wn)) return done();
  SetThreadgWn(int16_t(wn));
  if (row < 0 || c < 0) return done();
  // A click in the cell being edited stays with its editor.
  if (row == editedRow && c == editedColumn) return done();
  if (g_selecting_cell) return done();
  // A row with a row view of its own takes its clicks itself.
  if (SpecialRowType(wn, MatrixRowType(int16_t(wn), row)) && row < CountWindowRows(wn)) return done();
  g_selecting_cell = true;
  const std::string& id = tableModel()->columns()[size_t(c)].identifier;
  QItemSelectionModel* sel = selectionModel();
  const QModelIndex index = model()->index(row, 0);
  applyingSelection = true;
  if (id == "rowno") {
    // Whatever the window had selected is left first (the cell being
    // edited through its after-edit hook, so that what was typed in it
    // reaches the record): while rows are chosen nothing else is, and
    // Return and Delete act on the rows.
    DeselectAll(wn);
    if (!WindowOpen(wn)) return done();
    if (modifiers & Qt::ControlModifier) {
      if (sel->isRowSelected(row)) {
        sel->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        if (!sel->hasSelection()) last_rwn = -1;
      } else {
        sel->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        last_rwn = int16_t(row);
      }
    } else if ((modifiers & Qt::ShiftModifier) && last_rwn >= 0) {
      const int a = std::min<int>(last_rwn, row), b = std::max<int>(last_rwn, row);
      sel->select(QItemSelection(model()->index(a, 0), model()->index(b, 0)),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else {
      sel->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      last_rwn = int16_t(row);
    }
    // No field is current while rows are selected; the core's row
    // selection (what Clear deletes and Return inserts before) is the
    // clicked row, or none when the click emptied the selection.
    if (WindDesc* d = WindowDesc(wn)) d->fn = 0;
    if (const MatrixDesc* m = WindowMatrix(wn))
      if (acdesc* a = WindowAcd(wn, m->controlIndex)) {
        const QModelIndexList chosen = sel->selectedRows();
        a->sel = sel->isRowSelected(row) ? row : chosen.isEmpty() ? -1 : chosen.first().row();
      }
  } else if (c > 0) {
    sel->clearSelection();
    const Cdesc* cd = GetMcdescp(wn, id_to_colno(id));
    if (cd) {
      int flip = 0;
      const int fn = FoTo2Fn(wn, MatGetOff(wn), row, cd->fieldOffset, &flip);
      const bool keptEnd = g_end_editing;
      g_end_editing = true;
      const bool moved = fn > 0 && EFGoto(int16_t(wn), int16_t(fn), 1);
      g_end_editing = keptEnd;
      // The core made the cell its current field: it is edited in place
      // (its editor opened as the core selected it).
      const WindDesc* d = WindowDesc(wn);
      if (moved && d && d->fn == fn && editedFn != fn) openCellEditor(row, c, fn);
    }
    last_rwn = -1;
  }
  applyingSelection = false;
  if (WindowOpen(wn)) EFSetOSSelected(wn);
  g_selecting_cell = false;
  done();
}

TarnoSLCell::TarnoSLCell(TarnoTableView* table) : TarnoListDelegate(table), highlightColor_(rgb(TextHighlightColor())) {}

void TarnoSLCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* table = static_cast<const TarnoTableView*>(parent());
  const int wn = table->wn();
  const bool selected = option.state & QStyle::State_Selected;
  const int code = selected && WindowOpen(wn) ? ListRowColourCode(wn, table->kind(), index.row()) : 0;
  // Rows with a colour code keep their own selection colour.
  const bool own = code == 1 || code == 3 || code == 5 || code == 7;
  if (!selected || MacDefaultColors() || !WindowOpen(wn) || own) {
    TarnoListDelegate::paint(painter, option, index);
    return;
  }
  // The selected row's cell in the highlight colour, its text in white.
  painter->fillRect(option.rect, highlightColor_);
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  opt.state &= ~QStyle::State_Selected;
  opt.backgroundBrush = Qt::NoBrush;
  opt.palette.setColor(QPalette::Text, Qt::white);
  QStyledItemDelegate::paint(painter, opt, index);
}

void TarnoTableViewCell::drawWithFrame(const QRect& frame, TarnoMatrixTableView* table) {
  QWidget* v = insview.data();
  if (!v || !table) return;
  const QRect want(frame.x(), frame.y() - 1, frame.width(), frame.height() + 1);
  if (v->geometry() != want) v->setGeometry(want);
  v->update();
  if (v->parentWidget() != table->viewport())
    if (auto* rowView = dynamic_cast<TarnoTableRowView*>(v)) rowView->setupInView(table);
}

TarnoTMRowCell::TarnoTMRowCell(TarnoTableView* table) : TarnoListDelegate(table) {}

void TarnoTMRowCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* table = static_cast<const TarnoTableView*>(parent());
  OsToDoRow item;
  if (!gOsToDoRow || !gOsToDoRow(table->wn(), index.row(), &item) || item.level <= 0) {
    TarnoListDelegate::paint(painter, option, index);
    return;
  }
  // An entry's heading across the row, indented past the item's columns,
  // on white.
  const QRect r(option.rect.x() + kIndent, option.rect.y(), std::max(0, option.rect.width() - kIndent),
                option.rect.height());
  painter->fillRect(r, Qt::white);
  painter->save();
  painter->setFont(option.font);
  painter->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                         : option.palette.color(QPalette::Text));
  if (option.state & QStyle::State_Selected) painter->fillRect(r, option.palette.color(QPalette::Highlight));
  painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(item.heading.c_str()));
  painter->restore();
}

bool TarnoTMRowCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  // A click on the mark's box or the disclosure flips it.
  if (event->type() == QEvent::MouseButtonRelease && index.isValid() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    const auto* table = static_cast<const TarnoTableView*>(parent());
    const auto& cols = table->tableModel()->columns();
    if (size_t(index.column()) < cols.size()) {
      const int kind = cols[size_t(index.column())].columnKind;
      if ((kind == 1 || kind == 2) && index.data(Qt::DisplayRole).typeId() != QMetaType::QString) {
        // After the click is done with: the write reloads the table.
        const int row = index.row(), column = index.column();
        QPointer<QAbstractItemModel> m(model);
        QTimer::singleShot(0, m, [m, row, column] {
          if (m && row < m->rowCount() && column < m->columnCount()) m->setData(m->index(row, column), QVariant());
        });
        return true;
      }
    }
  }
  return TarnoListDelegate::editorEvent(event, model, option, index);
}

void SpanToDoHeadings(TarnoTableView* table) {
  if (!table || table->kind() != 58) return;
  table->clearSpans();
  const int rows = table->model()->rowCount(), columns = table->model()->columnCount();
  if (!gOsToDoRow || columns < 2) return;
  for (int r = 0; r < rows; r++) {
    OsToDoRow item;
    if (gOsToDoRow(table->wn(), r, &item) && item.level > 0) table->setSpan(r, 0, 1, columns);
  }
}

namespace {

hstring pipecell_text(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  return h;
}

// Runs a core painter of the pipeline with the painter as the window's
// drawing context: the core's rectangle is in the painter's coordinates.
template <typename Paint>
void pipecell_paint(int wn, QPainter* painter, Paint paint) {
  auto* view = static_cast<QWidget*>(ViewForTab(wn, 0));
  if (!view) return;
  painter->save();
  {
    QtDrawContext context(view, painter);
    paint();
  }
  painter->restore();
}

// Keeps a cell editor alive while the key that edits it is still being
// handled: a question the core asks meanwhile (a record another user
// holds) takes the focus, the table closes the editor and its deletion,
// run by the question's own event loop, would free the editor under the
// key's handling. The deletion is held back and asked for again once the
// hold ends; released() tells that the editor was closed meanwhile.
class HeldEditorDeletion : public QObject {
 public:
  explicit HeldEditorDeletion(QObject* editor) : editor_(editor) { editor_->installEventFilter(this); }
  ~HeldEditorDeletion() override {
    if (!editor_) return;
    editor_->removeEventFilter(this);
    if (released_) editor_->deleteLater();
  }
  HeldEditorDeletion(const HeldEditorDeletion&) = delete;
  HeldEditorDeletion& operator=(const HeldEditorDeletion&) = delete;
  bool released() const { return released_ || !editor_; }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == editor_ && event->type() == QEvent::DeferredDelete) {
      released_ = true;
      return true;
    }
    return false;
  }

 private:
  QPointer<QObject> editor_;
  bool released_ = false;
};

}  // namespace

TarnoPipelineCell::TarnoPipelineCell(TarnoTableView* table) : TarnoListDelegate(table), Wn(table->wn()) {}

void TarnoPipelineCell::reset() {
  caption.clear();
  value.clear();
  customer.clear();
  user.clear();
  date.clear();
  selected = valid = false;
  rownr = iconno = -1;
  unreadf = false;
}

void TarnoPipelineCell::willDisplay(int row, int column) {
  pipeline_item item;
  if (!GetPipelineItem(Wn, row, column, &item)) {
    reset();
    return;
  }
  caption = item.caption;
  value = item.value;
  customer = item.customer;
  user = item.user;
  date = item.date;
  iconno = item.iconno;
  unreadf = item.unread;
  rownr = row;
  const auto* grid = dynamic_cast<const TarnoColumnGridTableView*>(parent());
  selected = grid && grid->selectedRow == row && grid->selectedCol == column;
  valid = true;
}

void TarnoPipelineCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  auto* self = const_cast<TarnoPipelineCell*>(this);
  const QRect r = option.rect;
  if (index.column() < CountColumnGridCols(Wn)) {
    // The grid's rows: about 240/255 grey on even rows, 229/255 on odd ones.
    const double g = index.row() % 2 == 0 ? 0.9414206149385824 : 0.8984512092774853;
    painter->fillRect(r, QColor::fromRgbF(float(g), float(g), float(g)));
  }
  auto* grid = dynamic_cast<TarnoColumnGridTableView*>(parent());
  self->willDisplay(index.row(), grid ? grid->stageAt(index.column()) : index.column());
  if (!valid) return;
  // The core paints the card, 2 points into the spacing around the cell.
  const M4Rect card{int16_t(r.top() - 2), int16_t(r.left() - 2), int16_t(r.top() + r.height() - 1 + 2),
                    int16_t(r.left() + r.width() - 1 + 2)};
  pipecell_paint(Wn, painter, [&] {
    PaintWFOCell(short(Wn), card, pipecell_text(caption), pipecell_text(value), pipecell_text(customer),
                 pipecell_text(user), pipecell_text(date), rownr, iconno, unreadf);
  });
}

TarnoColumnGridTableView::TarnoColumnGridTableView(int wn, int cn, QWidget* parent)
    : TarnoTableView(wn, cn, 97, parent), Wn(wn) {
  setItemDelegate(new TarnoPipelineCell(this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setHorizontalHeader(new TarnoPipelineHeaderCell(wn, this));
  horizontalHeader()->setFixedHeight(61);
  horizontalHeader()->setSectionsClickable(false);
  verticalHeader()->setDefaultSectionSize(87);
  setObjectName(QStringLiteral("columngrid_%1").arg(cn));
}

void TarnoColumnGridTableView::selectCellAtPoint(const QPoint& point) {
  selectedRow = rowAt(point.y());
  selectedCol = stageAt(columnAt(point.x()));
  viewport()->update();
}

void TarnoColumnGridTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    selectCellAtPoint(event->position().toPoint());
    pressPoint_ = event->position().toPoint();
    pressed_ = true;
  }
  QTableView::mousePressEvent(event);
}

void TarnoColumnGridTableView::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  QTableView::mouseReleaseEvent(event);
}

void TarnoColumnGridTableView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - pressPoint_).manhattanLength() < QApplication::startDragDistance()) {
    QTableView::mouseMoveEvent(event);
    return;
  }
  pressed_ = false;
  if (!canDragRowsWithIndexes(pressPoint_)) return;
  draggingSessionWillBeginAtPoint(viewport()->mapToGlobal(pressPoint_));
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setText(QStringLiteral(" "));
  drag->setMimeData(data);
  drag->setPixmap(dragImageForRowsWithIndexes());
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  // Wherever it ended (also refused or outside the grid).
  draggingSessionEndedAtPoint(QCursor::pos());
}

bool TarnoColumnGridTableView::canDragRowsWithIndexes(const QPoint& point) {
  const int row = rowAt(point.y()), column = stageAt(columnAt(point.x()));
  pipeline_item item;
  if (row < 0 || column < 0 || GetThreadSendLevel() != 0 || !GetPipelineItem(Wn, row, column, &item)) return false;
  dragPoint = point;
  return true;
}

QPixmap TarnoColumnGridTableView::dragImageForRowsWithIndexes() {
  const QModelIndex i = model()->index(rowAt(dragPoint.y()), columnAt(dragPoint.x()));
  if (!i.isValid()) return QPixmap();
  return viewport()->grab(visualRect(i));
}

QPoint TarnoColumnGridTableView::screenToWindowPoint(const QPoint& screen) const {
  return viewport()->mapFromGlobal(screen);
}

void TarnoColumnGridTableView::draggingSessionWillBeginAtPoint(const QPoint& screen) {
  const QPoint p = screenToWindowPoint(screen);
  dragFromCol = stageAt(columnAt(p.x()));
  dragFromRow = rowAt(p.y());
}

void TarnoColumnGridTableView::draggingSessionEndedAtPoint(const QPoint& screen) {
  const QPoint p = screenToWindowPoint(screen);
  const bool inside = viewport()->rect().contains(p);
  const int column = inside ? stageAt(columnAt(p.x())) : -1, row = inside ? rowAt(p.y()) : -1;
  // The card's register has a hook of its own, else the general one runs.
  VmRoutine routine{};
  bool found = false;
  pipeline_item item;
  FileDesc2* reg = nullptr;
  if (GetPipelineItem(Wn, dragFromRow, dragFromCol, &item) && !item.recid.empty() &&
      GetRLinkFields(hstring().copy_data(item.recid.data(), int(item.recid.size())), &reg, nullptr) && reg) {
    const std::string name = std::string("ColumnGridDraggedCell_") + reg->cname;
    found = QslRoutine(hstring().copyc(name.c_str()), &routine);
  }
  if (!found) found = QslRoutine(hstring().copyc("ColumnGridDraggedCell"), &routine);
  if (!found) return;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t depth = exec->stackSz;
  for (int32_t v : {int32_t(Wn), int32_t(dragFromRow), int32_t(dragFromCol), int32_t(row), int32_t(column)})
    Push_long(v, exec);
  DoExecQsl(nullptr, &routine, 1000000000);
  while (exec->stackSz > depth) Pop_nul(exec);
}

void TarnoColumnGridTableView::syncColumns() {
  // Every column goes, so that no stage of the last refresh stays behind.
  TarnoTableModel* m = tableModel();
  while (m->columnCount() > 0) {
    m->removeLastColumn();
    if (TarnoTableHeader* h = header(); h && !h->cells.empty()) h->cells.pop_back();
  }
  const int n = CountColumnGridCols(Wn);
  const bool mirrored = WindowIsMirrored(short(Wn));
  for (int i = 0; i < n; i++) {
    const int column = mirrored ? n - 1 - i : i;
    pipeline_headeritem h;
    if (!GetPipelineHeaderItem(Wn, column, &h)) continue;
    AddTableColumn(Wn, this, 237, false, true, colno_to_colid(column), h.caption, 0, 0, nullptr, false, 97);
  }
}

int TarnoColumnGridTableView::stageAt(int position) {
  std::vector<TarnoTableColumn>& columns = tableModel()->columns();
  if (position < 0 || position >= int(columns.size())) return -1;
  return id_to_colno(columns[size_t(position)].identifier);
}

TarnoPipelineHeaderCell::TarnoPipelineHeaderCell(int wn, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), Wn(wn) {}

void TarnoPipelineHeaderCell::reset() {
  caption.clear();
  value1.clear();
  comment1.clear();
  value2.clear();
  comment2.clear();
  prev_colornr = -1;
  colnr = 20;
}

bool TarnoPipelineHeaderCell::setColumn(int column) {
  reset();
  pipeline_headeritem h;
  if (!GetPipelineHeaderItem(Wn, column, &h)) return false;
  caption = h.caption;
  value1 = h.value1;
  comment1 = h.comment1;
  value2 = h.value2;
  comment2 = h.comment2;
  colnr = h.colnr;
  prev_colornr = h.prevColnr;
  return true;
}

void TarnoPipelineHeaderCell::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // Only the interior: no platform header border.
  auto* self = const_cast<TarnoPipelineHeaderCell*>(this);
  auto* grid = dynamic_cast<TarnoColumnGridTableView*>(parentWidget());
  self->setColumn(grid ? grid->stageAt(logicalIndex) : logicalIndex);
  const M4Rect r{int16_t(rect.top()), int16_t(rect.left()), int16_t(rect.top() + rect.height() - 1),
                 int16_t(rect.left() + rect.width() - 1)};
  pipecell_paint(Wn, painter, [&] {
    PaintWFOHeaderCell(short(Wn), colnr, r, pipecell_text(caption), pipecell_text(value1), pipecell_text(comment1),
                       pipecell_text(value2), pipecell_text(comment2), prev_colornr);
  });
}

TarnoColumnGridTableView* WindowColumnGrid(int wn) {
  return dynamic_cast<TarnoColumnGridTableView*>(table_of(wn, last_control(wn, 97)));
}

void TarnoCGCellClicked(TarnoColumnGridTableView* grid, int row, int column, bool doubleClick) {
  if (!grid || row < 0 || column < 0 || GetThreadSendLevel() != 0) return;
  pipeline_item item;
  if (!GetPipelineItem(grid->Wn, row, column, &item)) return;
  HandleCGClickOnCell(grid->Wn, doubleClick, item);
}

TarnoMatrixCell::TarnoMatrixCell(TarnoMatrixTableView* table) : TarnoListDelegate(table), matrix_(table) {}

void TarnoMatrixCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  TarnoListDelegate::paint(painter, option, index);
  const int wn = matrix_->wn();
  const int row = index.row();
  if (!WindowOpen(wn) || !matrix_->matrixRowHasView(row)) return;
  // A row with a row view: the view stays over the whole row.
  for (QWidget* c : matrix_->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* v = dynamic_cast<TarnoTableRowView*>(c);
    if (!v || v->rwn != row) continue;
    TarnoTableViewCell cell;
    cell.setView(v);
    cell.drawWithFrame(QRect(0, matrix_->rowViewportPosition(row) + 1, matrix_->viewport()->width(),
                             matrix_->rowHeight(row) - 1),
                       matrix_);
    break;
  }
}

QWidget* TarnoMatrixCell::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  const int wn = matrix_->wn();
  const auto& cols = matrix_->tableModel()->columns();
  if (size_t(index.column()) >= cols.size()) return nullptr;
  const Cdesc* cd = GetMcdescp(wn, id_to_colno(cols[size_t(index.column())].identifier));
  auto* editor = new QLineEdit(parent);
  editor->setObjectName(QStringLiteral("cell_editor"));
  editor->setFrame(false);
  if (cd) {
    const int len = GetFieldMaxLength(cd);
    editor->setValidator(new TarnoFormatter(cd->fieldType, wn, cd->fieldOffset, len > 0 ? len : cd->maxLength,
                                            cd->maxLength, editor));
  }
  editor->setAlignment(cols[size_t(index.column())].adjust == 2 ? Qt::AlignRight : Qt::AlignLeft);
  QPointer<TarnoMatrixTableView> table = matrix_;
  QObject::connect(editor, &QLineEdit::textEdited, editor, [table, editor](const QString& text) {
    if (!table) return;
    const int wn = table->wn();
    const WindDesc* d = WindowDesc(wn);
    if (!d || table->editedFn <= 0 || d->fn != table->editedFn) return;
    // The first typing in a shown stored record starts its change, as a
    // field's does (the record is locked and the window shows it changed);
    // refused, the cell shows the core's text again and takes nothing.
    if (d->rs == kRsNone) {
      const HeldEditorDeletion hold(editor);
      const bool started = StartShownRecordChange(wn);
      // Closed while the core asked: the cell is gone and takes nothing.
      if (hold.released() || !table) return;
      const WindDesc* now = WindowDesc(wn);
      if (!started || !now || now->fn != table->editedFn) {
        const QSignalBlocker block(editor);
        editor->setText(QString::fromUtf8(EFText(wn).c_str()));
        return;
      }
    }
    // The typed text goes to the core's field editor, as a field's does.
    const std::string utf8 = text.toUtf8().toStdString();
    const int at = Utf16ToByteOffset(utf8, editor->cursorPosition());
    const std::string before = EFText(wn);
    EFTakeNativeText(wn, utf8, at, at);
    if (!PasteIntoFieldRunning()) {
      // The typing as the macro recorder keeps it: what replaced which
      // bytes of the field's earlier text.
      size_t from = 0;
      while (from < before.size() && from < utf8.size() && before[from] == utf8[from]) from++;
      size_t tailB = before.size(), tailA = utf8.size();
      while (tailB > from && tailA > from && before[tailB - 1] == utf8[tailA - 1]) tailB--, tailA--;
      RecordMacroTextInput(wn, WindowFn(wn) - 1, utf8.substr(from, tailA - from), int(from), int(tailB));
    }
  });
  // The caret and the selection, moved by the keys or the mouse, go to the
  // core's field editor as a field's do.
  auto chosen = [table, editor] {
    if (table) TarnoEditorChose(table->wn(), table->editedFn, editor);
  };
  QObject::connect(editor, &QLineEdit::selectionChanged, editor, chosen);
  QObject::connect(editor, &QLineEdit::cursorPositionChanged, editor, chosen);
  return editor;
}

void TarnoMatrixCell::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = dynamic_cast<QLineEdit*>(editor);
  if (!line) return;
  const int wn = matrix_->wn();
  const HeadlessWindow* h = HeadlessWindowOf(wn);
  const WindDesc* d = WindowDesc(wn);
  // The core's editor text when the cell is its current field.
  const QString text = h && d && h->editorOpen && d->fn == matrix_->editedFn
                           ? QString::fromUtf8(h->editorText.c_str())
                           : index.data(Qt::DisplayRole).toString();
  const QSignalBlocker block(line);
  line->setText(text);
  line->selectAll();
}

void TarnoMatrixCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

TarnoMatrixTableView* OSCreateMatrixTable(int wn, int cn, QWidget* parent) {
  auto* t = new TarnoMatrixTableView(wn, cn, parent);
  int32_t count = 0;
  std::vector<ColDesc> layout = CalcColDescs(wn, &count, 1, 0);
  FitRowNumberColumn(wn, layout, t);
  if (WindowIsMirrored(short(wn))) std::reverse(layout.begin(), layout.end());
  for (const ColDesc& c : layout)
    AddTableColumn(wn, t, c.stretch ? std::min(c.width, 10) : c.width, c.stretch, c.flip < 2 && c.shown, c.identifier,
                   c.title, c.alignment, 0, nullptr, false, k4Matrix);
  t->verticalHeader()->setDefaultSectionSize(15);
  return t;
}
