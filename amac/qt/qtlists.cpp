// The list tables' views on Qt: the table view with its arrow keys and the
// selection handed to the core, row painting, columns and the header button,
// and the core's calls reaching the tables (a reload held until the event
// loop next runs).
#include "amac/qt/qtlists.h"
#include "amac/qt/qtlists_int.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionButton>
#include <QClipboard>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtfields.h"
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

// ---- Table view ----

TarnoTableView::TarnoTableView(int wn, int cn, int kind, QWidget* parent)
    : QTableView(parent), model_(new TarnoTableModel(wn, cn, kind, this)) {
  auto* header = new TarnoTableHeader(this);
  setHorizontalHeader(header);
  // Columns take the widths of the definition, also the narrow ones.
  header->setMinimumSectionSize(0);
  setModel(model_);
  model_->setView(this);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kind == k4Matrix ? 15 : std::max(16, DefaultVsp(wn)));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setItemDelegate(new TarnoListDelegate(this));
  setObjectName(QStringLiteral("table_%1").arg(cn));
  setProperty("tag", cn);
  // Record-list, string-list and archive rows can be dragged to other
  // windows.
  if (kind == k4RecordList || kind == k4StringList || kind == 62) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
  }
  if (kind == k4RecordList) {
    // The core keeps the record list's first visible row: scrolling by the
    // user moves it, so that the core's next selection leaves the place.
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      if (applyingSelection) return;
      if (HeadlessList* l = HeadlessListOf(this->wn())) l->top = std::max(0, rowAt(0));
    });
  }
}

void TarnoTableView::moveUpByExtendingSelection(bool extend) {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  int r = rows.front().row();
  for (const QModelIndex& i : rows) r = std::min(r, i.row());
  if (r == 0) return;
  const auto flags = QItemSelectionModel::Rows |
                     (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
  selectionModel()->select(model_->index(r - 1, 0), flags);
  selectionModel()->setCurrentIndex(model_->index(r - 1, 0), QItemSelectionModel::NoUpdate);
  scrollTo(model_->index(r - 1, 0));
}

void TarnoTableView::moveDownByExtendingSelection(bool extend) {
  const QModelIndexList rows = selectionModel()->selectedRows();
  int target = 0;
  if (!rows.isEmpty()) {
    int r = rows.front().row();
    for (const QModelIndex& i : rows) r = std::max(r, i.row());
    if (r >= model_->rowCount() - 1) return;
    target = r + 1;
  }
  if (target >= model_->rowCount()) return;
  const auto flags = QItemSelectionModel::Rows |
                     (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
  selectionModel()->select(model_->index(target, 0), flags);
  selectionModel()->setCurrentIndex(model_->index(target, 0), QItemSelectionModel::NoUpdate);
  scrollTo(model_->index(target, 0));
}

void TarnoTableView::chooseFocusedRow() {
  if (selectionModel()->hasSelection() || model_->rowCount() < 1) return;
  // Rows that came from a server after the list took the focus leave it
  // without a focused row: the first is the one the focus would have met.
  const QModelIndex row = currentIndex().isValid() ? currentIndex() : model_->index(0, 0);
  selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TarnoTableView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    keyMoving_ = true;
    if (event->key() == Qt::Key_Up)
      moveUpByExtendingSelection(shift);
    else
      moveDownByExtendingSelection(shift);
    keyMoving_ = false;
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    // The selected rows' texts, a tab between cells and a line a row.
    QString text;
    for (const QModelIndex& r : selectionModel()->selectedRows()) {
      QStringList cells;
      for (int c = 0; c < model_->columnCount(); c++) {
        if (isColumnHidden(c) || model_->columns()[size_t(c)].identifier == "rowno") continue;
        const QString cell = model_->data(model_->index(r.row(), c), Qt::DisplayRole).toString();
        if (!cell.isEmpty()) cells << cell;
      }
      text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    return;
  }
  QTableView::keyPressEvent(event);
}

// Input reaches a table after the reload its window holds.
bool TarnoTableView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyPress:
      release_held_reload(wn());
      break;
    default:
      break;
  }
  return QTableView::event(e);
}

bool TarnoTableView::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::DragEnter:
      release_held_reload(wn());
      break;
    default:
      break;
  }
  return QTableView::viewportEvent(e);
}

