#include "amac/qt/qtmatrixrows.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amac/shelllists.h"
#include "base/hstring.h"
#include "commands/w4menukeys.h"
#include "controls/w4control.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4appcode.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kRowViewTagBase = 39999;

// The direct children of the class (none of these classes has its own
// meta-object, so Qt's own look-up by class cannot tell them apart).
template <typename T>
std::vector<T*> children_of(const QWidget* parent) {
  std::vector<T*> out;
  for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
  return out;
}

TarnoTableRowView* row_view_of(QWidget* table, int row) {
  auto* t = dynamic_cast<QAbstractItemView*>(table);
  if (!t) return nullptr;
  for (auto* v : children_of<TarnoTableRowView>(t->viewport()))
    if (v->tag() == int64_t(row) - kRowViewTagBase) return v;
  return nullptr;
}

// Takes a row view out of its table; the field being edited in it gives
// up the focus first.
void remove_row_view(TarnoTableRowView* v) {
  if (!v) return;
  if (QWidget* f = QApplication::focusWidget(); f && v->isAncestorOf(f)) f->clearFocus();
  v->hide();
  v->setParent(nullptr);
  v->deleteLater();
}

// The rows the window's matrix shows: those of its register record, or
// of its settings block (a row-block window keeps the rows handle at the
// start of its record area).
struct WindowRows {
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  void* image = nullptr;

  explicit WindowRows(int wn) {
    const WindDesc* d = WindowDesc(wn);
    image = d ? d->ra : nullptr;
    reg = WindowFile(int16_t(wn));
    const WcdType* wcd = reg ? nullptr : WindowWcdp(wn, 1);
    if (wcd && wcd->kind == 9) block = WindowBlock(int16_t(wn));
  }
  bool ok() const { return image && (reg || block); }
  int count() const {
    if (!image) return 0;
    if (reg) {
      record rc(reg, image, nullptr);
      const int n = rc.count_rows();
      rc.abandon();
      return n;
    }
    return block ? BlockRowCnt(block, *static_cast<M4Handle*>(image)) : 0;
  }
  row* make() const { return reg ? new row(reg) : new row(block); }
  // Row n into out; a blank row of type 1 beyond the rows.
  void get(int n, row& out) const {
    if (n < 0 || n >= count()) {
      ClearRow(out.get_dpr(), reg, reg ? nullptr : block, 1);
    } else if (reg) {
      record rc(reg, image, nullptr);
      rc.get_row(n, out);
      rc.abandon();
    } else {
      BlockRowGet(block, *static_cast<M4Handle*>(image), n, out.get_dpr());
    }
  }
};

// The matrix column descriptions of the window in definition order.
std::vector<const Cdesc*> matrix_columns(int wn) {
  std::vector<const Cdesc*> out;
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return out;
  const int n = WdCnt(d->r4, kR4MatrixColumns);
  for (int i = 0; i < n; i++)
    if (const Cdesc* c = GetMcdescp(d->r4, i)) out.push_back(c);
  return out;
}

int current_flip(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->flip : 0;
}

}  // namespace

TarnoRowNoTextField::TarnoRowNoTextField(int no, QWidget* parent) : QLineEdit(parent), rowNo(no) {
  setReadOnly(true);
  setFrame(false);
  setFocusPolicy(Qt::NoFocus);
}

TarnoSpecRowTextField::TarnoSpecRowTextField(int wn, int tag, QWidget* parent) : TarnoTextField(wn, tag, parent) {}

TarnoTableRowView::TarnoTableRowView(int w, int row, int type) : QWidget(nullptr), wn(w), rwn(row), lstp(type) {}

void TarnoTableRowView::setTag(int64_t tag) {
  ltag = tag;
  setProperty("tag", qlonglong(tag));
}

row* TarnoTableRowView::getRow() const {
  const WindowRows rows(wn);
  if (!rows.ok()) return nullptr;
  row* r = rows.make();
  rows.get(rwn, *r);
  return r;
}

