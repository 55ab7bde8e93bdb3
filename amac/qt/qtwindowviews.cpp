// The views of a native window on Qt: tab panes, pages and comment tiles,
// the content view, the drawer and the vertical tabs, and the window's
// decorations with its bottom bar.
#include "amac/qt/qtwindow.h"
#include "amac/qt/qtwindow_int.h"

#include "amac/qt/qtdraw.h"

#include <QAbstractItemView>
#include <QTimer>
#include <QEvent>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTabBar>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <set>

#include "platform/oslists.h"
#include "platform/osimages.h"
#include "platform/ossystem.h"
#include "platform/oswindows.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qthtmledit.h"
#include "amac/qt/qtimageflow.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qttext.h"
#include "amac/qt/qttoolbar.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtprint.h"
#include "amac/qt/qtqsleditor.h"
#include "amac/qt/qtwebview.h"
#include "platform/ospump.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4keys.h"
#include "amac/shellwindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8strings.h"
#include "commands/w4questions.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "winmgr/w4archive.h"
#include "defs/d8controls.h"
#include "devtools/t4devmode.h"
#include "engine/d4desc.h"
#include "defs/d8lang.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "startup/m4palette.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

TarnoTabView* ViewTabPane(QWidget* root, int type) {
  if (!root) return nullptr;
  if (auto* t = dynamic_cast<TarnoTabView*>(root); t && t->type() == type) return t;
  for (QObject* child : root->children())
    if (auto* w = qobject_cast<QWidget*>(child))
      if (TarnoTabView* t = ViewTabPane(w, type)) return t;
  return nullptr;
}

OSRectF view_frame_in_tile(int wn, const M4Rect& rect, bool flipped) {
  OSRectF f;
  M4WindowRectToNSRect(wn, rect, &f, flipped);
  return f;
}

namespace {

// The rectangle of the tile a mirrored frame turns within.
M4Rect mirror_tile_rect(int wn) {
  M4Rect r{};
  const int tile = GetThreadgTn();
  if (tile == 0 && WdCnt(short(wn), kR4Tiles) > 0) DefinitionTile0Rect(wn, &r);
  else DoGetTileRect(wn, tile, &r, false);
  return r;
}

}  // namespace

void mirror_x(int wn, OSRectF* f) {
  if (!WindowIsMirrored(short(wn))) return;
  const M4Rect t = mirror_tile_rect(wn);
  f->x = t.right - (f->x + f->width - 1);
}

void MirrorViewFrame(int wn, OSRectF* f) { mirror_x(wn, f); }

OSRectF WindowTabPaneRect(int wn) {
  M4Rect r{}, w{};
  DefinitionTile0Rect(wn, &r);
  OSWindowRect(wn, &w);
  M4Rect pane{r.bottom, 10, w.bottom, int16_t(r.right - 10)};
  KeepPort keep;
  SetThreadgWn(wn);
  SetThreadgTn(0);
  OSRectF out;
  M4WindowRectToNSRect(wn, pane, &out, false);
  const int bar = bottom_bar(wn);
  out.y += bar;
  out.height -= bar;
  out.height += kTabBarHeight;
  return out;
}

TarnoTabView* GUICreateTabPaneIfNeeded(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return nullptr;
  if (TarnoTabView* t = w->mainTabView()) return t;
  auto* t = new TarnoTabView(w->getMainContentView(), 0);
  w->setMainTabView(t);
  t->setMask(18);
  t->setFrame(WindowTabPaneRect(wn));
  t->show();
  return t;
}

TarnoTabViewItem* OSGetHTab(int wn, int cn, TarnoTile** tile, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  auto* item = new TarnoTabViewItem;
  item->identifier = "tab";
  if (cd && cd->kind == k4HTab) {
    item->label = cd->label ? cd->label : "";
    item->tn = cd->value[0];
  } else {
    item->tn = cd ? cd->tile : 0;
  }
  item->tile = new TarnoTile(pane, wn, item->tn);
  item->tile->setMask(18);
  item->tile->setFrame(pane ? pane->contentRect() : OSRectF{});
  if (mask) *mask = 18;
  if (tile) *tile = item->tile;
  return item;
}

const TarnoTabViewItem* TabViewItem(int wn, int n) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  return pane ? pane->item(n - 1) : nullptr;
}

