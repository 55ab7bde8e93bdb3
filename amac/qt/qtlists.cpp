#include "amac/qt/qtlists.h"

#include <QApplication>
#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionButton>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QLineEdit>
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

namespace {

QColor rgb(const OsRGB& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b)); }

bool is_class(int wn, const char* name) {
  const WindDesc* d = WindowDesc(wn);
  return d && std::strcmp(d->wclass, name) == 0;
}

// The native table of control cn (its secondary view).
TarnoTableView* table_of(int wn, int cn) {
  acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  return a ? dynamic_cast<TarnoTableView*>(static_cast<QObject*>(static_cast<QWidget*>(a->secondary))) : nullptr;
}

// The last control of the kind in the definition's order; -1 none.
int last_control(int wn, int kind) {
  const int n = WdCntControls(short(wn));
  for (int i = n - 1; i >= 0; i--)
    if (const Cdesc* cd = GetCdescp(short(wn), short(i)); cd && cd->kind == kind) return i;
  return -1;
}

int first_control(int wn, int kind) {
  const int n = WdCntControls(short(wn));
  for (int i = 0; i < n; i++)
    if (const Cdesc* cd = GetCdescp(short(wn), short(i)); cd && cd->kind == kind) return i;
  return -1;
}

}  // namespace

// ---- The data source ----

TarnoTableModel::TarnoTableModel(int wn, int cn, int kind, QObject* parent)
    : QAbstractTableModel(parent), wn_(wn), cn_(cn), kind_(kind) {}

int TarnoTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !WindowOpen(wn_)) return 0;
  if (kind_ == k4Matrix) {
    const MatrixDesc* m = WindowMatrix(wn_);
    return m ? std::max<int>(0, m->rows) : 0;
  }
  return ListKindRows(wn_, cn_, kind_);
}

int TarnoTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

OsRowRange TarnoTableModel::visibleRows() const {
  OsRowRange r;
  QTableView* v = view_.data();
  if (!v) return r;
  const int rows = rowCount();
  const int first = v->rowAt(0);
  if (first < 0) return r;
  int last = v->rowAt(v->viewport()->height() - 1);
  if (last < 0) last = rows - 1;
  r.location = first;
  r.length = std::max(0, last - first + 1);
  return r;
}

namespace {
int g_in_data = 0;  // data() of a model is running (it may fetch rows)
void release_held_reload(int wn);

// The program's image number n as a Qt image; none for 0 or a missing one.
QVariant list_icon_image(int n) {
  if (n <= 0 || n > 32767) return QVariant();
  const QImage* i = QtImageOf(GetNSImage(int16_t(n), false));
  return i && !i->isNull() ? QVariant(*i) : QVariant();
}
}  // namespace

QVariant TarnoTableModel::data(const QModelIndex& index, int role) const {
  ++g_in_data;
  QVariant v = cellData(index, role);
  --g_in_data;
  return v;
}