void TarnoTableView::paintEvent(QPaintEvent* event) {
  if (!MacDefaultColors()) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
  }
  painting = true;
  rowsRead.clear();
  paintRows_ = paintRow_ = -1;
  const QRect area = event->rect();
  paintFirst = std::max(0, rowAt(area.top()));
  paintLast = rowAt(area.bottom());
  if (paintLast < 0) paintLast = model()->rowCount() - 1;
  QTableView::paintEvent(event);
  painting = false;
  rowsRead.clear();
  paintRows_ = paintRow_ = -1;
}

int TarnoTableView::matrixRows() {
  if (!painting) return CountWindowRows(wn());
  if (paintRows_ < 0) paintRows_ = CountWindowRows(wn());
  return paintRows_;
}

// One answer about row n: asked each time outside a paint; during one,
// kept in *kept (-1: not asked) while the cells of row n paint.
bool TarnoTableView::paintRowAnswer(int n, int* kept, bool (*ask)(TarnoTableView*, int)) {
  if (!painting) return ask(this, n);
  if (paintRow_ != n) {
    paintRow_ = n;
    paintRowHasView_ = paintRowStruck_ = -1;
  }
  if (*kept < 0) *kept = ask(this, n);
  return *kept;
}

bool TarnoTableView::matrixRowHasView(int n) {
  return paintRowAnswer(n, &paintRowHasView_, [](TarnoTableView* t, int row) {
    return row < t->matrixRows() && SpecialRowType(t->wn(), MatrixRowType(int16_t(t->wn()), row));
  });
}

bool TarnoTableView::matrixRowStruck(int n) {
  return paintRowAnswer(n, &paintRowStruck_, [](TarnoTableView* t, int row) {
    return row < t->matrixRows() && MRowStruckOver(int16_t(t->wn()), row);
  });
}