void AddCommentTile(int wn, int tn, const std::string& identifier, int textNo, TarnoTabView* view) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  hstring label;
  HSetStr(label, textNo);
  auto* item = new TarnoTabViewItem;
  item->identifier = identifier;
  item->tn = tn;
  item->label = label.data() ? std::string(label.data(), size_t(label.length())) : std::string();
  item->tile = new TarnoTile(view, wn, tn);
  item->tile->setMask(18);
  item->tile->setFrame(view ? view->contentRect() : OSRectF{});
  w->commentTabViewArray().push_back(item->tile);
  if (view) view->addItem(item);
  else {
    delete item->tile;
    delete item;
    w->commentTabViewArray().back() = nullptr;
  }
}

// The comment tab view over the whole content and its three pages
// (details, descriptions, comments), before the window's controls.
void create_comment_tiles(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowHasComments(wn)) return;
  TarnoTabView* view = ViewTabPane(w->contentView(), 1);
  if (!view) {
    view = new TarnoTabView(w->contentView(), 1);
    view->setMask(18);
    view->setFrame(OSRectF{0, 0, w->contentView()->frame().width, w->contentView()->frame().height});
    view->show();
  }
  if (!w->commentTabViewArray().empty()) return;
  AddCommentTile(wn, -7, "details", 40002, view);
  AddCommentTile(wn, -8, "descriptions", 40001, view);
  AddCommentTile(wn, -9, "comments", 40000, view);
  view->selectIndex(0, true);
}

// A page for tile tn (a kind 32 control gives its label; other controls
// an empty one).
TarnoTile* create_page(int wn, int tn, const std::string& label) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = GUICreateTabPaneIfNeeded(wn);
  if (!w || !pane) return nullptr;
  for (int i = 0; i < pane->count(); i++)
    if (pane->tile(i)->Tn == tn) {
      if (!label.empty()) pane->tabBar()->setTabText(i, QtText(label));
      return pane->tile(i);
    }
  TarnoTile* tile = pane->addPage(wn, tn, label, WindowIsMirrored(short(wn)) ? 0 : -1);
  w->tileTabViewArray().push_back(tile);
  return tile;
}

bool kind_without_view(int kind) {
  static const std::set<int> kinds{35, 36, 67, 69, 71, 77, 78, 83, 88, 93, 96, 100, 101};
  return kinds.count(kind) > 0;
}

// ---- TarnoView ----

namespace {

// The widget TarnoView::Of was asked of last and its answer.
struct ViewKind {
  const QWidget* widget = nullptr;
  TarnoView* view = nullptr;
};
ViewKind g_lastViewKind;

}  // namespace

TarnoView::TarnoView(QWidget* parent, int tag, bool flipped) : QWidget(parent), tag_(tag), flipped_(flipped) {
  g_lastViewKind = ViewKind{};
}

TarnoView::~TarnoView() { g_lastViewKind = ViewKind{}; }

TarnoView* TarnoView::Of(QWidget* widget) {
  if (widget && widget == g_lastViewKind.widget) return g_lastViewKind.view;
  TarnoView* view = dynamic_cast<TarnoView*>(widget);
  g_lastViewKind = ViewKind{widget, view};
  return view;
}

int TarnoView::wn() const { return WFind(window()); }

void TarnoView::setInner(QWidget* inner) {
  inner_ = inner;
  if (inner_) {
    inner_->setParent(this);
    inner_->setGeometry(0, 0, width(), height());
    inner_->show();
  }
}

void TarnoView::place() {
  const OSRectF& f = frame_;
  double qy = f.y;
  if (auto* pv = dynamic_cast<TarnoView*>(parentWidget())) {
    if (!pv->isFlipped()) qy = pv->frame().height - f.y - f.height;
  } else if (auto* w = dynamic_cast<TarnoWindow*>(parentWidget())) {
    qy = w->topInset();
  }
  setGeometry(int(std::lround(f.x)), int(std::lround(qy)), int(std::lround(f.width)), int(std::lround(f.height)));
  if (inner_) inner_->setGeometry(0, 0, width(), height());
  if (auto* tabs = dynamic_cast<TarnoTabView*>(this)) tabs->tabBar()->setGeometry(0, 0, width(), kTabBarHeight);
}

void TarnoView::setFrame(const OSRectF& f) {
  const OSRectF old = frame_;
  frame_ = f;
  place();
  if (old.width == f.width && old.height == f.height) return;
  for (QObject* child : children())
    if (auto* v = dynamic_cast<TarnoView*>(child))
      v->setFrame(AutoresizeFrame(v->frame(), v->mask(), old.width, old.height, f.width, f.height));
}

TarnoTile::TarnoTile(QWidget* parent, int wn, int tn) : TarnoView(parent, 0), Wn(wn), Tn(tn) {}