QVariant TarnoTableModel::cellData(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.column()) >= columns_.size() || !WindowOpen(wn_)) return QVariant();
  const TarnoTableColumn& col = columns_[size_t(index.column())];
  if (role == Qt::TextAlignmentRole) {
    const int a = col.adjust == 2 ? Qt::AlignRight : col.adjust == 1 ? Qt::AlignHCenter : Qt::AlignLeft;
    return QVariant(int(a | Qt::AlignVCenter));
  }
  if (kind_ == 44 && role == Qt::BackgroundRole && col.identifier != "rowno") {
    // Call queue cells draw the window's pattern 74 unless the row is the
    // selected one (the selection shows through).
    const QItemSelectionModel* sel = view_ ? view_->selectionModel() : nullptr;
    if (sel && sel->isRowSelected(index.row(), QModelIndex())) return QVariant();
    return QBrush(GUIMakeColor(74));
  }
  if (kind_ == 44 && role == Qt::ForegroundRole) return QBrush(GUIMakeColor(48));
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::DecorationRole) return QVariant();
  const int row = index.row();
  const bool image = role == Qt::DecorationRole;
  if (col.identifier == "rowno") return image ? QVariant() : QVariant(QString::number(row + 1));
  const int n = id_to_colno(col.identifier);
  switch (kind_) {
    case k4RecordList: {
      // Only icon and picture columns have images: a text column's cells
      // are not read twice.
      if (image && col.columnKind != 3 && col.columnKind != 5) return QVariant();
      if (auto* t = static_cast<TarnoTableView*>(view_.data()); t && t->painting &&
          (t->rowsRead.empty() || t->rowsRead.back() != row))
        t->rowsRead.push_back(row);
      int kind = 0;
      const std::string text = RecordListCellText(visibleRows(), wn_, cn_, row, n, &kind);
      if (kind == 3) {
        // One special character becomes its icon (the selected row's own).
        if (text.size() != 1) return QVariant();
        if (!image) return QVariant();
        const bool selected = view_ && view_->selectionModel() &&
                              view_->selectionModel()->isRowSelected(row, QModelIndex());
        return list_icon_image(CharToIcon(static_cast<unsigned char>(text[0]), selected));
      }
      if (kind == 5) return image ? list_icon_image(std::atoi(text.c_str())) : QVariant();
      if (image) return QVariant();
      if (kind == 4) return QVariant(std::atof(text.c_str()) * col.barMaximum / 100.0);
      return QString::fromUtf8(text.c_str());
    }
    case 62: {
      std::string bytes;
      int icon = 0;
      const std::string text = ArchiveCellText(wn_, row, n, &icon, image ? &bytes : nullptr);
      if (!image) return QString::fromUtf8(text.c_str());
      if (n != 1) return QVariant();
      if (!bytes.empty()) {
        QImage own;
        if (own.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()))) return own;
      }
      return list_icon_image(icon);
    }
    case 70: {
      if (image) return QVariant();
      double percent = 0;
      const std::string text = StatusCellText(wn_, row, n, &percent);
      if (n == 3 && row < ListKindRows(wn_, cn_, kind_)) return percent;
      return QString::fromUtf8(text.c_str());
    }
    case k4StringList:
    case k4DataList:
      if (image) return QVariant();
      return QString::fromUtf8(StringListCellText(wn_, cn_, row, n).c_str());
    case 58: {
      OsToDoRow item;
      if (!gOsToDoRow || !gOsToDoRow(wn_, row, &item)) return image ? QVariant() : QVariant(QString());
      // An entry's heading row spans the row (drawn by its own cell).
      if (item.level > 0) return image || index.column() != 0 ? QVariant() : QString::fromUtf8(item.heading.c_str());
      if (n == 0) return image ? list_icon_image(item.picture) : QVariant();
      if (image) return QVariant();
      static const int order[10] = {-1, -1, -1, 5, -1, 0, 3, 4, 1, 2};
      switch (n) {
        case 1:
          // The item's mark (its done word).
          return QVariant(item.done ? 1 : 0);
        case 2:
          // Whether the item's entries show under it; an item without
          // entries has nothing to disclose.
          return item.hasEntries ? QVariant(item.expanded ? 1 : 0) : QVariant(QString());
        case 4:
          return QString::fromUtf8(item.date.c_str());
        default:
          return n > 0 && n < 10 && order[n] >= 0 ? QString::fromUtf8(item.texts[order[n]].c_str()) : QString();
      }
    }
    case 44: {
      if (image) return QVariant();
      const CallItem* call = M4GetCallFromClientQueueByPos(row);
      if (!call) return QString();
      std::string text;
      switch (n) {
        case 1:
          text = call->callerName.empty() ? call->callerNumber : call->callerName;
          break;
        case 2:
          text = call->recipientName.empty() ? call->recipientNumber : call->recipientName;
          break;
        case 3:
          CallStatusToString(call->status, text);
          break;
        case 4:
          CallTypeToString(call->kind, text);
          break;
        default:
          break;
      }
      return QString::fromUtf8(text.c_str());
    }
    case k4Matrix: {
      if (image) return QVariant();
      // A row of a special type shows its own row view over the cells.
      if (row < CountWindowRows(wn_) && SpecialRowType(wn_, MatrixRowType(int16_t(wn_), row))) return QString();
      const MatrixDesc* m = WindowMatrix(wn_);
      const Cdesc* c = GetMcdescp(wn_, n);
      if (!m || !c || row >= CountWindowRows(wn_) || row >= MatRwcnt(wn_) || c->fieldOffset < 0 || !MatGeth(wn_))
        return QString();
      const char* rowp = reinterpret_cast<const char*>(MatGeth(wn_)) + int64_t(row) * m->rowLength;
      hstring out;
      M4DToHStr(rowp + c->fieldOffset, M4Type(c->fieldType), c->maxLength, out, c->columnValue);
      return out.length() > 0 ? QString::fromUtf8(out.data(), out.length()) : QString();
    }
    default:
      return QString();
  }
}

QVariant TarnoTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= columns_.size()) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromUtf8(columns_[size_t(section)].title.c_str());
  if (role == Qt::UserRole) return QString::fromUtf8(columns_[size_t(section)].identifier.c_str());
  return QVariant();
}

Qt::ItemFlags TarnoTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (kind_ == k4RecordList || kind_ == k4StringList || kind_ == 62)
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  // A matrix's value cells edit in place.
  if (kind_ == k4Matrix && size_t(index.column()) < columns_.size() && columns_[size_t(index.column())].identifier != "rowno")
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TarnoTableModel::setData(const QModelIndex& index, const QVariant&, int) {
  // Only the task manager's mark and disclosure cells take an edit: each
  // flips the item's word in the window's to-do buffer.
  if (kind_ != 58 || !index.isValid() || size_t(index.column()) >= columns_.size()) return false;
  auto* table = dynamic_cast<TarnoTableView*>(view_.data());
  return table && TarnoTMSetObjectValue(table, index.row(), id_to_colno(columns_[size_t(index.column())].identifier));
}

void TarnoTableModel::appendColumn(const TarnoTableColumn& column) {
  const int at = int(columns_.size());
  beginInsertColumns(QModelIndex(), at, at);
  columns_.push_back(column);
  endInsertColumns();
}

void TarnoTableModel::removeLastColumn() {
  if (columns_.empty()) return;
  const int at = int(columns_.size()) - 1;
  beginRemoveColumns(QModelIndex(), at, at);
  columns_.pop_back();
  endRemoveColumns();
}

void TarnoTableModel::reload() {
  beginResetModel();
  endResetModel();
}