void TarnoTableView::reloadKeepingPlace() {
  const int top = verticalScrollBar()->value(), left = horizontalScrollBar()->value();
  // The task manager keeps its own selection: the row selected before
  // stays selected (the core takes the item now in it).
  const int kept = kind() == 58 && selectionModel() && selectionModel()->hasSelection()
                       ? selectionModel()->selectedRows().value(0).row()
                       : -1;
  if (auto* grid = dynamic_cast<TarnoColumnGridTableView*>(this)) grid->syncColumns();
  model_->reload();
  SpanToDoHeadings(this);
  updateGeometries();
  verticalScrollBar()->setValue(top);
  horizontalScrollBar()->setValue(left);
  if (kind() != 58) {
    showCoreSelection();
    return;
  }
  if (kept >= 0 && kept < model_->rowCount() && model_->columnCount() > 0) {
    applyingSelection = true;
    selectionModel()->select(model_->index(kept, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    applyingSelection = false;
  }
}

void TarnoTableView::showCoreSelection() {
  const int wn = this->wn();
  const HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  applyingSelection = true;
  QItemSelection sel;
  const int rows = model_->rowCount();
  if (kind() == k4RecordList) {
    for (int r : l->selection)
      if (r >= 0 && r < rows) sel.select(model_->index(r, 0), model_->index(r, std::max(0, model_->columnCount() - 1)));
  } else {
    // The call table keeps its own selected call; the other lists show the
    // window's string-list row.
    const HeadlessWindow* h = HeadlessWindowOf(wn);
    const int r = kind() == 44 ? GetCurrentCallListSel(wn) : h ? h->stringListSelection : -1;
    if (r >= 0 && r < rows) sel.select(model_->index(r, 0), model_->index(r, std::max(0, model_->columnCount() - 1)));
  }
  if (selectionModel()) selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (kind() == k4RecordList && l->top >= 0 && l->top < rows && model_->columnCount() > 0)
    scrollTo(model_->index(l->top, 0), QAbstractItemView::PositionAtTop);
  applyingSelection = false;
}

namespace {

// Remembers the records now selected in the record list (none beyond the
// id limit): a reload selects them again.
void save_rl_selection(int wn) {
  HeadlessList* l = HeadlessListOf(wn);
  if (!l) return;
  std::vector<int32_t> ids;
  if (OSRLGetSelectionIDs(wn, &ids)) {
    OSSaveRLScroll(wn);
  } else {
    l->saved.clear();
    l->savedRows.clear();
  }
}

}  // namespace

void rlSelectionChange(TarnoTableView* t, bool keyDown) {
  const int wn = t->wn();
  HeadlessList* l = HeadlessListOf(wn);
  WindDesc* d = WindowDesc(wn);
  // The changes a restore makes are not the user's.
  if (!l || !d || g_restoring_rlsel) return;
  std::vector<int> rows;
  for (const QModelIndex& i : t->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  l->selection = rows;
  if (!rows.empty()) {
    if (WindowType(wn) != 3) SetRs(wn, 4);
    if ((d = WindowDesc(wn))) d->seltype = 3;
  }
  TrackRLMove(wn);
  if (!WindowOpen(wn)) return;
  RlSelectionUpdated(wn);
  if (!WindowOpen(wn)) return;
  if (rows.size() == 1) {
    const RlRow* r = GetPhysicalRow(wn, rows.front() + 1);
    if (!r || r->status != kRowLoaded) {
      // A row still on its way: the previous selection comes back.
      OSRestoreRLSelection(wn);
      return;
    }
  }
  if (keyDown && !rows.empty()) {
    // Moving with the keys keeps one row of context above and below.
    const int first = rows.front(), count = t->model()->rowCount();
    if (count > 0) t->scrollTo(t->model()->index(std::min(first + 1, count - 1), 0));
    if (first > 0) t->scrollTo(t->model()->index(first - 1, 0));
  }
  // The image flow follows the list without selecting the row again.
  if (rows.size() == 1)
    if (TarnoCoverDoraDozo* flow = WindowDoraDozo(wn)) {
      gFlowSelectionFromList = true;
      flow->setSelectedIndex(rows.front());
      gFlowSelectionFromList = false;
    }
  save_rl_selection(wn);
  ToolWEnabling(wn);
}

void rlDrawerSelectionChange(TarnoTableView* t, bool keyDown) {
  rlSelectionChange(t, keyDown);
  // The record window shows the record selected in its drawer's list.
  if (WindowOpen(t->wn())) RegPositionToMarked(t->wn());
}

void slSelectionChange(TarnoTableView* t) {
  const int wn = t->wn();
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  t->applyingSelection = true;
  if (!rows.isEmpty()) {
    d->seltype = 2;
    OSSLSetNoSelected(wn, rows.front().row() + 1);
  }
  t->applyingSelection = false;
  if (UpdateWindowSubset(wn) && WindowOpen(wn)) SetTablesToReload(wn);
  if (!WindowOpen(wn)) return;
  unsigned char result = 0;
  CallQslWA("SListSelChanged", wn, -1, 0, &result);
}

void sfSelectionChange(TarnoTableView* t) {
  const int wn = t->wn();
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  if (!rows.isEmpty()) d->seltype = 8;
  // The status field's control keeps the selected row (-1 none).
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (acdesc* a = wcd && wcd->statusFieldControl >= 0 ? WindowAcd(wn, wcd->statusFieldControl) : nullptr)
    a->sel = rows.isEmpty() ? -1 : rows.front().row();
}

void archSelectionChange(TarnoTableView* t) {
  const int wn = t->wn();
  WindDesc* d = WindowDesc(wn);
  HeadlessList* l = HeadlessListOf(wn);
  if (!d || !l) return;
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  l->archiveSelection = rows.isEmpty() ? -1 : rows.front().row();
  if (!rows.isEmpty())
    d->seltype = 5;
  else if (d->seltype == 5)
    d->seltype = 0;
}

void TarnoTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  if (applyingSelection) return;
  const bool keyDown = keyMoving_;
  switch (kind()) {
    case k4RecordList:
      if (inDrawer())
        rlDrawerSelectionChange(this, keyDown);
      else
        rlSelectionChange(this, keyDown);
      break;
    case k4StringList:
    case k4DataList:
      slSelectionChange(this);
      break;
    case 44:
      sfSelectionChange(this);
      break;
    case 62:
      archSelectionChange(this);
      break;
    default:
      break;
  }
}

bool TarnoTableView::inDrawer() const {
  for (const QWidget* p = parentWidget(); p; p = p->parentWidget())
    if (dynamic_cast<const TarnoDrawer*>(p)) return true;
  return false;
}

// ---- Rows ----

void FillRowGradient(QPainter* painter, const QRect& rect, const QColor& base, bool flat) {
  // A 1-point strip of the base colour along the top, then a vertical
  // blend from a lighter, less saturated top to a darker, more saturated
  // bottom (flat in the bookkeeping editions). The row's last line stays.
  const QRect r(rect.x(), rect.y(), rect.width(), rect.height() - 1);
  painter->fillRect(QRect(r.x(), r.y(), r.width(), 1), base);
  const QRect rest(r.x(), r.y() + 1, r.width(), r.height() - 1);
  if (flat) {
    painter->fillRect(rest, base);
    return;
  }
  float h = 0, sat = 0, b = 0, a = 1;
  base.getHsvF(&h, &sat, &b, &a);
  if (h < 0) h = 0;
  const QColor top = QColor::fromHsvF(h, std::max(sat - 0.08f, 0.0f), std::min(b + 0.05f, 1.0f), a);
  const QColor bottom = QColor::fromHsvF(h, sat > 0.04f ? std::min(sat + 0.08f, 1.0f) : 0.0f, std::max(b - 0.016f, 0.0f), a);
  QLinearGradient g(0, rest.top(), 0, rest.bottom() + 1);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  painter->fillRect(rest, g);
}

TarnoListDelegate::TarnoListDelegate(TarnoTableView* table) : QStyledItemDelegate(table), table_(table) {}

bool DrawSpecialCell(QPainter* painter, const QRect& rect, const TarnoTableColumn& column, const QVariant& value,
                     const QVariant& image, QWidget* widget) {
  const int kind = column.columnKind;
  if (kind < 1 || kind > 6) return false;
  // A check-box or disclosure column whose row has no button (an empty
  // text) is plain.
  if ((kind == 1 || kind == 2) && value.typeId() == QMetaType::QString) return false;
  QStyle* style = widget ? widget->style() : QApplication::style();
  painter->save();
  switch (kind) {
    case 1:
    case 2: {
      QStyleOptionButton box;
      const int side = std::min({rect.height() - 2, rect.width() - 2, 14});
      box.rect = QRect(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
      const bool on = value.isValid() && value.toDouble() != 0;
      box.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
      if (kind == 1) {
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
      } else {
        QStyleOption branch;
        branch.rect = box.rect;
        branch.state = QStyle::State_Enabled | QStyle::State_Children | (on ? QStyle::State_Open : QStyle::State_None);
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, widget);
      }
      break;
    }
    case 3:
    case 5: {
      if (image.canConvert<QImage>()) {
        QImage img = image.value<QImage>();
        if (!img.isNull()) {
          if (img.height() > rect.height() || img.width() > rect.width())
            img = img.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
          painter->drawImage(QPoint(rect.x() + (rect.width() - img.width()) / 2,
                                    rect.y() + (rect.height() - img.height()) / 2),
                             img);
        }
      }
      break;
    }
    default: {
      // A mini bar, 2 points from the cell's edges.
      const double maximum = column.barMaximum > 0 ? column.barMaximum : 100;
      const double v = std::clamp(value.isValid() ? value.toDouble() : 0.0, 0.0, maximum);
      const QRect bar = rect.adjusted(2, std::max(2, (rect.height() - 8) / 2), -2, -std::max(2, (rect.height() - 8) / 2));
      painter->setPen(QColor(150, 150, 150));
      painter->setBrush(QColor(240, 240, 240));
      painter->drawRect(bar.adjusted(0, 0, -1, -1));
      const int filled = int(std::lround((bar.width() - 2) * v / maximum));
      QColor fill = kind == 6 ? QColor(110, 110, 110) : QColor(60, 180, 60);
      if (kind == 4 && column.barCritical > 0 && v >= column.barCritical)
        fill = QColor(220, 50, 40);
      else if (kind == 4 && column.barWarning > 0 && v >= column.barWarning)
        fill = QColor(240, 200, 30);
      if (filled > 0) painter->fillRect(QRect(bar.x() + 1, bar.y() + 1, filled, bar.height() - 2), fill);
      break;
    }
  }
  painter->restore();
  return true;
}

void TarnoListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The item delegate's paint reads the cell's model data into the option
  // itself (once a cell); the row colours here set only the option's state,
  // background brush and text colour.
  QStyleOptionViewItem opt = option;
  const int wn = table_->wn();
  const int kind = table_->kind();
  const bool selected = opt.state & QStyle::State_Selected;
  if (!MacDefaultColors() && WindowOpen(wn)) {
    const int code = ListRowColourCode(wn, kind, index.row());
    OsRGB c;
    bool have = false;
    if (selected) {
      have = ListRowSelection(code, kind, &c);
    } else {
      have = ListRowBackground(code, kind, IsQuilo(), &c);
    }
    if (have) {
      QColor base = rgb(c);
      // The rows of a window that is not key turn grey.
      if (!table_->window()->isActiveWindow() && !WindowIsPopoverWindow(wn)) {
        const int g = qGray(base.rgb());
        base = QColor(g, g, g);
      }
      FillRowGradient(painter, opt.rect, base, IsQuilo());
      opt.backgroundBrush = Qt::NoBrush;
      opt.state &= ~QStyle::State_Selected;
      if (selected) opt.palette.setColor(QPalette::Text, Qt::white);
    }
  }
  const auto& cols = table_->tableModel()->columns();
  const TarnoTableColumn* col = size_t(index.column()) < cols.size() ? &cols[size_t(index.column())] : nullptr;
  // Only special columns read their value and image here again.
  const bool special = col && col->columnKind >= 1 && col->columnKind <= 6;
  if (!special || !DrawSpecialCell(painter, opt.rect, *col, index.data(Qt::DisplayRole),
                                   index.data(Qt::DecorationRole), table_)) {
    QStyledItemDelegate::paint(painter, opt, index);
  }
  // A cancelled record is struck through the middle of its row.
  const bool struck = WindowOpen(wn) && ((kind == k4RecordList && RLRowStruckOver(wn, index.row())) ||
                                         (kind == k4Matrix && table_->matrixRowStruck(index.row())));
  if (struck) {
    painter->save();
    painter->setPen(GUIMakeColor(19));
    const QRect r = opt.rect;
    const int y = r.y() + r.height() / 2 - 1;
    const bool first = index.column() == 0, last = index.column() == table_->model()->columnCount() - 1;
    painter->drawLine(r.x() + (first ? 2 : 0), y, r.right() - (last ? 2 : 0), y);
    painter->restore();
  }
}

// ---- Header button ----

TarnoTableHeaderButton::TarnoTableHeaderButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(16, 16);
  setFocusPolicy(Qt::NoFocus);
}

void TarnoTableHeaderButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionHeader opt;
  opt.initFrom(this);
  opt.rect = rect();
  opt.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  style()->drawControl(QStyle::CE_HeaderSection, &opt, &p, this);
  const QIcon icon = style()->standardIcon(QStyle::SP_BrowserReload, nullptr, this);
  icon.paint(&p, rect().adjusted(2, 2, -2, -2), Qt::AlignCenter, isDown() ? QIcon::Active : QIcon::Normal);
}

// ---- Columns ----

void AddTableColumn(int wn, TarnoTableView* table, int width, bool resizable, bool visible,
                    const std::string& identifier, const std::string& title, int adjust, int columnKind,
                    const int16_t* extra, bool showSort, int controlKind) {
  if (!table) return;
  TarnoTableColumn col;
  col.identifier = identifier;
  col.title = title;
  col.columnKind = columnKind;
  // The data cell's alignment: turned round in a mirrored window.
  if (WindowIsMirrored(short(wn)))
    col.adjust = adjust == 0 ? 2 : adjust == 1 ? 1 : 0;
  else
    col.adjust = adjust == 2 ? 2 : adjust == 1 ? 1 : 0;
  if (columnKind == 4 && extra) {
    // Maximum, critical percent, warning percent.
    col.barMaximum = extra[0];
    col.barCritical = extra[0] * extra[1] / 100;
    col.barWarning = extra[0] * extra[2] / 100;
  } else if (columnKind == 6) {
    col.barMaximum = 100;
  }
  TarnoTableModel* m = table->tableModel();
  m->appendColumn(col);
  const int c = m->columnCount() - 1;
  TarnoTableHeaderCell cell;
  cell.setColumnId(identifier);
  if (TarnoTableHeader* header = table->header()) header->cells.push_back(cell);
  table->setColumnWidth(c, std::max(0, width));
  QHeaderView* h = table->horizontalHeader();
  if (resizable) {
    // The column takes the width the fixed ones leave.
    h->setSectionResizeMode(c, QHeaderView::Stretch);
  } else {
    // Minimum and maximum width are the same: the column keeps its width.
    h->setSectionResizeMode(c, QHeaderView::Fixed);
  }
  table->setColumnHidden(c, !visible);
  UpdateColumnSorting(wn, table, c, showSort);
}