void FitRowNumberColumn(int wn, std::vector<ColDesc>& layout, const QWidget* table) {
  if (layout.empty() || !layout[0].shown || !table) return;
  const QString last = QString::number(std::max(MatMaxRows(wn), 1));
  QStyleOptionViewItem option;
  option.initFrom(table);
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, table) + 1;
  // The text's exact width: a cell elides by it, not by its rounded width;
  // one more for the grid line.
  const int needed = int(std::ceil(QFontMetricsF(table->font()).horizontalAdvance(last))) + 2 * margin + 1;
  const int more = needed - layout[0].width;
  if (more <= 0) return;
  layout[0].width = needed;
  for (size_t i = 1; i < layout.size(); i++) {
    ColDesc& c = layout[i];
    if (c.left < 0) continue;
    c.left += more;
    // The last column reaches the matrix's right edge: it gives up the room.
    if (c.stretch && c.width > more && i + 1 == layout.size()) c.width -= more;
  }
}

void TarnoTableRowView::setupWithRow(row& r, int flip) {
  const int type = MatrixRowType(int16_t(wn), r);
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  int32_t count = 0;
  std::vector<ColDesc> layout = CalcColDescs(wn, &count, type, flip);
  FitRowNumberColumn(wn, layout, this);
  FixColumnPadding(layout, count, flip);
  const bool mirrored = WindowIsMirrored(short(wn));
  const int wb = width();
  int k = -1;
  for (size_t i = 0; i < layout.size(); i++) {
    const ColDesc& c = layout[i];
    if (c.flip != 0 && c.flip != flip) continue;
    int x = c.left >= 0 ? c.left : wb + c.left;
    int w = c.width >= 0 ? c.width : wb - x + c.width;
    QLineEdit* field = nullptr;
    const Cdesc* cd = static_cast<const Cdesc*>(c.description);
    if (i == 0) {
      w += 1;
      if (mirrored) x = wb - (x + w + 1);
      auto* no = new TarnoRowNoTextField(rwn, this);
      no->orgwidth = w;
      no->setAlignment(mirrored ? Qt::AlignLeft : Qt::AlignRight);
      no->setText(QString::number(rwn + 1));
      field = no;
    } else {
      x += 1;
      if (mirrored) x = wb - (x + w + 1);
      const bool right = c.alignment == 2;
      const Qt::Alignment align = right != mirrored ? Qt::AlignRight : Qt::AlignLeft;
      k++;
      if (cd && cd->fieldType == 12) {
        auto* label = new TarnoRowNoTextField(rwn, this);
        label->setText(QString::fromUtf8(cd->label ? cd->label : ""));
        field = label;
      } else {
        auto* value = new TarnoSpecRowTextField(wn, first + columns * rwn + k - 1, this);
        value->orgwidth = w;
        value->underlined = false;
        field = value;
      }
      field->setAlignment(align | Qt::AlignVCenter);
    }
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(QStringLiteral("background: transparent"));
    field->setGeometry(x, 0, std::max(0, w), 15);
    field->show();
  }
}

void TarnoTableRowView::setupInView(TarnoMatrixTableView* table) {
  std::unique_ptr<row> r(getRow());
  if (!r || !table) return;
  setupWithRow(*r, current_flip(wn));
  setParent(table->viewport());
  show();
  UpdateOneTypedRow(wn, rwn, *r);
}

void TarnoTableRowView::reflip(int flip) {
  std::unique_ptr<row> r(getRow());
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  if (r) setupWithRow(*r, flip);
}