void TarnoTableModel::rowChanged(int row) {
  if (row < 0 || row >= rowCount() || columns_.empty()) return;
  emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
}

// ---- Header ----

void TarnoTableHeaderCell::drawWithFrame(QPainter* painter, const QRect& frame, int viewWidth) const {
  highlight(false, painter, frame, viewWidth);
}

void TarnoTableHeaderCell::highlight(bool, QPainter* painter, const QRect& f, int viewWidth) const {
  painter->fillRect(f, QColor::fromRgbF(0.86f, 0.96f, 1.0f));
  const QColor line = QColor::fromRgbF(0.71f, 0.81f, 0.84f);
  painter->fillRect(QRect(f.x(), f.y() + f.height() - 1, f.width(), 1), line);
  if (f.x() + f.width() < viewWidth) painter->fillRect(QRect(f.x() + f.width() - 1, 3, 1, f.height() - 6), line);
}

TarnoTableHeader::TarnoTableHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(false);
  setHighlightSections(false);
}

void TarnoTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (MacDefaultColors() || logicalIndex < 0 || size_t(logicalIndex) >= cells.size()) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  painter->save();
  // The last visible section reaches the view's right edge.
  int lastRight = 0;
  for (int i = 0; i < count(); i++)
    if (!isSectionHidden(i)) lastRight = std::max(lastRight, sectionViewportPosition(i) + sectionSize(i));
  cells[size_t(logicalIndex)].drawWithFrame(painter, rect, lastRight);
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.rect = rect;
  opt.section = logicalIndex;
  opt.text = model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
  opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex)
    opt.sortIndicator = sortIndicatorOrder() == Qt::DescendingOrder ? QStyleOptionHeader::SortDown
                                                                    : QStyleOptionHeader::SortUp;
  style()->drawControl(QStyle::CE_HeaderLabel, &opt, painter, this);
  if (opt.sortIndicator != QStyleOptionHeader::None) {
    QStyleOptionHeader arrow = opt;
    arrow.rect = QRect(rect.right() - 14, rect.top(), 12, rect.height());
    style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
  }
  painter->restore();
}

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
  const QRect area = event->rect();
  paintFirst = std::max(0, rowAt(area.top()));
  paintLast = rowAt(area.bottom());
  if (paintLast < 0) paintLast = model()->rowCount() - 1;
  QTableView::paintEvent(event);
  painting = false;
  rowsRead.clear();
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
    const HeadlessWindow* h = HeadlessWindowOf(wn);
    const int r = h ? h->stringListSelection : -1;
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

namespace {

}  // namespace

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
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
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
                                         (kind == k4Matrix && index.row() < CountWindowRows(wn) &&
                                          MRowStruckOver(int16_t(wn), index.row())));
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
  if (!WindowOpen(wn) || row >= CountWindowRows(wn) || !SpecialRowType(wn, MatrixRowType(int16_t(wn), row))) return;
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
  if (WindowIsMirrored(short(wn))) std::reverse(layout.begin(), layout.end());
  for (const ColDesc& c : layout)
    AddTableColumn(wn, t, c.stretch ? std::min(c.width, 10) : c.width, c.stretch, c.flip < 2 && c.shown, c.identifier,
                   c.title, c.alignment, 0, nullptr, false, k4Matrix);
  t->verticalHeader()->setDefaultSectionSize(15);
  return t;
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

namespace {

// A click on the record list's header: sort by that column when it can,
// the same column again reverses the order.
void header_clicked(TarnoTableView* table, int section, int order) {
  const int wn = table->wn();
  if (GetThreadSendLevel() != 0 || !WindowOpen(wn)) return;
  UpdateColumnSorting(wn, table, table->highlightedColumn, false);
  const auto& cols = table->tableModel()->columns();
  if (section < 0 || size_t(section) >= cols.size()) return;
  const int n = id_to_colno(cols[size_t(section)].identifier);
  const Rlcdesc* c = GetRlcdescp(wn, n);
  if (c && c->pKey[0] != 0 && c->fieldNumber >= 0) RLSelKey(wn, n, order);
  if (!WindowOpen(wn)) return;
  UpdateColumnSorting(wn, table, section, true);
  table->reloadKeepingPlace();
}

// OK on row (0-based) of the record list: the row selected alone, the
// double click recorded, then the window's OK.
void rl_ok(int wn, int row) {
  OSRLSelect(wn, row);
  RecordMacroRlOK(wn, row + 1);
  if (is_class(wn, "IN2SClass") || is_class(wn, "ForSaleIN2SClass") || is_class(wn, "Acc2SClass") ||
      is_class(wn, "Obj2SClass"))
    DoSlistOK(wn, false);
  else
    DoOK(short(wn), 0, 1);
}

// The mouse tracker's double-click flag as the click the table took
// sets it (the core's OK rules read it), put back afterwards.
class ClickScope {
 public:
  explicit ClickScope(bool doubleClick) : kept_(Track().doubleClick) { Track().doubleClick = doubleClick; }
  ~ClickScope() { Track().doubleClick = kept_; }