void UpdateColumnSorting(int wn, TarnoTableView* table, int column, bool show) {
  if (!table || column < 0) return;
  QHeaderView* h = table->horizontalHeader();
  const WindDesc* d = WindowDesc(wn);
  if (show) {
    h->setSortIndicatorShown(true);
    h->setSortIndicator(column, d && d->sortorder == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    table->highlightedColumn = column;
  } else if (h->sortIndicatorSection() == column) {
    h->setSortIndicatorShown(false);
  }
  h->viewport()->update();
}

// ---- The core's side reaching the tables ----

namespace {

std::vector<TarnoTableView*> tables_of(int wn) {
  std::vector<TarnoTableView*> out;
  if (TarnoWindow* w = NativeWindowOf(wn)) GetSubviewsOfType<TarnoTableView>(w, &out);
  std::vector<TarnoTableView*> own;
  for (TarnoTableView* t : out)
    if (t->wn() == wn) own.push_back(t);
  return own;
}

void shell_selection(int wn) {
  release_held_reload(wn);
  for (TarnoTableView* t : tables_of(wn)) t->showCoreSelection();
  // A selection the core makes is remembered as the user's is, unless it
  // puts a row on its way (the earlier records stay remembered).
  const HeadlessList* l = HeadlessListOf(wn);
  if (!WindowRlTableView(wn) || !l) return;
  if (l->selection.size() == 1) {
    const RlRow* r = GetPhysicalRow(wn, l->selection.front() + 1);
    if (!r || r->status != kRowLoaded) return;
  }
  save_rl_selection(wn);
}

// Reloads asked by the core's window updates wait for the event loop when
// every table of the window is a matrix: a script inserting rows one by one
// then has the matrix reloaded once, as the toolkit's own views lay out
// their rows once. A matrix model's row count is the matrix's fixed limit,
// so a table not yet reloaded reads the same rows, live. Anything that
// touches such a window's tables from either side (a selection, a page, a
// click, a key) first does the reload it holds; any other window's tables
// reload at once, as before.
struct HeldReload {
  int wn;
  QPointer<TarnoWindow> window;
};
std::vector<HeldReload> g_held_reloads;
void shell_reload(int wn);

void do_held_reloads() {
  std::vector<HeldReload> held;
  held.swap(g_held_reloads);
  for (const HeldReload& h : held)
    if (h.window && NativeWindowOf(h.wn) == h.window) shell_reload(h.wn);
}

// Runs the held reloads from the event loop, ahead of the events of normal
// priority (paints, input) posted with them.
class HeldReloadRunner : public QObject {
 public:
  using QObject::QObject;
  static QEvent::Type type() {
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
  }
  bool posted = false;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != type()) return QObject::event(e);
    posted = false;
    do_held_reloads();
    return true;
  }
};
QPointer<HeldReloadRunner> g_reload_runner;

}  // namespace