QColor GUIMakeColor(int pattern) { return QtColor(OSPatternColor(pattern, true)); }

// ---- TarnoWindowContentView ----

TarnoWindowContentView::TarnoWindowContentView(QWidget* parent) : TarnoView(parent, 0, false) {}

void TarnoWindowContentView::drawInBottomBar(const std::string& text, int offset) {
  for (BarText& t : barTexts_)
    if (t.offset == offset) {
      t.text = text;
      update();
      return;
    }
  barTexts_.push_back(BarText{text, offset});
  update();
}

void TarnoWindowContentView::paintEvent(QPaintEvent*) {
  // A refresh held back while a reply was outstanding.
  if (const int wn = this->wn(); wn > 0 && RecordDataRefreshWaiting(wn)) TestUpdateRecordData(wn);
  if (const int wn = this->wn(); wn > 0 && gOSPaintWindow && WindowOpen(wn)) {
    // The core paints the window with this view's painter as the drawing
    // context of its port.
    QPainter painter(this);
    QtDrawContext context(this, &painter);
    KeepPort keep;
    SetThreadgWn(int16_t(wn));
    SetThreadgTn(0);
    gOSPaintWindow(wn);
  }
  if (!listDecoration_ && (barTexts_.empty() || bottomBorder <= 0)) return;
  QPainter painter(this);
  if (listDecoration_) {
    // The list's column header beside the core's list, and the divider
    // down to the bottom bar.
    QStyleOptionHeader header;
    header.rect = QRect(0, listTop_ + 1, 145, 15);
    header.state = QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_Header, &header, &painter, this);
    painter.setPen(QPen(GUIMakeColor(5), 1));
    painter.drawLine(QPointF(144.5, listTop_), QPointF(144.5, height() - bottomBorder));
  }
  if (bottomBorder > 0 && !barTexts_.empty()) {
    QFont font = this->font();
    font.setBold(true);
    font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (const BarText& t : barTexts_) {
      // A light shadow one point below the text itself.
      const int x = width() + t.offset;
      const QString text = QtText(t.text);
      painter.setPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f));
      painter.drawText(QPointF(x, height() - 4 - metrics.descent()), text);
      painter.setPen(GUIMakeColor(2));
      painter.drawText(QPointF(x, height() - 5 - metrics.descent()), text);
    }
  }
}

// ---- TarnoDrawer ----

TarnoDrawer::TarnoDrawer(QWidget* parent, int width, bool left)
    : TarnoView(parent, 0), content_(new TarnoView(this, 0)), width_(width), left_(left) {
  setAutoFillBackground(true);
  content_->setObjectName(QStringLiteral("drawercontent"));
  content_->setMask(18);
  hide();
}

// ---- TarnoTabView ----

namespace {

// A tab bar that remembers the sizes of its tabs. The toolkit's bar lays
// out all its tabs again at each insertion, asking every tab's size: a
// window of many tiles then measured its labels over and over. A tab's
// size depends on its text, on whether it is selected and on where it
// stands (first, last, between); the sizes are measured again after a
// font or style change.
class TarnoSegmentedCell : public QTabBar {
 public:
  explicit TarnoSegmentedCell(QWidget* parent) : QTabBar(parent) {}

 protected:
  QSize tabSizeHint(int index) const override { return cached(index, false); }
  QSize minimumTabSizeHint(int index) const override { return cached(index, true); }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) sizes_.clear();
    QTabBar::changeEvent(event);
  }
  void tabLayoutChange() override {
    // The size a shape or elision gives is its own: measured afresh.
    if (shape() != shape_ || elideMode() != elide_) {
      shape_ = shape();
      elide_ = elideMode();
      sizes_.clear();
    }
    QTabBar::tabLayoutChange();
  }

 private:
  QSize cached(int index, bool minimum) const {
    if (index < 0 || index >= count() || shape() != shape_ || elideMode() != elide_ || tabButton(index, LeftSide) ||
        tabButton(index, RightSide) || !tabIcon(index).isNull())
      return minimum ? QTabBar::minimumTabSizeHint(index) : QTabBar::tabSizeHint(index);
    const int place = (index == 0 ? 1 : 0) | (index == count() - 1 ? 2 : 0) | (index == currentIndex() ? 4 : 0) |
                      (minimum ? 8 : 0);
    const auto key = std::make_pair(tabText(index), place);
    auto it = sizes_.find(key);
    if (it == sizes_.end())
      it = sizes_.emplace(key, minimum ? QTabBar::minimumTabSizeHint(index) : QTabBar::tabSizeHint(index)).first;
    return it->second;
  }
  mutable std::map<std::pair<QString, int>, QSize> sizes_;
  QTabBar::Shape shape_ = QTabBar::RoundedNorth;
  Qt::TextElideMode elide_ = Qt::ElideNone;
};

}  // namespace