 private:
  bool kept_;
};

void rl_clicked(TarnoTableView* table, int row) {
  const int wn = table->wn();
  const ClickScope click(false);
  if (GetThreadSendLevel() != 0 || !WindowOpen(wn)) return;
  const WindDesc* d = WindowDesc(wn);
  if (row >= 0 && d && d->r4 && WindowHasPasteSpecialSelectionButtons(WindowWcdp(wn, 1)) &&
      !PSWindowAllowsMultipleSelection(wn)) {
    // A single-choice selection window: one click accepts the row.
    rl_ok(wn, row);
    return;
  }
  HandleRLClickOnRow(wn, row);
}

void rl_double_clicked(TarnoTableView* table, int row) {
  const int wn = table->wn();
  if (GetThreadSendLevel() != 0 || !WindowOpen(wn)) return;
  if (row < 0) {
    rl_clicked(table, row);
    return;
  }
  const ClickScope click(true);
  HandleRLClickOnRow(wn, row + 1);
  if (!WindowOpen(wn) || !DoOKAllowed(wn) || GetThreadSendLevel() != 0) return;
  rl_ok(wn, row);
}

}  // namespace

bool TarnoTableWriteRows(TarnoTableView* table, const std::vector<int>& rows) {
  const int wn = table->wn();
  if (rows.empty() || !WindowOpen(wn)) return false;
  const int first = *std::min_element(rows.begin(), rows.end());
  TrackState& t = Track();
  switch (table->kind()) {
    case k4RecordList: {
      t.mode = 21;
      // The dragged rows become the selection.
      QItemSelection sel;
      for (int r : rows) sel.select(table->model()->index(r, 0), table->model()->index(r, 0));
      table->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      break;
    }
    case k4StringList: {
      t.mode = 24;
      t.text = StringListCellText(wn, table->tableModel()->cn(), first, 1);
      t.name.clear();
      t.text2.clear();
      t.linkText.clear();
      // The item texts and the label by the list window's class.
      char a[1024] = {0}, b[1024] = {0}, c[1024] = {0}, d[1024] = {0};
      int label = 0;
      if (is_class(wn, "RsWClass")) {
        GetRsWSel(wn, first, a, b, c, d);
        label = 2253;
      } else if (is_class(wn, "RegsWClass")) {
        GetRegsWSel(wn, first, a);
        label = 2251;
      } else if (is_class(wn, "MsWClass")) {
        GetMsWSel(wn, first, a, b, c);
        label = 2257;
      } else if (is_class(wn, "EsWClass")) {
        GetEsWSel(wn, first, a, b, c);
        label = 2255;
      } else if (is_class(wn, "IsWClass")) {
        GetIsWSel(wn, first, a, b, c);
        label = 2256;
      } else if (is_class(wn, "DsWClass")) {
        GetDsWSel(wn, first, a, b, c, d);
        label = 2254;
      } else if (is_class(wn, "SetupClass")) {
        GetSetupsWSel(wn, first, a);
        label = 2252;
      }
      if (label > 0) {
        t.name = a;
        t.text2 = b;
        hstring l;
        USetStr(l, label);
        t.linkText = l.length() > 0 ? std::string(l.data(), size_t(l.length())) : std::string();
      }
      break;
    }
    case 62:
      t.mode = 28;
      t.dragArchiveRow = first + 1;
      break;
    case 97:
      break;
    default:
      return false;
  }
  t.window = int16_t(wn);
  return true;
}

void TarnoTableView::startDrag(Qt::DropActions supportedActions) {
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  if (rows.empty() && currentIndex().isValid()) rows.push_back(currentIndex().row());
  if (!TarnoTableWriteRows(this, rows)) return;
  // The drop side reads the core's drag state; the data is one space.
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setText(QStringLiteral(" "));
  drag->setMimeData(data);
  drag->exec(supportedActions & Qt::CopyAction ? Qt::CopyAction : supportedActions);
}

void TarnoTMRowClicked(TarnoTableView* table, int row, int column) {
  if (!table || row != -1) return;
  const int wn = table->wn();
  UpdateColumnSorting(wn, table, table->highlightedColumn, false);
  // The sort key of each sortable column; the others do not sort.
  static const int kKeys[][2] = {{0, 2}, {3, 4}, {4, 3}, {5, 1}, {8, 5}};
  for (const auto& k : kKeys) {
    if (k[0] != column || !WindowOpen(wn)) continue;
    int32_t key = k[1];
    if (key == ToDoSortKey()) key = -key;
    SetToDoSortKey(key);
    SortToDoW(wn, key);
    if (!WindowOpen(wn)) return;
    SetUpdate(short(wn));
    const std::string id = "col_" + std::to_string(column);
    const auto& cols = table->tableModel()->columns();
    for (size_t c = 0; c < cols.size(); c++)
      if (cols[c].identifier == id) UpdateColumnSorting(wn, table, int(c), true);
  }
  table->tableModel()->reload();
}

void TarnoTMRowDoubleClicked(TarnoTableView* table, int row) {
  if (!table || row < 0 || GetThreadSendLevel() != 0) return;
  const int wn = table->wn();
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items || !*items) return;
  to_do_item item;
  int sub = 0;
  if (!GetToDoItem(short(wn), item, row, &sub)) return;
  OpenActivity(wn, item.serial, item.company, &item.date);
}