// The reload held for the window, done now (before its tables are used).
void release_held_reload(int wn) {
  if (g_held_reloads.empty()) return;
  for (auto it = g_held_reloads.begin(); it != g_held_reloads.end(); ++it)
    if (it->wn == wn) {
      g_held_reloads.erase(it);
      shell_reload(wn);
      return;
    }
}

namespace {

void shell_reload_soon(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  QCoreApplication* app = QCoreApplication::instance();
  if (!w || !app || g_in_data > 0) return shell_reload(wn);
  for (const HeldReload& h : g_held_reloads)
    if (h.wn == wn && h.window == w) return;
  const std::vector<TarnoTableView*> tables = tables_of(wn);
  bool matrices = !tables.empty();
  for (const TarnoTableView* t : tables) matrices = matrices && t->kind() == k4Matrix;
  if (!matrices) return shell_reload(wn);
  g_held_reloads.push_back(HeldReload{wn, w});
  if (!g_reload_runner) g_reload_runner = new HeldReloadRunner(app);
  if (g_reload_runner->posted) return;
  g_reload_runner->posted = true;
  QCoreApplication::postEvent(g_reload_runner, new QEvent(HeldReloadRunner::type()), Qt::HighEventPriority);
}

void shell_reload(int wn) {
  // Reloaded now: nothing is held for the window any more.
  for (auto it = g_held_reloads.begin(); it != g_held_reloads.end(); ++it)
    if (it->wn == wn) {
      g_held_reloads.erase(it);
      break;
    }
  if (g_in_data > 0) {
    // Asked while a table reads its cells (a fetch changed the row count):
    // the reload follows once the table is done.
    QTimer::singleShot(0, [wn] { shell_reload(wn); });
    return;
  }
  // Set while the field being edited is put back after the reload.
  static bool reloading = false;
  const bool keptReloading = gReloadingTables;
  gReloadingTables = true;
  for (TarnoTableView* t : tables_of(wn)) t->reloadKeepingPlace();
  // The record list selects again the records it showed selected (on a
  // client this happens when the reply with the rows is in).
  const WindDesc* d = WindowDesc(wn);
  if (d && WindowRlTableView(wn) && CompanyProgMode(d->company, 0) != 3) OSRestoreRLSelection(wn);
  // A matrix cell being edited lost its editor with the rows: the core's
  // current field is opened in it again, unless a list holds the
  // selection or the edit is ending.
  d = WindowDesc(wn);
  if (d && !reloading && !g_end_editing) {
    const int sel = d->seltype;
    const bool listHolds = sel == 2 || sel == 3 || sel == 4 || sel == 5 || sel == 7 || sel == 8;
    auto* m = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(wn, k4Matrix));
    if (!listHolds && m && m->editedRow >= 0) {
      reloading = true;
      m->reopenEditor();
      reloading = false;
    }
  }
  gReloadingTables = keptReloading;
}