TarnoTabView::TarnoTabView(QWidget* parent, int type) : TarnoView(parent, 0), type_(type), bar_(new TarnoSegmentedCell(this)) {
  bar_->setObjectName(type == 0 ? QStringLiteral("tiles") : QStringLiteral("comments"));
  bar_->setDrawBase(false);
  bar_->show();
  QObject::connect(bar_, &QTabBar::currentChanged, bar_, [this](int index) {
    if (!selecting_) selectIndex(index);
  });
}

OSRectF TarnoTabView::contentRect() const {
  OSRectF r;
  r.width = frame().width;
  r.height = std::max(0.0, frame().height - kTabBarHeight);
  return r;
}

TarnoTile* TarnoTabView::addPage(int wn, int tn, const std::string& label, int index) {
  auto* item = new TarnoTabViewItem{"tab", label, tn, new TarnoTile(this, wn, tn)};
  item->tile->setMask(18);
  item->tile->setFrame(contentRect());
  addItem(item, index);
  return item->tile;
}

void TarnoTabView::addItem(TarnoTabViewItem* item, int index) {
  TarnoTile* tile = item->tile;
  if (tile->parentWidget() != this) {
    tile->setParent(this);
    tile->setFrame(contentRect());
  }
  if (index < 0 || index > count()) index = count();
  tiles_.insert(tiles_.begin() + index, tile);
  items_.insert(items_.begin() + index, std::unique_ptr<TarnoTabViewItem>(item));
  selecting_ = true;
  bar_->insertTab(index, QtText(item->label));
  selecting_ = false;
  selectIndex(bar_->currentIndex(), true);
}

const TarnoTabViewItem* TarnoTabView::item(int index) const {
  return index >= 0 && index < count() ? items_[size_t(index)].get() : nullptr;
}

TarnoTile* TarnoTabView::tile(int index) const {
  return index >= 0 && index < count() ? tiles_[size_t(index)] : nullptr;
}

int TarnoTabView::selectedIndex() const { return bar_->currentIndex(); }

void TarnoTabView::selectIndex(int index, bool quiet) {
  if (index < 0 || index >= count()) return;
  selecting_ = true;
  bar_->setCurrentIndex(index);
  selecting_ = false;
  for (int i = 0; i < count(); i++) tiles_[size_t(i)]->setVisible(i == index);
  if (quiet || type_ != 0) return;
  // The user chose the page: the core's window moves to its tile.
  const int wn = tiles_[size_t(index)]->Wn;
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int tn = tiles_[size_t(index)]->Tn;
  const bool opening = !NativeWindowOf(wn) || NativeWindowOf(wn)->opening;
  if (!opening) RecordMacroHTab(wn, tn);
  if (d->tile == tn) return;
  d->tile = int16_t(tn);
  InvalWin(wn);
  // The page's default field takes the focus, unless the window is being
  // opened or resized, or the interface or the tables are reloaded.
  if (!opening && !gResizingWin && !Wst().reloadingUI && !gReloadingTables) GotoDefaultTileField(wn, tn);
}

// ---- TarnoVTabSegmentedControl ----

TarnoVTab* TarnoVTabSegmentedCell::getVTab(int i) {
  if (i < 0) i = 0;
  if (size_t(i) >= segments.size()) segments.resize(size_t(i) + 1);
  return &segments[size_t(i)];
}

TarnoVTabSegmentedCell::Pieces TarnoVTabSegmentedCell::piecesFor(int a, int selected, int count, bool dark) {
  const int d = dark ? 100 : 0;
  const bool last = a == count - 1;
  if (a == selected) return Pieces{(a == 0 ? 5048 : 5044) + d, 5052 + d, (last ? 5038 : 5042) + d};
  return Pieces{a == 0 ? 5050 + d : 0, 5054 + d, (last ? 5040 : 5046) + d};
}