bool TarnoTMSetObjectValue(TarnoTableView* table, int row, int column) {
  if (!table || table->kind() != 58) return false;
  const int wn = table->wn();
  if (!WindowOpen(wn)) return false;
  handle_dummy_struct** items = ToDoWItems(wn);
  to_do_item item;
  int sub = 0;
  // Only an item's own row has the buttons; entry headings take nothing.
  if (!items || !*items || !GetToDoItem(short(wn), item, row, &sub) || sub >= 1) return false;
  if (column == 1) {
    // The mark: 65536 set, 0 clear.
    SetLongInHandle(wn, item.donePos, item.doneWord != 0 ? 0 : 65536);
    return true;
  }
  if (column != 2 || item.subCount <= 0) return false;
  // The disclosure: the item's entries show under it or go.
  SetLongInHandle(wn, item.expandedPos, item.expandedWord == 0 ? 1 : 0);
  if (!WindowOpen(wn) || !is_class(wn, "ToDoWClass")) return true;
  acdesc* a = WindowAcd(wn, table->tableModel()->cn());
  if (!a) return true;
  const int now = ToDoWRowCnt(wn), before = a->rows;
  const int height = table->verticalHeader()->defaultSectionSize();
  if (now > before && height != 0) {
    // Rows added below the selected row are scrolled into sight.
    const int top = std::max(0, table->rowAt(0));
    const QModelIndexList sel = table->selectionModel()->selectedRows();
    const int selected = sel.isEmpty() ? -1 : sel.first().row();
    const int visible = a->page > 0 ? a->page : table->viewport()->height() / height;
    if (now + selected + 1 - before >= top + visible - 1) {
      const int target = std::min(now + selected - before, table->model()->rowCount() - 1);
      if (target >= 0 && table->model()->columnCount() > 0) table->scrollTo(table->model()->index(target, 0));
    }
  }
  a->rows = now;
  SetTablesToReload(wn);
  return true;
}

TarnoTableView* WindowTaskManager(int wn) { return table_of(wn, last_control(wn, 58)); }

void tmSelectionChange(int wn) {
  TarnoTableView* t = WindowTableViewOfType(wn, 58);
  WindDesc* d = WindowDesc(wn);
  if (!t || !d) return;
  const QModelIndexList rows = t->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  SetRs(wn, 4);
  handle_dummy_struct** items = ToDoWItems(wn);
  to_do_item item;
  int sub = 0;
  if (items && *items && GetToDoItem(short(wn), item, rows.first().row(), &sub)) {
    d = WindowDesc(wn);
    if (!d) return;
    d->todoSerial = item.serial;
    d->todoCompany = item.company;
    d->todoDate = item.date;
  }
  if ((d = WindowDesc(wn)) != nullptr) d->seltype = 7;
}

void TarnoArchiveRowDoubleClicked(TarnoTableView* table, int row) {
  const int wn = table->wn();
  if (GetThreadSendLevel() != 0 || !WindowOpen(wn) || row < 0) return;
  // The double click selected the row: the window opens its attachment or
  // linked record.
  const int kept = GetThreadgWn();
  SetThreadgWn(int16_t(wn));
  ArchiveWOK(wn, false);
  SetThreadgWn(int16_t(kept));
}

namespace {

void sl_clicked(TarnoTableView* table, bool doubleClick) {
  const int wn = table->wn();
  const ClickScope click(doubleClick);
  if (WindDesc* d = WindowDesc(wn)) d->seltype = 2;
  if (!doubleClick) {
    if (!DoOKAllowed(wn)) {
      HandleListClick(short(wn), false);
    } else if (GetThreadSendLevel() == 0) {
      DoOK(short(wn), 0, 1);
    }
    return;
  }
  if (!HandleListClick(short(wn), true) && WindowOpen(wn)) {
    RecordMacroListOK(wn, SelList(wn));
    DoOK(short(wn), 0, 1);
  }
}

}  // namespace

void OSSelectRlColumn(int wn, int columnIndex, int order) {
  TarnoTableView* table = WindowRlTableView(wn);
  if (!table || GetThreadSendLevel() != 0) return;
  UpdateColumnSorting(wn, table, table->highlightedColumn, false);
  const auto& cols = table->tableModel()->columns();
  if (columnIndex < 0 || size_t(columnIndex) >= cols.size()) return;
  const int n = id_to_colno(cols[size_t(columnIndex)].identifier);
  const Rlcdesc* c = GetRlcdescp(wn, n);
  if (c && c->pKey[0] != 0 && c->fieldNumber >= 0) RLSelKey(wn, n, order);
  if (!WindowOpen(wn) || !(table = WindowRlTableView(wn))) return;
  UpdateColumnSorting(wn, table, columnIndex, true);
  table->tableModel()->reload();
}

// ---- Creating list controls ----