void shell_archive(int wn, int what) {
  release_held_reload(wn);
  TarnoTableView* t = WindowArchiveView(wn);
  if (!t) return;
  if (what == 0) {
    t->applyingSelection = true;
    t->clearSelection();
    t->applyingSelection = false;
  } else {
    t->reloadKeepingPlace();
  }
}

void shell_matrix_select(int wn, int row) {
  release_held_reload(wn);
  TarnoTableView* t = WindowTableViewOfType(wn, k4Matrix);
  if (!t || row < 0 || row >= t->model()->rowCount()) return;
  t->selectionModel()->select(t->model()->index(row, 0),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void shell_row_updated(int wn, int index) {
  release_held_reload(wn);
  TarnoTableView* t = WindowRlTableView(wn);
  if (!t) return;
  // A row fetched while the table paints and not yet read in this paint is
  // drawn with its new cells anyway: no second paint for it.
  if (t->painting && index >= t->paintFirst && index <= t->paintLast &&
      std::find(t->rowsRead.begin(), t->rowsRead.end(), index) == t->rowsRead.end())
    return;
  t->tableModel()->rowChanged(index);
}

// Next and Previous page the record list: it scrolls by a page, the
// selection stays.
void shell_page(int wn, int direction) {
  release_held_reload(wn);
  TarnoTableView* t = WindowRlTableView(wn);
  if (!t) {
    // A report window has no table: it pages by its scroll bar's page
    // step, as a click beside the bar's knob does.
    const WindDesc* d = WindowDesc(wn);
    const int bar = FirstScrollbarNo(wn);
    if (d && bar >= 0 && std::strcmp(d->wclass, "RepWClass") == 0) TarnoScrollerAction(wn, bar, direction > 0 ? 3 : 1);
    return;
  }
  t->verticalScrollBar()->triggerAction(direction > 0 ? QAbstractSlider::SliderPageStepAdd
                                                      : QAbstractSlider::SliderPageStepSub);
}

}  // namespace

void QtListsInstall() {
  gOSListShell = OSListShell{shell_selection, shell_reload, shell_row_updated, shell_matrix_select, shell_archive,
                             shell_page};
  SetTableReloadSoonShell(shell_reload_soon);
  gOSListShell.taskManager = [](int wn) {
    release_held_reload(wn);
    // Every task manager table of the window, in the definition's order.
    const int n = WdCntControls(short(wn));
    for (int cn = 0; cn < n && WindowOpen(wn); cn++) {
      const Cdesc* cd = GetCdescp(short(wn), short(cn));
      TarnoTableView* t = cd && cd->kind == 58 ? table_of(wn, cn) : nullptr;
      if (!t) continue;
      t->reloadKeepingPlace();
      tmSelectionChange(wn);
    }
  };
  // The poll that reloads the tables a reply held back.
  static QTimer* poll = nullptr;
  if (!poll && QCoreApplication::instance()) {
    poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(300);
    QObject::connect(poll, &QTimer::timeout, [] { OSReloadTablesAfterReply(); });
    poll->start();
  }
}
