// The list tables' data: the table model whose rows and cells the core
// answers, and the header drawn with its sort arrows.
#include "amac/qt/qtlists.h"
#include "amac/qt/qtlists_int.h"

#include <QBrush>
#include <QImage>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/osdraw.h"
#include "platform/osg1.h"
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

int g_in_data = 0;

namespace {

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
    // Call queue cells draw pattern 74 of the window's own palette unless
    // the row is the selected one (the selection shows through); the text
    // is its pattern 48. The base palette has neither: both were black.
    const QItemSelectionModel* sel = view_ ? view_->selectionModel() : nullptr;
    if (sel && sel->isRowSelected(index.row(), QModelIndex())) return QVariant();
    return QBrush(QtColor(NSColorFromPat(int16_t(wn_), 74)));
  }
  if (kind_ == 44 && role == Qt::ForegroundRole) return QBrush(QtColor(NSColorFromPat(int16_t(wn_), 48)));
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
      // Each look-up finds the window's register again: the table keeps
      // the row count and the row's kind while it paints.
      auto* table = static_cast<TarnoTableView*>(view_.data());
      const int rows = table ? table->matrixRows() : CountWindowRows(wn_);
      if (table ? table->matrixRowHasView(row)
                : row < rows && SpecialRowType(wn_, MatrixRowType(int16_t(wn_), row)))
        return QString();
      const MatrixDesc* m = WindowMatrix(wn_);
      const Cdesc* c = GetMcdescp(wn_, n);
      if (!m || !c || row >= rows || row >= MatRwcnt(wn_) || c->fieldOffset < 0) return QString();
      const void* bytes = MatGeth(wn_);
      if (!bytes) return QString();
      const char* rowp = reinterpret_cast<const char*>(bytes) + int64_t(row) * m->rowLength;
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