namespace {

TarnoTableView* make_table(int wn, int cn, int kind, TarnoView* holder) {
  auto* t = new TarnoTableView(wn, cn, kind, holder);
  holder->setInner(t);
  return t;
}

void add_record_list_columns(int wn, int cn, TarnoTableView* t) {
  const int columns = WdCnt(short(wn), kR4RecordListColumns);
  const WindDesc* d = WindowDesc(wn);
  const bool mirrored = WindowIsMirrored(short(wn));
  InitVcp(wn, cn);
  for (int i = 0; i < columns; i++) {
    const Rlcdesc* c = GetRlcdescp(wn, i);
    if (!c) continue;
    int width = c->width;
    if (c->follows) {
      width -= 15;
      if (width >= 2) width = 1;
    }
    const std::string title(reinterpret_cast<const char*>(c->pLabel + 1), c->pLabel[0]);
    AddTableColumn(wn, t, width, c->follows != 0, LogicalColVisible(wn, cn, i), colno_to_colid(i), title,
                   c->alignment != 0 && !mirrored ? 2 : 0, ColumnType(c, i, wn), c->level, d && d->keynr == i,
                   k4RecordList);
  }
  // The columns stand in the order of the control's visible columns.
  const int shown = VisibleRLColumns(wn, cn);
  for (int j = 0; j < shown; j++) {
    int logical = -1;
    GetVisibleColumn(wn, cn, j, &logical);
    if (logical < 0 || logical >= t->tableModel()->columnCount()) continue;
    QHeaderView* h = t->horizontalHeader();
    h->moveSection(h->visualIndex(logical), j);
  }
}

std::string ui_text(int n) {
  hstring s;
  HSetStr(s, n);
  return s.length() > 0 ? std::string(s.data(), size_t(s.length())) : std::string();
}

// A fixed column with a title from the language texts (-1: empty).
struct PlainColumn {
  int width;
  bool resizable;
  int text;
};

// Adds the columns col_0 ... in order, or from the last to the first in a
// mirrored window; a column with width -1 is left out.
void add_plain_columns(int wn, TarnoTableView* t, const std::vector<PlainColumn>& cols, int kind) {
  const bool mirrored = WindowIsMirrored(short(wn));
  const int n = int(cols.size());
  for (int k = 0; k < n; k++) {
    const int i = mirrored ? n - 1 - k : k;
    const PlainColumn& c = cols[size_t(i)];
    if (c.width < 0) continue;
    AddTableColumn(wn, t, c.width, c.resizable, true, colno_to_colid(i), c.text > 0 ? ui_text(c.text) : "", 0, 0,
                   nullptr, false, kind);
  }
}

// The frame of a control that fills its tile view: below the window's
// bottom bar, the tile's full width.
OSRectF tile_fill_frame(TarnoWindow* w, QWidget* tile) {
  OSRectF f;
  const int border = w->contentView()->bottomBorder;
  f.x = 0;
  f.y = border;
  f.width = tile->width();
  f.height = tile->height() - border;
  return f;
}

// The frame from the control's rectangle, a right or bottom edge of -1
// taking one point more.
OSRectF control_rect_frame(int wn, const M4Rect& r, bool flipped) {
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, flipped);
  if (r.right == -1) f.width += 1;
  return f;
}

}  // namespace