void TarnoTableRowView::paintEvent(QPaintEvent*) {
  // The fields show their text white on the selected row, black elsewhere.
  auto* table = parentWidget() ? dynamic_cast<QAbstractItemView*>(parentWidget()->parentWidget()) : nullptr;
  const bool selected = table && table->selectionModel() && table->selectionModel()->isRowSelected(rwn, QModelIndex());
  const QColor colour = selected ? Qt::white : Qt::black;
  for (auto* f : children_of<QLineEdit>(this)) {
    QPalette p = f->palette();
    if (p.color(QPalette::Text) != colour) {
      p.setColor(QPalette::Text, colour);
      f->setPalette(p);
    }
  }
}

TarnoMatrixTableView* WindowTableView(int wn) {
  acdesc* a = WindowTableAcp(wn);
  return a ? dynamic_cast<TarnoMatrixTableView*>(static_cast<QWidget*>(a->secondary)) : nullptr;
}

TarnoTableRowView* GetRowView(int wn, TarnoTableView* table, int rowNumber, const row*) {
  const int type = MatrixRowType(int16_t(wn), rowNumber);
  if (TarnoTableRowView* v = row_view_of(table, rowNumber)) {
    if (v->stp() == type) return v;
    remove_row_view(v);
  }
  auto* v = new TarnoTableRowView(wn, rowNumber, type);
  v->setTag(int64_t(rowNumber) - kRowViewTagBase);
  return v;
}

namespace {

// What one refresh of a window's row views looks up once: the table, the
// matrix columns and layout, where a row keeps its row type, whether every
// row type is special in the window, and the row views there are now (by
// table row). Filled rows and views made or removed keep it current.
struct TypedRowsPass {
  int wn = 0;
  TarnoMatrixTableView* table = nullptr;
  std::vector<const Cdesc*> columns;
  int first = 0, perRow = 0, flip = 0;
  int typeFo = -1;
  bool allSpecial = false;
  bool appCodes = false;
  bool native = false;
  std::map<int, TarnoTableRowView*> views;

  TypedRowsPass(int w, TarnoMatrixTableView* t) : wn(w), table(t), columns(matrix_columns(w)) {
    MatSize(wn, &first, &perRow);
    flip = current_flip(wn);
    typeFo = MatrixRowTypeFo(int16_t(wn));
    allSpecial = SpecialRowType(wn, 1);
    appCodes = WindowFile(int16_t(wn)) != nullptr;
    native = NativeWindowOf(wn) != nullptr;
    for (auto* v : children_of<TarnoTableRowView>(table->viewport()))
      views.emplace(int(v->tag() + kRowViewTagBase), v);
  }
  int type_of(const void* rowBytes) const { return RowTypeAt(rowBytes, typeFo); }
  // SpecialRowType with the window's class compared once.
  bool special(int type) const { return type > 1 || allSpecial; }
  TarnoTableRowView* view(int rowNumber) const {
    const auto it = views.find(rowNumber);
    return it == views.end() ? nullptr : it->second;
  }
  void remove(int rowNumber) {
    const auto it = views.find(rowNumber);
    if (it == views.end()) return;
    remove_row_view(it->second);
    views.erase(it);
  }
  // The views of rows from..to-1.
  void remove_range(int from, int to) {
    for (auto it = views.lower_bound(from); it != views.end() && it->first < to; it = views.erase(it))
      remove_row_view(it->second);
  }
};

// Makes sure the row has its view of the row's type over its table row and
// fills the view's value fields from the row.
void fill_typed_row(TypedRowsPass& pass, int rowNumber, row& rowData) {
  if (!pass.native) return;
  const int wn = pass.wn;
  TarnoMatrixTableView* table = pass.table;
  const int type = pass.type_of(rowData.get_dpr());
  TarnoTableRowView* v = pass.view(rowNumber);
  if (!v || v->stp() != type) {
    pass.remove(rowNumber);
    v = new TarnoTableRowView(wn, rowNumber, type);
    v->setTag(int64_t(rowNumber) - kRowViewTagBase);
  }
  if (v->parentWidget() != table->viewport()) {
    v->setGeometry(0, table->rowViewportPosition(rowNumber), table->viewport()->width(),
                   table->rowHeight(rowNumber));
    v->setupInView(table);
  }
  pass.views[rowNumber] = v;
  // The value fields of the row, in the order of the row type's columns on
  // the current flip.
  const auto fields = children_of<TarnoSpecRowTextField>(v);
  int k = -1;
  for (const Cdesc* c : pass.columns) {
    if (c->columnNumber != type || (c->flipPage != 0 && c->flipPage != pass.flip)) continue;
    k++;
    if (c->fieldType == 12) continue;
    const int fn = pass.first + pass.perRow * rowNumber + k;
    auto it = std::find_if(fields.begin(), fields.end(), [fn](TarnoSpecRowTextField* f) { return f->tag() == fn - 1; });
    if (it == fields.end()) continue;
    hstring text;
    if (c->fieldType == 28 && pass.appCodes) {
      FnFromAppCode(wn, fn, text);
    } else if (c->fieldOffset >= 0 && rowData.get_dpr()) {
      M4DToHStr(static_cast<const char*>(rowData.get_dpr()) + c->fieldOffset, M4Type(c->fieldType), c->maxLength,
                text, c->columnValue);
    }
    (*it)->setText(QString::fromUtf8(text.data(), std::max(0, text.length())));
  }
}

}  // namespace