void TarnoVTabSegmentedCell::drawSegment(QPainter& painter, int a, const QRectF& frame, QWidget* view) {
  const int count = control_->segmentCount(), selected = control_->selectedSegment();
  const Pieces pieces = piecesFor(a, selected, count, OSDarkModeOn());
  const int wn = WFind(view ? view->window() : nullptr);
  const bool mirrored = wn > 0 && WindowIsMirrored(short(wn));
  auto image = [mirrored](int n) {
    const QImage* i = QtImageOf(GetNSImage(int16_t(n), false));
    if (!i) return QImage();
    return mirrored ? i->mirrored(true, false) : *i;
  };
  // Pieces run downwards from the top of the frame; a selected segment
  // below the first reaches one point higher.
  QRectF f = frame;
  if (a == selected && a > 0) f.adjust(0, -1, 0, 0);
  double cursor = std::trunc(f.y());
  auto put = [&](const QImage& i) {
    painter.drawImage(QPointF(f.x(), cursor), i);
    cursor += i.height();
  };
  if (pieces.top) put(image(pieces.top));
  const QImage bottom = image(pieces.bottom);
  const bool hangs = a != selected && a != count - 1;
  // The bottom piece ends at the frame's bottom, or, for an unselected
  // segment above others, hangs below it into the next one.
  const double end = std::trunc(frame.y() + frame.height());
  const double limit = hangs ? end : end - bottom.height();
  const QImage filler = image(pieces.filler);
  do {
    put(filler);
  } while (filler.height() > 0 && cursor < limit);
  cursor = limit;
  put(bottom);
  // The label.
  painter.save();
  const QRectF text(frame.x() + 5, f.y(), frame.width() - 5, f.height() - 3);
  if (a == selected) {
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.4f));
    painter.drawText(text.translated(1, 1.1), Qt::AlignVCenter | Qt::AlignLeft, QtText(getVTab(a)->label));
    painter.setPen(QColor::fromRgbF(0.95f, 0.95f, 0.95f));
  } else {
    painter.setPen(Qt::black);
  }
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QtText(getVTab(a)->label));
  painter.restore();
}

TarnoVTabSegmentedControl::TarnoVTabSegmentedControl(QWidget* parent)
    : TarnoView(parent, -5), cell_(new TarnoVTabSegmentedCell(this)) {
  setObjectName(QStringLiteral("vtabs"));
}

TarnoVTabSegmentedControl::~TarnoVTabSegmentedControl() { delete cell_; }

bool TarnoVTabSegmentedControl::setSegmentCount(int count) {
  if (count < 0 || count > kMaxSegments) return false;
  // The top edge stays: in the unflipped parent the origin moves down by
  // the growth.
  OSRectF f = frame();
  const double height = 20.0 * count;
  f.y -= height - f.height;
  f.height = height;
  count_ = count;
  cell_->segments.resize(size_t(count));
  setFrame(f);
  update();
  return true;
}

void TarnoVTabSegmentedControl::setSegment(int index, int tag, const std::string& label) {
  if (index < 0 || index >= segmentCount()) return;
  cell_->setTag(tag, index);
  cell_->setLabel(label, index);
  update();
}

int TarnoVTabSegmentedControl::tagForSegment(int index) const {
  return index >= 0 && index < segmentCount() ? int(cell_->getVTab(index)->tag) : -1;
}

std::string TarnoVTabSegmentedControl::labelForSegment(int index) const {
  return index >= 0 && index < segmentCount() ? cell_->getVTab(index)->label : std::string();
}

int TarnoVTabSegmentedControl::segmentAt(const QPoint& point) const {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0) return -1;
  const int segment = point.y() / 20;
  return segment < segmentCount() ? segment : -1;
}

void TarnoVTabSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < segmentCount(); i++) cell_->drawSegment(painter, i, rectForSegment(i), this);
}

void TarnoVTabSegmentedControl::mousePressEvent(QMouseEvent* event) {
  const int segment = segmentAt(event->position().toPoint());
  if (segment < 0) return;
  setSelectedSegment(segment);
  // The segment's flip goes to the core, which shows its columns.
  const int wn = this->wn();
  if (WindowOpen(wn)) ReFlip(wn, segment + 1, true);
}

// ---- Decorations and the bottom bar ----

void DrawStringInBottomBar(int wn, const std::string& text, int offset) {
  if (TarnoWindow* w = NativeWindowOf(wn)) w->contentView()->drawInBottomBar(text, offset);
}