TarnoView* OSCreateListControl(int wn, int cn, const Cdesc* cd, acdesc* slot, QWidget* parent, uint64_t* mask) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !cd || !slot || !parent) return nullptr;
  const bool flipped = w->contentView()->isFlipped();
  const int kind = cd->kind;
  M4Rect r = cd->rect;
  OSRectF f;
  TarnoView* view = nullptr;
  TarnoTableView* table = nullptr;
  // The control's view at frame f, turned round within its tile in a
  // mirrored window.
  auto place_view = [&] {
    MirrorViewFrame(wn, &f);
    view = new TarnoView(parent, cn);
    view->setFrame(f);
  };
  switch (kind) {
    case k4RecordList: {
      if (WdCnt(short(wn), kR4RecordLists) <= 0 || WdCnt(short(wn), kR4RecordListColumns) < 1) return nullptr;
      GetRlRect(wn, 0, &r);
      r.top = int16_t(r.top - (MacDefaultColors() ? 17 : 16));
      r.right = int16_t(r.right + ScrollBarWidthWn(wn));
      M4WindowRectToNSRect(wn, r, &f, flipped);
      const int type = WindowType(wn);
      *mask = (type == 1 || type == 2 || type == 14) ? 18 : GetAutoRzMask(r, flipped);
      place_view();
      table = make_table(wn, cn, kind, view);
      const WindDesc* d = WindowDesc(wn);
      const bool single =
          d && d->r4 && WindowHasPasteSpecialSelectionButtons(WindowWcdp(wn, 1));
      table->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
      add_record_list_columns(wn, cn, table);
      if (is_class(wn, "MasterWClass")) {
        // The refresh button above the scroller, in the header's corner.
        auto* refresh = new TarnoTableHeaderButton(table);
        refresh->setObjectName(QStringLiteral("refresh_%1").arg(cn));
        table->addScrollBarWidget(refresh, Qt::AlignTop);
        // wired when RecalcKPIs exists: the button recalculates the window's figures
      }
      QObject::connect(table, &QTableView::clicked, table, [table](const QModelIndex& i) { rl_clicked(table, i.row()); });
      QObject::connect(table, &QTableView::doubleClicked, table,
                       [table](const QModelIndex& i) { rl_double_clicked(table, i.row()); });
      QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, table,
                       [table](int section) { header_clicked(table, section, -1); });
      break;
    }
    case k4StringList:
    case k4DataList: {
      CalcSyslistRect(wn, &r);
      r.right = int16_t(r.right + ScrollBarWidthWn(wn));
      M4WindowRectToNSRect(wn, r, &f, flipped);
      *mask = SingleListWindow(wn) || is_class(wn, "Rs2WClass") || is_class(wn, "ServStatClass") ? 18
              : WindowUsesFixedFontStringList(int16_t(wn))                                      ? 17
                                                                                                : 20;
      place_view();
      table = make_table(wn, cn, kind, view);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      if (WindowUsesFixedFontStringList(int16_t(wn))) table->verticalHeader()->setDefaultSectionSize(26);
      if (!is_class(wn, "ServerAddressTClass")) table->horizontalHeader()->hide();
      AddTableColumn(wn, table, 12, false, true, "col_0", "", 0, 0, nullptr, false, kind);
      AddTableColumn(wn, table, 0, true, true, "col_1", "", 0, 0, nullptr, false, kind);
      table->setItemDelegate(new TarnoSLCell(table));
      table->horizontalHeader()->setStretchLastSection(true);
      QObject::connect(table, &QTableView::clicked, table, [table](const QModelIndex&) { sl_clicked(table, false); });
      QObject::connect(table, &QTableView::doubleClicked, table,
                       [table](const QModelIndex&) { sl_clicked(table, true); });
      break;
    }
    case k4Matrix: {
      GetMRect(wn, 0, &r);
      M4WindowRectToNSRect(wn, r, &f, flipped);
      *mask = GetAutoRzMask(cd->rect, flipped);
      f.width += cd->tile == 0 ? 2 : 1;
      bool tabs = false;
      const bool single = SingleMatrixWindow(wn, &tabs);
      if (!single) {
        f.width += 15;
      } else {
        // The matrix fills its tile below the bottom bar, less the width of
        // the vertical tabs beside it.
        f = tile_fill_frame(w, parent);
        if (tabs) f.width -= 17;
      }
      place_view();
      table = OSCreateMatrixTable(wn, cn, view);
      view->setInner(table);
      // A matrix filling its window has no border of its own.
      table->setFrameShape(single ? QFrame::NoFrame : QFrame::StyledPanel);
      // The variety window's labels follow its matrix's scrolling.
      if (is_class(wn, "MATVARINSClass")) {
        QObject::connect(table->verticalScrollBar(), &QScrollBar::valueChanged, table,
                         [wn] { boundsChangeNotification(wn); });
      }
      break;
    }
    case 44: {
      // The call queue.
      if (r.top < 0) r.top = 0;
      M4WindowRectToNSRect(wn, r, &f, flipped);
      *mask = 20;
      place_view();
      table = make_table(wn, cn, kind, view);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      add_plain_columns(wn, table, {{12, false, -1}, {100, false, 20940}, {100, false, 20941}, {100, false, 20942},
                                    {120, true, 20974}},
                        kind);
      QPalette pal = table->palette();
      pal.setColor(QPalette::Base, GUIMakeColor(47));
      table->setPalette(pal);
      break;
    }
    case 58: {
      // The task manager's to-do list.
      f = control_rect_frame(wn, r, flipped);
      *mask = GetAutoRzMask(r, flipped);
      place_view();
      table = make_table(wn, cn, kind, view);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      hstring product;
      GetBuildProductCode(product);
      const bool crm = product.length() >= 11 && std::memcmp(product.data(), "VantorelCRM", 11) == 0;
      add_plain_columns(wn, table,
                        {{40, false, -1}, {22, false, -1}, {22, false, -1}, {44, false, 23150}, {70, false, 23156},
                         {10, true, 23151}, {80, false, 23152}, {crm ? -1 : 80, false, 23153}, {120, false, 23154},
                         {120, false, 23155}},
                        kind);
      table->setItemDelegate(new TarnoTMRowCell(table));
      {
        auto& cols = table->tableModel()->columns();
        const char* idsOfKinds[3] = {"col_0", "col_1", "col_2"};
        const int kinds[3] = {3, 1, 2};  // image, the mark's check box, the entries' disclosure
        for (auto& c : cols)
          for (int i = 0; i < 3; i++)
            if (c.identifier == idsOfKinds[i]) c.columnKind = kinds[i];
      }
      SpanToDoHeadings(table);
      QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, table, [table](int section) {
        const auto& cols = table->tableModel()->columns();
        if (section >= 0 && size_t(section) < cols.size())
          TarnoTMRowClicked(table, -1, id_to_colno(cols[size_t(section)].identifier));
      });
      QObject::connect(table, &QTableView::doubleClicked, table,
                       [table](const QModelIndex& i) { TarnoTMRowDoubleClicked(table, i.row()); });
      QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, [table] {
        if (!table->applyingSelection) tmSelectionChange(table->wn());
      });
      break;
    }
    case 62: {
      // The archive list.
      r.top = int16_t(r.top - 16);
      r.right = int16_t(r.right + ScrollBarWidthWn(wn));
      M4WindowRectToNSRect(wn, r, &f, flipped);
      f.height += 1;
      f.y -= 1;
      f.width += 1;
      *mask = 18;
      if (SingleListWindow(wn)) f = tile_fill_frame(w, parent);
      place_view();
      table = make_table(wn, cn, kind, view);
      // Other parts of the window find the archive's rows by this name.
      table->setObjectName(QStringLiteral("TarnoArchiveList"));
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      table->horizontalHeader()->hide();
      if (WindowIsMirrored(short(wn))) {
        AddTableColumn(wn, table, 0, true, true, "col_0", "", 0, 3, nullptr, false, kind);
        AddTableColumn(wn, table, 24, false, true, "col_1", "", 0, 3, nullptr, false, kind);
        AddTableColumn(wn, table, 4, false, false, "col_2", "", 0, 0, nullptr, false, kind);
      } else {
        AddTableColumn(wn, table, 4, false, false, "col_0", "", 0, 0, nullptr, false, kind);
        AddTableColumn(wn, table, 24, false, true, "col_1", "", 0, 3, nullptr, false, kind);
        AddTableColumn(wn, table, 0, true, true, "col_2", "", 0, 0, nullptr, false, kind);
      }
      // The mirrored text column is a text cell too.
      if (WindowIsMirrored(short(wn))) table->tableModel()->columns()[0].columnKind = 0;
      QObject::connect(table, &QTableView::doubleClicked, table,
                       [table](const QModelIndex& i) { TarnoArchiveRowDoubleClicked(table, i.row()); });
      break;
    }
    case 70: {
      // The job status list.
      f = control_rect_frame(wn, r, flipped);
      if (r.bottom == -1) f.height += 1;
      *mask = GetAutoRzMask(r, flipped);
      place_view();
      table = make_table(wn, cn, kind, view);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      add_plain_columns(wn, table,
                        {{140, false, 34480}, {140, false, 34481}, {100, true, 34482}, {140, false, 34483},
                         {40, false, 34484}},
                        kind);
      break;
    }
    case 97: {
      // The pipeline's column grid: its columns come with the grid.
      f = control_rect_frame(wn, r, flipped);
      if (r.bottom == -1) f.height += 1;
      *mask = GetAutoRzMask(r, flipped);
      place_view();
      auto* grid = new TarnoColumnGridTableView(wn, cn, view);
      view->setInner(grid);
      table = grid;
      table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      grid->syncColumns();
      QObject::connect(grid, &QTableView::clicked, grid,
                       [grid](const QModelIndex& i) { TarnoCGCellClicked(grid, i.row(), grid->stageAt(i.column()), false); });
      QObject::connect(grid, &QTableView::doubleClicked, grid,
                       [grid](const QModelIndex& i) { TarnoCGCellClicked(grid, i.row(), grid->stageAt(i.column()), true); });
      break;
    }
    case 98:
    case 103:
    case 104: {
      // Workflow, comments and descriptions lists: one stretching column.
      f = control_rect_frame(wn, r, flipped);
      if (r.bottom == -1) f.height += 1;
      *mask = GetAutoRzMask(r, flipped);
      if (SingleListWindow(wn)) f = tile_fill_frame(w, parent);
      place_view();
      table = make_table(wn, cn, kind, view);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      table->setAlternatingRowColors(true);
      table->horizontalHeader()->hide();
      AddTableColumn(wn, table, 100, true, true, "col", "", 0, 0, nullptr, false, kind);
      table->verticalHeader()->setDefaultSectionSize(kind == 98 ? 22 : 100);
      // The rows are views built from the core's rows as they show.
      table->setItemDelegate(new TarnoViewRowDelegate(table));
      if (kind == 98)
        QObject::connect(table, &QTableView::doubleClicked, table, [wn] { TarnoWorkflowRowDoubleClicked(wn); });
      break;
    }
    default:
      return nullptr;
  }
  int big = 0;
  if (TableUsesBigFont(wn, &big)) {
    QFont font = table->font();
    font.setPointSize(big);
    table->setFont(font);
    table->verticalHeader()->setDefaultSectionSize(big + 3);
  }
  slot->secondary = table;
  // The core counts the rows that fit the list by this height.
  slot->rowHeight = table->verticalHeader()->defaultSectionSize();
  table->showCoreSelection();
  return view;
}