void UpdateOneTypedRow(int wn, int rowNumber, row& rowData) {
  TarnoMatrixTableView* table = WindowTableView(wn);
  if (!table) return;
  TypedRowsPass pass(wn, table);
  fill_typed_row(pass, rowNumber, rowData);
}

void UpdateTypedRows(int wn) {
  TarnoMatrixTableView* table = WindowTableView(wn);
  const WindowRows rows(wn);
  if (!table || !rows.ok()) return;
  TypedRowsPass pass(wn, table);
  if (pass.columns.empty()) return;
  const int n = rows.count();
  const MatrixDesc* m = WindowMatrix(wn);
  const int shown = m ? m->rows : 0;
  // Without a row type kept in the rows, every row is of type 1: when that
  // type is plain, no row has a view and only views left from earlier
  // rows go.
  if (pass.typeFo < 0 && !pass.allSpecial) {
    pass.remove_range(0, std::max(n, shown));
    return;
  }
  // A row's type is read where it lies in the rows; only the rows shown by
  // a view are copied out for their values.
  const char* bytes = m && MatRwcnt(wn) == n ? reinterpret_cast<const char*>(MatGeth(wn)) : nullptr;
  std::unique_ptr<row> owned(rows.make());
  row& r = *owned;
  for (int i = 0; i < n; i++) {
    int type;
    if (bytes) {
      type = pass.type_of(bytes + int64_t(i) * m->rowLength);
    } else {
      rows.get(i, r);
      type = pass.type_of(r.get_dpr());
    }
    if (pass.special(type)) {
      if (bytes) rows.get(i, r);
      fill_typed_row(pass, i, r);
    } else {
      pass.remove(i);
    }
  }
  // The blank rows past the record's rows are of type 1.
  if (!pass.special(1)) {
    pass.remove_range(n, shown);
    return;
  }
  rows.get(-1, r);
  for (int i = n; i < shown; i++) fill_typed_row(pass, i, r);
}

int64_t OSMatrixTop(int16_t wn) {
  TarnoMatrixTableView* t = WindowTableView(wn);
  if (!t) return 0;
  const int first = t->rowAt(0);
  return first < 0 ? 0 : first;
}

int64_t OSMatrixVis(int16_t wn) {
  TarnoMatrixTableView* t = WindowTableView(wn);
  if (!t) return 0;
  const int first = t->rowAt(0);
  if (first < 0) return 0;
  int last = t->rowAt(t->viewport()->height() - 1);
  if (last < 0) last = t->model()->rowCount() - 1;
  return std::max(0, last - first + 1);
}