void paint_all(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowOpen(wn)) return;
  static const char* const kSelectionLists[] = {"IN2SClass", "Acc2SClass", "ForSaleIN2SClass", "Obj2SClass",
                                                "ActType2SClass"};
  for (const char* name : kSelectionLists)
    if (of_class(wn, name)) {
      const WcdType* wcd = wcd_of(wn);
      w->contentView()->setListDecoration(true, wcd ? wcd->toolbarHeight : 0);
    }
  if (of_class(wn, "ToDoWClass") && gOSBottomBarSources.taskManagerItems) {
    unsigned char p[256];
    USetStr(p, 6690);
    const std::string text(reinterpret_cast<const char*>(p + 1), p[0]);
    DrawStringInBottomBar(wn, text + ": " + std::to_string(gOSBottomBarSources.taskManagerItems(wn)), -180);
  }
  if (of_class(wn, "ArchiveWClass") && gOSBottomBarSources.archiveSubscript)
    DrawStringInBottomBar(wn, gOSBottomBarSources.archiveSubscript(wn), -100);
}

void menu_shown(int wn, bool shown) {
  if (!shown) HideWnMenu(wn);
}

// The archive list's row layout from the native list (the item view the
// window's content holds under the name "TarnoArchiveList"): the origin of
// row 0's first cell in the content's coordinates (it moves as the list
// scrolls), the width of a row across its columns and the row height.
bool archive_list_geometry(int wn, OsArchListGeometry* out) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return false;
  auto* list = w->contentView()->findChild<QAbstractItemView*>(QStringLiteral("TarnoArchiveList"));
  const QAbstractItemModel* model = list ? list->model() : nullptr;
  if (!model || model->rowCount() <= 0 || model->columnCount() <= 0) return false;
  const QRect first = list->visualRect(model->index(0, 0));
  const QRect last = list->visualRect(model->index(0, model->columnCount() - 1));
  if (first.height() <= 0) return false;
  const QPoint at = list->viewport()->mapTo(w->contentView(), first.topLeft());
  out->x = at.x();
  out->y = at.y();
  out->width = std::max(first.right(), last.right()) - first.left() + 1;
  out->height = first.height();
  return true;
}

std::string archive_subscript(int wn) {
  std::string text;
  GetArchiveWClassSubscript(CountArchiveRows(wn), text);
  return text;
}

int task_manager_items(int wn) { return TaskManagerItems(short(wn)); }

namespace {

// The web view of the window's HTML bottom bar (tag -6): made once per
// window, 80 high along the bottom of the content, following its width;
// it goes with the window. The HTML is loaded a moment later, once the
// window has its new height. A later call with other HTML shows that.
void show_bottom_html(int wn, TarnoWindowContentView* content) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->bottomMessage) return;
  hstring html;
  M4AreaToHStr(d->bottomArea, html);
  const QByteArray text(html.data() ? html.data() : "", html.length() > 0 ? html.length() : 0);
  TarnoView* bar = nullptr;
  for (QObject* child : content->children())
    if (auto* v = dynamic_cast<TarnoView*>(child); v && v->tag() == kBottomHtmlTag) bar = v;
  TarnoWebView* web = bar ? dynamic_cast<TarnoWebView*>(bar->inner()) : nullptr;
  if (!bar) {
    bar = new TarnoView(content, kBottomHtmlTag);
    bar->setMask(kRzWidth);
    bar->setFrame(OSRectF{0, 0, content->frame().width, 80});
    web = new TarnoWebView(wn, kBottomHtmlTag);
    bar->setInner(web);
    bar->show();
  } else if (!web || web->property("bottomHtml").toByteArray() == text) {
    return;
  }
  web->setProperty("bottomHtml", text);
  QTimer::singleShot(0, web, [web, text] { web->loadHTMLString(text.toStdString()); });
}

}  // namespace

void update_bottom_border(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  TarnoTabView* pane = w->mainTabView();
  KeepPort keep;
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(0);
  TarnoWindowContentView* content = w->contentView();
  const int old = content->bottomBorder;
  const int now = WindowIsPopoverWindow(wn) ? 0 : bottom_bar(wn);
  content->bottomBorder = now;
  // The frame keeps its top left and width; the height follows the bar.
  const int grow = now - old;
  const QSize min = w->minimumSize(), max = w->maximumSize();
  const int height = w->height() + grow;
  if (min == max) {
    w->setFixedSize(w->width(), height);
  } else {
    w->setMinimumHeight(std::max(0, min.height() + grow));
    if (max.height() < QWIDGETSIZE_MAX) w->setMaximumHeight(max.height() + grow);
    w->resize(w->width(), height);
  }
  w->layoutContent();
  if (pane) pane->setFrame(WindowTabPaneRect(wn));
  show_bottom_html(wn, content);
  content->update();
}
