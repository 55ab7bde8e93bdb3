// The list tables' clicks and header clicks handed to the core, the list
// controls created from a window's definition, and the look-ups of a
// window's tables.
#include "amac/qt/qtlists.h"
#include "amac/qt/qtlists_int.h"

#include <QItemSelectionModel>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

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
#include "commands/w4comm.h"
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

// A click on a call of the phone window's call table shows the other
// party's numbers; a double click opens his card once the table's own
// double-click handling is over (the card comes to the front over it).
// The card of the call's party opens once no request waits for its reply:
// the double click comes while the first click asks the server who
// called.
void open_call_card(QObject* table, int wn) {
  if (!WindowOpen(wn)) return;
  if (GetThreadSendLevel() != 0) {
    QTimer::singleShot(20, table, [table, wn] { open_call_card(table, wn); });
    return;
  }
  const ClickScope click(true);
  PhoneWCallClicked(short(wn), true);
}

void sf_clicked(TarnoTableView* table, bool doubleClick) {
  const int wn = table->wn();
  if (!WindowOpen(wn) || !WindowIsNamedClass(short(wn), "KestavoWClass")) return;
  if (!doubleClick) {
    if (GetThreadSendLevel() != 0) return;
    const ClickScope click(false);
    PhoneWCallClicked(short(wn), false);
    return;
  }
  QTimer::singleShot(0, table, [table, wn] { open_call_card(table, wn); });
}

// The double clicks on the call table's rows. The first click's reload of
// the window's tables (the other party's numbers shown) resets the rows
// under the press, and the view then reports no double click of its own:
// the viewport's double-click event is taken as it comes.
class CallTableDoubleClicks : public QObject {
 public:
  explicit CallTableDoubleClicks(TarnoTableView* table) : QObject(table), table_(table) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && table_->indexAt(mouse->position().toPoint()).isValid()) {
        sf_clicked(table_, true);
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TarnoTableView* table_;
};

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
  // The OK of a double click may close the window and dispose of this
  // table: it runs once the table's own double-click handling is over.
  QTimer::singleShot(0, table, [wn] {
    if (!WindowOpen(wn)) return;
    const ClickScope click(true);
    if (!HandleListClick(short(wn), true) && WindowOpen(wn)) {
      RecordMacroListOK(wn, SelList(wn));
      DoOK(short(wn), 0, 1);
    }
  });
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
      QObject::connect(table, &QTableView::clicked, table, [table](const QModelIndex&) { sf_clicked(table, false); });
      table->viewport()->installEventFilter(new CallTableDoubleClicks(table));
      QPalette pal = table->palette();
      pal.setColor(QPalette::Base, QtColor(NSColorFromPat(int16_t(wn), 47)));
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