// ---- Look-ups ----

TarnoTableView* WindowRlTableView(int wn) { return table_of(wn, last_control(wn, k4RecordList)); }

QWidget* WindowRlScrollView(int wn) {
  acdesc* a = WindowAcd(wn, last_control(wn, k4RecordList));
  return a ? static_cast<QWidget*>(a->native) : nullptr;
}

acdesc* WindowSLTableAcp(int wn) {
  const int cn = last_control(wn, k4StringList);
  return cn >= 0 ? WindowAcd(wn, cn) : nullptr;
}

TarnoTableView* WindowSLTableView(int wn) {
  acdesc* a = WindowSLTableAcp(wn);
  return a ? dynamic_cast<TarnoTableView*>(static_cast<QWidget*>(a->secondary)) : nullptr;
}

TarnoTableView* WindowArchiveView(int wn) { return table_of(wn, last_control(wn, 62)); }

QWidget* WindowArchiveScrollView(int wn) {
  acdesc* a = WindowAcd(wn, last_control(wn, 62));
  return a ? static_cast<QWidget*>(a->native) : nullptr;
}

TarnoTableView* WindowStatusList(int wn) { return table_of(wn, last_control(wn, 70)); }

TarnoTableView* WindowTableViewOfType(int wn, int kind) { return table_of(wn, first_control(wn, kind)); }

QWidget* WindowTableScrollView(int wn) {
  acdesc* a = WindowTableAcp(wn);
  return a ? static_cast<QWidget*>(a->native) : nullptr;
}

TarnoTabView* WindowTabPane(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  return w ? ViewTabPane(w->getMainContentView(), 0) : nullptr;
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
  if (!t) return;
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
