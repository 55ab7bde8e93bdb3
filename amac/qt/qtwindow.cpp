// The native windows on Qt: opening and closing, the views of the
// controls, tiles and tab views, geometry, the event gate and the modal
// loop of a window.
#include "amac/qt/qtwindow.h"

#include "amac/qt/qtdraw.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QTimer>
#include <QComboBox>
#include <QCursor>
#include <QCloseEvent>
#include <QDrag>
#include <QEvent>
#include <QDragEnterEvent>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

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


namespace {

// Main thread only.
std::map<int, TarnoWindow*> g_windows;
unsigned g_toolbarCounter = 0;
std::set<std::string> g_stubsAlerted;

constexpr int kTabBarHeight = 22;
// The tag of the view showing a window's HTML bottom bar.
constexpr int kBottomHtmlTag = -6;

const char* class_of(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->wclass : "";
}

bool of_class(int wn, const char* name) { return strcasecmp(class_of(wn), name) == 0; }

// The bottom bar's height (0 without one).
int bottom_bar(int wn) {
  int height = 0;
  return WindowHasBottomBorder(wn, &height) ? height : 0;
}

const WcdType* wcd_of(int wn) { return WindowOpen(wn) ? WindowWcdp(wn, 1) : nullptr; }

// A kept and restored thread window number (and tile).
struct KeepPort {
  int16_t wn = GetThreadgWn(), tn = GetThreadgTn();
  ~KeepPort() {
    SetThreadgWn(wn);
    SetThreadgTn(tn);
  }
};

void stub_message(const std::string& text) {
  hstring line;
  line.copyc(text.c_str());
  LogText(line, kVerbSilent, nullptr);
  if (g_stubsAlerted.insert(text).second && gShellStubAlert) gShellStubAlert(text);
}

// ---- Views of a window ----

}  // namespace

TarnoTabView* ViewTabPane(QWidget* root, int type) {
  if (!root) return nullptr;
  if (auto* t = dynamic_cast<TarnoTabView*>(root); t && t->type() == type) return t;
  for (QObject* child : root->children())
    if (auto* w = qobject_cast<QWidget*>(child))
      if (TarnoTabView* t = ViewTabPane(w, type)) return t;
  return nullptr;
}

namespace {

OSRectF view_frame_in_tile(int wn, const M4Rect& rect, bool flipped) {
  OSRectF f;
  M4WindowRectToNSRect(wn, rect, &f, flipped);
  return f;
}

// The rectangle of the tile a mirrored frame turns within.
M4Rect mirror_tile_rect(int wn) {
  M4Rect r{};
  const int tile = GetThreadgTn();
  if (tile == 0 && WdCnt(short(wn), kR4Tiles) > 0) DefinitionTile0Rect(wn, &r);
  else DoGetTileRect(wn, tile, &r, false);
  return r;
}

void mirror_x(int wn, OSRectF* f) {
  if (!WindowIsMirrored(short(wn))) return;
  const M4Rect t = mirror_tile_rect(wn);
  f->x = t.right - (f->x + f->width - 1);
}

}  // namespace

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

namespace {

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

}  // namespace

// ---- TarnoView ----

TarnoView::TarnoView(QWidget* parent, int tag, bool flipped) : QWidget(parent), tag_(tag), flipped_(flipped) {}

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

// ---- TarnoWindow ----

TarnoWindow::TarnoWindow(int wn) : QWidget(nullptr), Wn(wn), content_(new TarnoWindowContentView(this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
  content_->setObjectName(QStringLiteral("content"));
  content_->setAutoFillBackground(true);
}

TarnoWindow::~TarnoWindow() {
  auto it = g_windows.find(Wn);
  if (it != g_windows.end() && it->second == this) g_windows.erase(it);
}

TarnoView* TarnoWindow::getMainContentView() const {
  if (!_commentTabViewArray.empty() && _commentTabViewArray.front()) return _commentTabViewArray.front();
  return content_;
}

TarnoTabView* TarnoWindow::mainTabView() const {
  TarnoView* root = getMainContentView();
  // The kept pane holds while it is still under the main content view (a
  // comment page may have become the main view since).
  if (mainPane_ && root && root->isAncestorOf(mainPane_)) return mainPane_;
  mainPane_ = ViewTabPane(root, 0);
  return mainPane_;
}

QToolBar* TarnoWindow::ownToolBar() {
  if (!WindowToolBar) {
    WindowToolBar = new QToolBar(this);
    WindowToolBar->setObjectName(QStringLiteral("toolbar_%1").arg(g_toolbarCounter++));
    WindowToolBar->setMovable(false);
    WindowToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    WindowToolBar->show();
  }
  return WindowToolBar;
}

void TarnoWindow::setContentSize(int width, int height) { resize(width + drawerInset(), height + topInset()); }

int TarnoWindow::toolbarHeight() const { return WindowToolBar ? std::max(WindowToolBar->sizeHint().height(), 24) : 0; }

int TarnoWindow::menuBarHeight() const { return menuBar_ ? menuBar_->height() : 0; }

int TarnoWindow::drawerInset() const { return drawer_ && drawer_->isOpen() ? drawer_->drawerWidth() : 0; }

void TarnoWindow::showMenuBar() {
  if (menuBar_) return;
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("menubar"));
  menuBar_->setNativeMenuBar(false);
  mirrorMenuBar();
  // A fixed height, so that the content does not move as menus come and
  // go.
  menuBar_->setFixedHeight(std::max(menuBar_->sizeHint().height(), menuBar_->fontMetrics().height() + 8));
  menuBar_->show();
}

void TarnoWindow::mirrorMenuBar() {
  if (!menuBar_) return;
  menuBar_->clear();
  for (QMenu* menu : QtShellBarMenus()) menuBar_->addMenu(menu);
}

void TarnoWindow::layoutContent() {
  const int mb = menuBarHeight(), tb = toolbarHeight(), top = mb + tb, side = drawerInset();
  const bool left = drawer_ && drawer_->onLeft();
  const int contentX = left ? side : 0, contentWidth = std::max(0, width() - side);
  if (menuBar_) menuBar_->setGeometry(0, 0, width(), mb);
  if (WindowToolBar) WindowToolBar->setGeometry(0, mb, width(), tb);
  const double h = std::max(0, height() - top);
  content_->setFrame(OSRectF{double(contentX), 0, double(contentWidth), h});
  OSWindowFrameChanged(Wn);
  if (drawer_) {
    drawer_->setVisible(drawer_->isOpen());
    drawer_->setFrame(OSRectF{double(left ? 0 : contentWidth), 0, double(drawer_->drawerWidth()), h});
  }
}

TarnoDrawer* TarnoWindow::getDrawer() {
  if (of_class(Wn, "MasterWClass")) return nullptr;
  const bool mirrored = WindowIsMirrored(short(Wn));
  if (!drawer_) {
    const WcdType* wcd = wcd_of(Wn);
    drawer_ = new TarnoDrawer(this, wcd ? std::max<int>(0, wcd->drawerSize) : 0, mirrored);
    drawer_->setObjectName(QStringLiteral("drawer"));
    layoutContent();
  }
  // The drawer button stands at the toolbar's edge.
  if (WindowToolBar) {
    const QList<QAction*> items = WindowToolBar->actions();
    QAction* edge = items.isEmpty() ? nullptr : mirrored ? items.front() : items.back();
    if (!edge || edge->objectName() != QStringLiteral("tb_drawer")) {
      QToolButton* toggle = OSCreateToggleDrawer(Wn);
      QAction* button = mirrored && !items.isEmpty() ? WindowToolBar->insertWidget(items.front(), toggle)
                                                     : WindowToolBar->addWidget(toggle);
      button->setObjectName(QStringLiteral("tb_drawer"));
      button->setData(-2);
      button->setText(mirrored ? QStringLiteral("<") : QStringLiteral(">"));
      QObject::connect(button, &QAction::triggered, this, [this] { ToggleDrawer(); });
    }
  }
  return drawer_;
}

QToolButton* OSCreateToggleDrawer(int wn) {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("drawer_toggle"));
  button->setFixedSize(40, 20);
  button->setProperty("tag", -2);
  // The triangle points to where the drawer opens.
  button->setArrowType(WindowIsMirrored(short(wn)) ? Qt::LeftArrow : Qt::RightArrow);
  QObject::connect(button, &QToolButton::clicked, button, [wn] {
    if (TarnoWindow* w = NativeWindowOf(wn)) w->ToggleDrawer();
  });
  return button;
}

void TarnoWindow::ToggleDrawer() {
  TarnoDrawer* d = getDrawer();
  if (!d) return;
  // The content keeps its size and place on screen: the window grows or
  // shrinks by the drawer beside it.
  const int width = content_->width(), height = content_->height();
  const QPoint at = pos();
  const int side = d->drawerWidth();
  d->setOpen(!d->isOpen());
  if (d->onLeft()) move(d->isOpen() ? at.x() - side : at.x() + side, at.y());
  const QSize min = minimumSize(), max = maximumSize();
  if (min == max) setFixedSize(width + drawerInset(), height + topInset());
  else {
    setMinimumWidth(std::max(0, min.width() + (d->isOpen() ? side : -side)));
    if (max.width() < QWIDGETSIZE_MAX) setMaximumWidth(max.width() + (d->isOpen() ? side : -side));
    resize(width + drawerInset(), height + topInset());
  }
  layoutContent();
}

bool gResizingWin = false;

void TarnoWindow::resizeEvent(QResizeEvent* event) {
  // The first resize by the user after a main-thread wait for a flag is
  // refused: that wait ran the event loop in the middle of a core
  // operation.
  if (event->spontaneous() && !opening && !Closing && WindowOpen(Wn) && OSWaitedForAnswer() &&
      event->oldSize().isValid() && event->oldSize() != event->size()) {
    OSClearWaitedForAnswer();
    resize(event->oldSize());
    return;
  }
  layoutContent();
  if (opening || Closing || !WindowOpen(Wn)) return;
  KeepPort keep;
  SetThreadgWn(Wn);
  const bool wasResizing = gResizingWin;
  gResizingWin = true;
  AdjustControls(Wn);
  if (gOSWindowHandlers.resized) gOSWindowHandlers.resized(Wn);
  if (!WindowOpen(Wn)) {
    gResizingWin = wasResizing;
    return;
  }
  AdjustVTabGroup(Wn);
  InvalWin(Wn);
  SetUpdate(short(Wn), 0);
  gResizingWin = wasResizing;
}

void TarnoWindow::installGate() {
  if (gateInstalled_) return;
  winId();
  if (QWindow* handle = windowHandle()) {
    handle->installEventFilter(this);
    gateInstalled_ = true;
  }
}

void TarnoWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (Closing) return;
  // A question's close box answers 2 and ends its modal loop; the core
  // closes the question itself.
  WinGlobals& g = Wst();
  if (g.modalLoop && g.modalWn == Wn) {
    if (of_class(Wn, "YesNoCancelWClass") || of_class(Wn, "YesNoWClass")) QuitModal();
    return;
  }
  if (of_class(Wn, "UploadWaitClass")) return;
  Closing = true;
  OSWindowFrameChanged(Wn);
  const int wn = Wn;
  bool closed;
  if (gOSWindowHandlers.closeCommand) {
    closed = gOSWindowHandlers.closeCommand(wn);
  } else {
    WClose(short(wn), 1);
    closed = true;
  }
  if (!closed && WindowOpen(wn) && g_windows.count(wn)) Closing = false;
}

// The window became the key window: the core's front and key window
// follow, and its child windows come forward.
void TarnoWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || Closing || opening || !WindowOpen(Wn)) return;
  WinGlobals& g = Wst();
  if (g.frontWn != Wn) activateWn(short(Wn));
  g.keyWn = int16_t(Wn);
  if (of_class(Wn, "KestavoWClass")) SetUpdate(short(Wn));
  ActivateChildren(short(Wn));
}

int32_t TarnoWindow::pointOf(const QPointF& pos) const {
  return M4Point(int(std::trunc(pos.y() - topInset())), int(std::trunc(pos.x() - content_->x())));
}

QString charactersIgnoringModifiers(const QKeyEvent* event) {
  const int key = event->key();
  if (key >= 0x20 && key < 0x01000000) {
    const QString text = QString(QChar(char16_t(key)));
    return event->modifiers() & Qt::ShiftModifier ? text : text.toLower();
  }
  QString text = event->text();
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QString();
  return text;
}

bool TarnoWindow::reconnectLock(QEvent* event) const {
  if (!OSReconnectingWindowOpen()) return false;
  // Only the yes/no question takes keys and clicks while the client
  // reconnects; Command-Q (Ctrl-Q here) still quits.
  if (WindowOpen(Wn) && of_class(Wn, "YesNoWClass")) return false;
  if (event->type() != QEvent::KeyPress) return true;
  auto* k = static_cast<QKeyEvent*>(event);
  if (!(k->modifiers() & Qt::ControlModifier)) return true;
  return charactersIgnoringModifiers(k) != QStringLiteral("q");
}

bool TarnoWindow::treatEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* m = static_cast<QMouseEvent*>(event);
      // The menu bar, the toolbar and the drawer take their own clicks.
      if (!content_->geometry().contains(m->position().toPoint())) return false;
      if (m->button() != Qt::LeftButton) return false;
      if (reconnectLock(event)) return true;
      return treatMouseDown(m);
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      if (reconnectLock(event)) return true;
      return treatMouseUp(m);
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(event);
      return (m->buttons() & Qt::LeftButton) && treatDrag(m);
    }
    case QEvent::KeyPress:
      if (reconnectLock(event)) return true;
      return treatKey(static_cast<QKeyEvent*>(event));
    case QEvent::Wheel:
      return treatWheel(static_cast<QWheelEvent*>(event));
    default:
      return false;
  }
}

bool TarnoWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != windowHandle() || Closing || !WindowOpen(Wn)) return false;
  const QEvent::Type type = event->type();
  {
    KeepPort keep;
    SetThreadgWn(Wn);
    if (treatEvent(event)) return true;
  }
  const bool leftDown = (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
                        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  if (!leftDown && type != QEvent::MouseButtonRelease && type != QEvent::KeyPress) return false;
  // The views get the event now, with CurEvent naming it while they
  // handle it; the event has passed this gate and is not offered again.
  QPointer<TarnoWindow> self(this);
  QWidget* before = QApplication::focusWidget();
  setCurEvent(event);
  static_cast<QObject*>(watched)->event(event);
  if (!self) return true;
  if (CurEvent == event) setCurEvent(nullptr);
  // A click that put the focus into the HTML editor makes its field the
  // core's current field (field numbers count from 1).
  QWidget* after = QApplication::focusWidget();
  if (leftDown && after != before && WindowOpen(Wn))
    if (auto* editor = GetSuperOfType<TarnoHTMLEditor>(after); editor && editor->window() == this)
      EFGoto(short(Wn), short(editor->tag() + 1), 0);
  return true;
}

bool TarnoWindow::treatKey(QKeyEvent* event) {
  static const char* const kWebPages[] = {"WebPageClass",           "WebClientPageClass", "ChngePasswordWebClass",
                                          "BankAccountReconWClass", "YodleeFastLinkWClass", "ChatBotWClass"};
  bool toCore = true;
  for (const char* name : kWebPages)
    if (of_class(Wn, name)) toCore = false;
  // A button that has the keyboard focus takes Space itself and presses
  // (its click is the button's action): the core never gives it a
  // selection of its own, and would type the space into the first field.
  if (event->key() == Qt::Key_Space && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)))
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && button->window() == this)
      return false;
  std::vector<uint32_t> keys;
  uint64_t flags = 0;
  if (toCore) {
    if (!ShellKeyCodes(event->key(), event->text(), event->modifiers(), &keys, &flags)) return false;
    // Plain typing belongs to the HTML editor that has the focus; modified
    // keys and Esc go to the core.
    if (GetSuperOfType<TarnoHTMLEditor>(QApplication::focusWidget()) &&
        !(flags & (kShellShift | kShellControl | kShellOption | kShellCommand)) && M4NavChar(keys[0]) != 6)
      toCore = false;
  }
  if (toCore && ShellTreatWindowKeys(Wn, keys.data(), int(keys.size()), flags)) return true;
  // Typing the core leaves goes to the focused view; the macro recorder
  // keeps a copy of it with the editor's selection it replaces.
  if (WindowFn(Wn) >= 0) {
    OsSelection sel;
    M4EFGetSel(Wn, &sel);
    RecordMacroTextInput(Wn, WindowFn(Wn) - 1, event->text().toUtf8().toStdString(), sel.start, sel.end);
  }
  return false;
}

bool TarnoWindow::treatMouseDown(QMouseEvent* event) {
  if (GetThreadSendLevel() != 0) return false;
  const int32_t point = pointOf(event->position());
  const int shift = event->modifiers() & Qt::ShiftModifier ? 1 : 0;
  const int dbl = event->type() == QEvent::MouseButtonDblClick ? 1 : 0;
  const bool hit = gOSWindowHandlers.hitControl && gOSWindowHandlers.hitControl(Wn, point, shift, dbl);
  if (!hit && WindowOpen(Wn) && gOSWindowHandlers.mouse) gOSWindowHandlers.mouse(Wn, point, shift, dbl);
  // The click that activates the application always reaches the views.
  return hit && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool TarnoWindow::treatMouseUp(QMouseEvent* event) {
  if (!gOSWindowHandlers.trackingKind || gOSWindowHandlers.trackingKind() == 0) return false;
  if (gOSWindowHandlers.endTrack) gOSWindowHandlers.endTrack(Wn, pointOf(event->position()), 0);
  return true;
}

bool TarnoWindow::treatDrag(QMouseEvent*) {
  if (of_class(Wn, "PipelineWClass") || !gOSWindowHandlers.trackingKind) return false;
  const int kind = gOSWindowHandlers.trackingKind();
  static const std::set<int> plain{7, 8, 9, 10, 20, 22, 42, 43, 44};
  static const std::set<int> icon{4, 6, 13, 21, 24, 28};
  const bool withIcon = icon.count(kind) > 0;
  if (!plain.count(kind) && !(withIcon && GetThreadSendLevel() == 0)) return false;
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setText(QStringLiteral(" "));
  drag->setMimeData(data);
  QPixmap image(withIcon ? 16 : 1, withIcon ? 16 : 1);
  image.fill(withIcon ? Qt::gray : Qt::transparent);
  drag->setPixmap(image);
  drag->exec(Qt::CopyAction);
  return false;
}

void TarnoWindow::startCoreDrag() { treatDrag(nullptr); }

bool TarnoWindow::treatWheel(QWheelEvent* event) {
  if (of_class(Wn, "ToDoWClass")) return false;
  const WindDesc* d = WindowDesc(Wn);
  if (of_class(Wn, "KestavoWClass") && d->seltype != 8) return false;
  const int s = FirstScrollbar(Wn), n = WdCntControls(short(Wn));
  const bool coreDrawn = of_class(Wn, "RepWClass") || of_class(Wn, "DocPreWClass") ||
                         of_class(Wn, "RepGenDClass") || of_class(Wn, "DocWClass");
  if (s == 0) {
    const Cdesc* first = n > 0 ? GetCdescp(short(Wn), 0) : nullptr;
    if (!((of_class(Wn, "DocPreWClass") || of_class(Wn, "DocWClass")) && first && first->kind == 16)) return false;
  } else if (s >= n) {
    return false;
  }
  int cn = -1;
  for (int c = s; c < n; c++) {
    const Cdesc* cd = GetCdescp(short(Wn), short(c));
    if (cd && cd->kind == 16 && (cd->tile == 0 || cd->tile == d->tile)) {
      cn = c;
      break;
    }
  }
  if (cn < 0) return false;
  acdesc* a = WindowAcd(Wn, cn);
  if (!a) return false;
  const double deltaY = event->angleDelta().y() / 120.0;
  if (coreDrawn) {
    const int top = a->last - a->page < 0 ? 0 : a->last - a->page;
    int value = int(std::trunc(a->value - 4 * deltaY));
    value = value < 0 ? 0 : value > top ? top : value;
    a->value = value;
    SetUpdate(short(Wn));
    return true;
  }
  if (gOSWindowHandlers.scroll) gOSWindowHandlers.scroll(Wn, cn);
  return gOSWindowHandlers.scroll != nullptr;
}

namespace {

std::vector<std::string> dropped_files(const QMimeData* data) {
  std::vector<std::string> files;
  if (data && data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  return files;
}

}  // namespace

int32_t TarnoWindow::draggingLocation(const QDropEvent* event) const { return pointOf(event->position()); }

void TarnoWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!WindowOpen(Wn)) return;
  if (!of_class(Wn, "PipelineWClass") && gOSWindowHandlers.trackControl)
    gOSWindowHandlers.trackControl(Wn, draggingLocation(event));
  event->acceptProposedAction();
}

void TarnoWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!WindowOpen(Wn)) return;
  if (!of_class(Wn, "PipelineWClass")) {
    if (gOSWindowHandlers.trackControl) gOSWindowHandlers.trackControl(Wn, draggingLocation(event));
    SetUpdate(short(Wn));
  }
  event->acceptProposedAction();
}

void TarnoWindow::dragLeaveEvent(QDragLeaveEvent*) {}

void TarnoWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  if (!WindowOpen(Wn) || of_class(Wn, "PipelineWClass")) return;
  KeepPort keep;
  SetThreadgWn(Wn);
  const int32_t point = draggingLocation(event);
  const int shift = event->modifiers() & Qt::ShiftModifier ? 1 : 0;
  if (gOSWindowHandlers.trackControl) gOSWindowHandlers.trackControl(Wn, point);
  if (gOSWindowHandlers.endTrack) gOSWindowHandlers.endTrack(Wn, point, shift);
  // A drop while a request of this thread is out does nothing more.
  if (GetThreadSendLevel() != 0 || !WindowOpen(Wn)) return;
  const QMimeData* data = event->mimeData();
  const std::vector<std::string> files = dropped_files(data);
  const std::string text = data && data->hasText() ? data->text().toStdString() : std::string();
  if (gOSWindowHandlers.drop) gOSWindowHandlers.drop(Wn, point, files, text);
}

// ---- Moving controls ----

void MoveM4Control(int wn, int cn, const M4Rect& rect) {
  acdesc* a = WindowAcd(wn, cn);
  auto* view = a ? dynamic_cast<TarnoView*>(static_cast<QWidget*>(a->native)) : nullptr;
  TarnoWindow* w = NativeWindowOf(wn);
  if (!view || !w) return;
  OSRectF f;
  M4WindowRectToNSRect(wn, rect, &f, w->contentView()->isFlipped());
  view->setFrame(f);
}

void AdjustControls(int wn) {
  if (!WindowOpen(wn)) return;
  if (!of_class(wn, "RepGenDClass")) {
    const int count = WdCntControls(short(wn));
    for (int cn = 0; cn < count; cn++) {
      const Cdesc* cd = GetCdescp(short(wn), short(cn));
      acdesc* a = WindowAcd(wn, cn);
      if (!cd || !a || !a->native || (cd->kind != 107 && cd->kind != 16)) continue;
      M4Rect r = cd->rect;
      if (WindowIsMirrored(short(wn))) r.right = int16_t(r.right - 1);
      MoveM4Control(wn, cn, r);
    }
  }
  UpdateRecordData(wn, true);
}

void AdjustVTabGroup(int) {}

void OSQuitModal() { QuitModal(); }

TarnoWindow* RetainOSWindow(int wn) { return NativeWindowOf(wn); }

void OSUpdateWindowState(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  const WindDesc* d = WindowDesc(wn);
  if (!w || !d) return;
  const int state = WindowState(wn);
  std::string cls = d->wclass;
  for (char& c : cls) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return cls.size() >= n && cls.compare(cls.size() - n, n, tail) == 0;
  };
  const bool edited = (state == 1 || state == 2) && !ends("rclass") && !ends("oclass") && !ends("wclass") &&
                      cls != "loginclass" && cls != "login2class" && cls != "login3class";
  w->setWindowModified(edited);
}

// ---- Window look-ups ----

TarnoWindow* NativeWindowOf(int wn) {
  for (int guard = 0; guard < 100; guard++) {
    if (wn < 1 || wn > kLastWindow) return nullptr;
    const WindDesc* d = WindowDesc(wn);
    if (!d) return nullptr;
    if (d->hostwn == 0) break;
    wn = d->hostwn;
  }
  auto it = g_windows.find(wn);
  return it == g_windows.end() ? nullptr : it->second;
}

TarnoVTabSegmentedControl* WindowVTabGroup(int wn) {
  auto in = [](void* view) -> TarnoVTabSegmentedControl* {
    if (!view) return nullptr;
    for (QObject* child : static_cast<QWidget*>(view)->children())
      if (auto* g = dynamic_cast<TarnoVTabSegmentedControl*>(child); g && g->tag() == -5) return g;
    return nullptr;
  };
  if (GetThreadgWn() == wn)
    if (auto* g = in(ViewForTab(wn, GetThreadgTn()))) return g;
  const int tiles = std::max(1, WdCnt(short(wn), kR4Tiles));
  for (int t = 0; t < tiles; t++)
    if (auto* g = in(ViewForTab(wn, t))) return g;
  return nullptr;
}

int WFind(QWidget* window) {
  if (!window) return -1;
  for (int wn = 0; wn <= 100; wn++)
    if (WindowDesc(wn) && NativeWindowOf(wn) == window) return wn;
  return -1;
}

void GUIWindowRect(TarnoWindow* window, M4Rect* out) {
  *out = M4Rect{0, 0, 0, 0};
  if (!window || window->Closing) return;
  const TarnoView* content = window->contentView();
  out->right = int16_t(content->width() - 1);
  out->bottom = int16_t(content->height() - 1);
}

namespace {

bool shell_get_frame(int wn, M4Rect* out) {
  const TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return false;
  const QRect f = w->frameGeometry();
  out->left = int16_t(f.x());
  out->right = int16_t(out->left + f.width() - 1);
  out->top = int16_t(f.y());
  out->bottom = int16_t(out->top + f.height() - 1);
  return true;
}

void shell_set_frame(int wn, const M4Rect& r) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  const QRect frame = w->frameGeometry(), inner = w->geometry();
  const int dw = frame.width() - inner.width(), dh = frame.height() - inner.height();
  w->move(r.left, r.top);
  w->resize(r.right - r.left + 1 - dw, r.bottom - r.top + 1 - dh);
}

}  // namespace

void OrderBGWClassLowest() {
  const int b = WNameFind("BGWClass", 0);
  if (b < 0) return;
  if (TarnoWindow* w = NativeWindowOf(b)) w->lower();
}


void GetM4Mouse(int32_t* point) {
  const QPoint p = QCursor::pos();
  *point = M4Point(p.y(), p.x());
}

QWidget* GetNonScrollNSControl(int wn, int cn) {
  if (cn == -1) return nullptr;
  acdesc* a = WindowAcd(wn, cn);
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!a) return nullptr;
  static const std::set<int> inner{44, 46, 49, 61, 62, 86, 98, 103, 104};
  void* view = cd && inner.count(cd->kind) ? a->secondary : a->native;
  return static_cast<QWidget*>(view);
}

void OSSelectControl(int wn, int cn) {
  QWidget* v = GetNonScrollNSControl(wn, cn);
  if (!v) return;
  if (auto* tv = dynamic_cast<TarnoView*>(v); tv && tv->inner()) v = tv->inner();
  v->setFocus(Qt::OtherFocusReason);
}

void GetOSControlRect(int wn, int cn, M4Rect* out, int) {
  *out = M4Rect{0, 0, 0, 0};
  acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  TarnoWindow* w = NativeWindowOf(wn);
  auto* view = a ? static_cast<QWidget*>(a->native) : nullptr;
  if (!w || !view || !w->contentView()->isAncestorOf(view)) return;
  const QPoint at = view->mapTo(w->contentView(), QPoint(0, 0));
  out->top = int16_t(at.y());
  out->left = int16_t(at.x());
  out->bottom = int16_t(at.y() + view->height() - 1);
  out->right = int16_t(at.x() + view->width() - 1);
}

acdesc* WindowTableAcp(int wn) { return WindowOpen(wn) ? WindowAcpOfType(wn, 46) : nullptr; }

void AdjustMatrixRect(QWidget* view, int wn) {
  auto* tv = dynamic_cast<TarnoView*>(view);
  QWidget* inner = tv ? tv->inner() : view;
  if (!tv || !dynamic_cast<QAbstractScrollArea*>(inner)) return;
  M4Rect m{};
  GetMRect(wn, 0, &m);
  OSRectF f = tv->frame();
  const double height = m.bottom - m.top;
  // The top edge stays: the origin (bottom left) moves by the difference.
  auto* parent = dynamic_cast<TarnoView*>(tv->parentWidget());
  if (!(parent && parent->isFlipped())) f.y += f.height - height;
  f.height = height;
  tv->setFrame(f);
}

namespace {

// The list the arrow keys move: by the window's selection type, else the
// first list the window has.
QAbstractItemView* move_list(int wn) {
  auto view_of = [wn](int kind) -> QAbstractItemView* {
    acdesc* a = WindowAcpOfType(wn, kind);
    if (!a) return nullptr;
    for (void* p : {a->secondary, a->native}) {
      auto* w = static_cast<QWidget*>(p);
      if (auto* list = dynamic_cast<QAbstractItemView*>(w)) return list;
      if (auto* tv = dynamic_cast<TarnoView*>(w))
        if (auto* list = dynamic_cast<QAbstractItemView*>(tv->inner())) return list;
    }
    return nullptr;
  };
  WindDesc* d = WindowDesc(wn);
  if (!d || !NativeWindowOf(wn)) return nullptr;
  QAbstractItemView* list = d->seltype == 3   ? view_of(k4RecordList)
                            : d->seltype == 2 ? view_of(k4StringList)
                            : d->seltype == 9 ? view_of(86)
                                              : nullptr;
  for (int kind : {int(k4RecordList), int(k4StringList), 86})
    if (!list) list = view_of(kind);
  return list;
}

void list_move(int wn, int step) {
  QAbstractItemView* list = move_list(wn);
  if (!list || !list->model()) return;
  const int rows = list->model()->rowCount(list->rootIndex());
  if (rows < 1) return;
  const QModelIndex current = list->currentIndex();
  const int row = current.isValid() ? std::clamp(current.row() + step, 0, rows - 1) : (step > 0 ? 0 : rows - 1);
  const QModelIndex next = list->model()->index(row, current.isValid() ? current.column() : 0, list->rootIndex());
  list->setCurrentIndex(next);
  list->scrollTo(next);
}

}  // namespace

void OSListMoveDown(int wn) { list_move(wn, 1); }
void OSListMoveUp(int wn) { list_move(wn, -1); }

void TarnoWindow::setDelayedUpdate() { SetUpdate(short(Wn)); }

void OSSetDelayedUpdate(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  // A window gone meanwhile takes its timer with it.
  QTimer::singleShot(100, w, [w] { w->setDelayedUpdate(); });
}

bool SingleMatrixWindow(int wn, bool* hasTabs) {
  if (hasTabs) *hasTabs = false;
  const BlockDesc* block = WindowOpen(wn) ? WindowBlock(short(wn)) : nullptr;
  if (!block || block->kind == 0) return false;
  bool single = true;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd) continue;
    if (cd->kind == k4VTab) {
      if (hasTabs) *hasTabs = true;
    } else if (cd->tile == 0 && cd->kind != k4Matrix) {
      single = false;
    }
  }
  return single;
}

void* EFTextFieldHandlep(int wn, const Cdesc* cd) {
  auto* record = static_cast<uint8_t*>(WindowOpen(wn) ? GetRa(wn) : nullptr);
  if (!record || !cd || cd->fieldOffset < 0) return nullptr;
  return record + cd->fieldOffset;
}

// ---- Keys ----

bool ShellKeyCodes(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers, std::vector<uint32_t>* keys,
                   uint64_t* flags) {
  uint64_t f = 0;
  if (modifiers & Qt::ShiftModifier) f |= kShellShift;
  if (modifiers & Qt::ControlModifier) f |= kShellCommand;
  if (modifiers & Qt::MetaModifier) f |= kShellControl;
  if (modifiers & Qt::AltModifier) f |= kShellOption;
  static const std::map<int, uint32_t> function{
      {Qt::Key_Up, 0xF700},     {Qt::Key_Down, 0xF701},  {Qt::Key_Left, 0xF702},     {Qt::Key_Right, 0xF703},
      {Qt::Key_Insert, 0xF727}, {Qt::Key_Delete, 0xF728}, {Qt::Key_Home, 0xF729},    {Qt::Key_End, 0xF72B},
      {Qt::Key_PageUp, 0xF72C}, {Qt::Key_PageDown, 0xF72D}};
  static const std::map<int, uint32_t> plain{{Qt::Key_Return, 13}, {Qt::Key_Enter, 3},      {Qt::Key_Tab, 9},
                                             {Qt::Key_Backtab, 25}, {Qt::Key_Backspace, 127}, {Qt::Key_Escape, 27}};
  keys->clear();
  if (auto it = function.find(qtKey); it != function.end()) {
    keys->push_back(it->second);
    f |= kShellFunction;
  } else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
    keys->push_back(0xF704 + uint32_t(qtKey - Qt::Key_F1));
    f |= kShellFunction;
  } else if (auto p = plain.find(qtKey); p != plain.end()) {
    keys->push_back(p->second);
  } else {
    // The characters without the effect of Command and Control: Qt's
    // text of Ctrl+A is a control character, the key names the letter.
    bool control = false;
    for (QChar c : text) control |= c.unicode() < 0x20 || c.unicode() == 0x7F;
    if (!text.isEmpty() && !control) {
      for (char32_t c : text.toUcs4()) {
        if (keys->size() >= 63) break;
        keys->push_back(uint32_t(c));
      }
    } else if (qtKey >= 0x20 && qtKey < 0x01000000) {
      uint32_t c = uint32_t(qtKey);
      if (c >= 'A' && c <= 'Z' && !(modifiers & Qt::ShiftModifier)) c += 'a' - 'A';
      keys->push_back(c);
    }
  }
  *flags = f;
  return !keys->empty();
}

bool ShellTreatWindowKeys(int wn, const uint32_t* keys, int count, uint64_t modifiers) {
  if (count > 63) count = 63;
  TarnoWindow* w = NativeWindowOf(wn);
  const bool keptInput = w ? w->keyinput : false;
  if (w) w->keyinput = true;
  KeepPort keep;
  SetThreadgWn(wn);
  const OSWindowHandlers& h = gOSWindowHandlers;
  const int shift = modifiers & kShellShift ? 1 : 0, control = modifiers & kShellControl ? 1 : 0;
  const int command = modifiers & kShellCommand ? 1 : 0;
  bool handled = false;
  if (modifiers & (kShellCommand | kShellFunction))
    for (int i = 0; i < count && !handled; i++) handled = h.keyCommand && h.keyCommand(wn, keys[i]);
  for (int i = 0; i < count && !handled; i++) handled = h.navKeys && h.navKeys(wn, keys[i], shift, control);
  for (int i = 0; i < count && !handled; i++) handled = h.dKey && h.dKey(wn, keys[i], shift, control, command);
  // Typing with no field in focus goes to the first field.
  WindDesc* d = WindowDesc(wn);
  if (!handled && count > 0 && d && WindowType(wn) != 5 && d->fn <= 0 && !of_class(wn, "sdarWClass")) {
    const uint32_t k = keys[0];
    const bool nav = (k >= 0xF700 && k <= 0xF703) || k == 0xF729 || k == 0xF72B || k == 0xF72C || k == 0xF72D;
    auto type_first = [&]() {
      EFMove(int16_t(wn), 1);
      if (h.fieldKey) h.fieldKey(wn, k);
      handled = true;
    };
    switch (d->seltype) {
      case 2:
        if (k == 0xF701) break;
        if (k == 0xF700) {
          acdesc* list = WindowAcpOfType(wn, k4StringList);
          if (list && list->selectedRow == 0) EFMove(int16_t(wn), 1);
        } else {
          EFMove(int16_t(wn), 1);
        }
        break;
      case 5:
        if (k == 0xF702) {
          OSArchiveClearSelection(wn);
          d->seltype = 0;
          break;
        }
        [[fallthrough]];
      case 3:
        if (!nav) type_first();
        break;
      default:
        // The arrows and paging keys are no typing: they go on to the
        // view that has the focus (a list selects its first row).
        if (!nav && !of_class(wn, "KVAutSalesWClass") && !of_class(wn, "ToDoWClass") &&
            !of_class(wn, "FacebookLikeWClass") && !of_class(wn, "ChatBotWClass"))
          type_first();
    }
  }
  if (w && NativeWindowOf(wn) == w) w->keyinput = keptInput;
  return handled;
}

// ---- Controls ----

namespace {

// One segment of the window's vertical tab group for the vertical-tab
// control cn (the group made with the first one). A definition asking for
// more segments than the group holds gets them refused with a report.
void add_vtab_segment(int wn, const Cdesc* cd, int cn) {
  TarnoVTabSegmentedControl* group = WindowVTabGroup(wn);
  if (!group) {
    OSRectF converted;
    M4WindowRectToNSRect(wn, cd->rect, &converted, false);
    OSRectF scroll;
    acdesc* matrix = WindowAcpOfType(wn, 46);
    if (matrix && matrix->native)
      if (auto* v = dynamic_cast<TarnoView*>(static_cast<QWidget*>(matrix->native))) scroll = v->frame();
    const double x = WindowIsMirrored(short(wn)) ? scroll.x - 16 : scroll.x + scroll.width;
    auto* parent = static_cast<QWidget*>(ViewForTab(GetThreadgWn(), GetThreadgTn()));
    if (!parent) return;
    group = new TarnoVTabSegmentedControl(parent);
    group->setMask(GetAutoRzMask(cd->rect, false));
    group->setFrame(OSRectF{x - 1, scroll.y + scroll.height, converted.width, 0});
    group->show();
  }
  for (int i = 0; i < group->segmentCount(); i++)
    if (group->tagForSegment(i) == cn) return;
  const int count = group->segmentCount();
  if (!group->setSegmentCount(count + 1)) {
    // Reported once per window: the first segment refused.
    if (count == TarnoVTabSegmentedControl::kMaxSegments && !group->property("refused").toBool()) {
      group->setProperty("refused", true);
      hstring line;
      line.copyc(("Vertical tabs of " + std::string(class_of(wn)) + ": more than 1000 segments, the rest refused")
                     .c_str());
      LogText(line, kVerbSilent, nullptr);
    }
    return;
  }
  group->setSelectedSegment(0);
  group->setSegment(count, cn, cd->label ? cd->label : "");
}

// The frame a creator left on its widget.
OSRectF frame_property(QWidget* w) {
  return OSRectF{w->property("frameX").toDouble(), w->property("frameY").toDouble(),
                 w->property("frameW").toDouble(), w->property("frameH").toDouble()};
}

// The frame of a box or radio button from the control's rectangle.
OSRectF control_frame(int wn, const Cdesc* cd) {
  TarnoWindow* w = NativeWindowOf(wn);
  return view_frame_in_tile(wn, cd->rect, w && w->contentView()->isFlipped());
}

void OSCreateControl(int wn, const Cdesc* cd, acdesc* slot, int cn, int) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !cd || !slot) return;
  const int kind = cd->kind;
  const int tile = cd->tile;
  // Toolbar controls become items of the window's toolbar.
  if (tile == -1 && !WindowIsPopoverWindow(wn)) {
    OSCreateControlInToolbar(wn, cn);
    return;
  }
  KeepPort keep;
  if (kind != k4HTab && tile >= 1 && !ViewForTab(wn, tile)) create_page(wn, tile, "");
  SetThreadgTn(tile);
  uint64_t mask = GetAutoRzMask(cd->rect, false);
  const std::string label = cd->label ? cd->label : "";
  if (kind == k4HTab) {
    // A page of its own; it needs no parent view.
    TarnoTile* page = create_page(wn, cd->value[0], label);
    if (page) page->setMask(18);
    slot->native = page;
    return;
  }
  auto* parent = static_cast<QWidget*>(ViewForTab(wn, tile));
  TarnoView* view = nullptr;
  switch (kind) {
    case k4RadioButton: {
      OSRectF f = control_frame(wn, cd);
      f.x -= 1;
      mirror_x(wn, &f);
      view = new TarnoView(parent, cn);
      auto* button = new QRadioButton(QtText(label));
      if (WindowIsMirrored(short(wn))) button->setLayoutDirection(Qt::RightToLeft);
      button->setObjectName(QStringLiteral("radio_%1").arg(cn));
      // The core decides which button of the field is on: a click only
      // asks it, and the refresh after it shows every button of the field.
      button->setAutoExclusive(false);
      QObject::connect(button, &QRadioButton::clicked, button, [wn, cn] { TarnoButtonAction(wn, cn); });
      view->setFrame(f);
      view->setInner(button);
      slot->active = 1;
      break;
    }
    case k4ButtonFrame: {
      OSRectF f = control_frame(wn, cd);
      f.height += 9;
      if (f.y < 0) f.y = 0;
      const double contentWidth = w->contentView()->frame().width;
      if (f.x + f.width > contentWidth) f.width = contentWidth - f.x;
      mirror_x(wn, &f);
      view = new TarnoView(parent, cn);
      auto* box = new QGroupBox(QtText(label));
      box->setObjectName(QStringLiteral("box_%1").arg(cn));
      view->setFrame(f);
      view->setInner(box);
      break;
    }
    case 66: {
      view = new TarnoView(parent, cn);
      view->setFrame(control_frame(wn, cd));
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("progress_%1").arg(cn));
      view->setInner(bar);
      break;
    }
    case k4EditField: {
      QWidget* labelWidget = nullptr;
      uint64_t labelMask = 0;
      QWidget* field = OSCreateEditField(wn, cn, w->contentView()->isFlipped(), &labelWidget, &mask, &labelMask);
      if (!field) return;
      for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* old = dynamic_cast<TarnoView*>(child); old && old->tag() == cn + 4096) delete old;
      if (labelWidget) {
        auto* labelView = new TarnoView(parent, cn + 4096);
        if (!dynamic_cast<QPlainTextEdit*>(field)) slot->secondary = labelView;
        labelView->setFrame(frame_property(labelWidget));
        labelView->setInner(labelWidget);
        labelView->setMask(labelMask);
        labelView->show();
      }
      view = new TarnoView(parent, cn);
      view->setFrame(frame_property(field));
      view->setInner(field);
      if (dynamic_cast<QPlainTextEdit*>(field)) slot->secondary = field;
      break;
    }
    case k4CheckBox:
    case k4PushButton:
    case k4IconButton:
    case k4MenuButton:
    case k4DropDownMenu:
    case k4ScrollBar: {
      const bool flipped = w->contentView()->isFlipped();
      QWidget* inner = kind == k4CheckBox     ? OSCreateCheckBox(wn, cn, flipped, &mask)
                       : kind == k4PushButton ? OSCreatePushButton(wn, cn, flipped, &mask)
                       : kind == k4IconButton ? OSCreateIconPushButton(wn, cn, flipped, &mask)
                       : kind == k4ScrollBar  ? static_cast<QWidget*>(OSCreateScrollBar(wn, cn, flipped, &mask))
                                              : static_cast<QWidget*>(OSCreateDropdown(wn, cn, flipped, &mask));
      if (!inner) return;
      OSRectF f = control_frame(wn, cd);
      if (kind == k4CheckBox) {
        f.width += 15;
        f.x -= 1;
        mirror_x(wn, &f);
      } else if (kind == k4DropDownMenu || kind == k4MenuButton) {
        f.height += WindowStyle(short(wn)) == 8 ? 7 : 2;
        if (WindowStyle(short(wn)) != 8) f.y += 1;
      }
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(inner);
      if (kind == k4CheckBox || kind == k4PushButton) slot->active = 1;
      break;
    }
    case k4VTab:
      add_vtab_segment(wn, cd, cn);
      return;
    case k4Matrix:
    case k4RecordList:
    case k4StringList:
    case k4DataList:
    case 44:
    case 58:
    case 62:
    case 70:
    case 97:
    case 98:
    case 103:
    case 104:
      view = OSCreateListControl(wn, cn, cd, slot, parent, &mask);
      if (!view) return;
      break;
    case 48: {
      view = new TarnoView(parent, cn);
      view->setFrame(view_frame_in_tile(wn, cd->rect, false));
      auto* calendar = new TarnoCalendar(cn);
      view->setInner(calendar);
      calendar->scrollToPoint(0, 153);
      break;
    }
    case 56:
    case 92:
    case k4ReportView: {
      // The HTML report view exists only while HTML reports are on.
      if (kind == k4ReportView && !(gbasep && gbasep->sw.htmlReports)) return;
      OSRectF f;
      TarnoWebView* web = OSCreateWebView(wn, cn, &mask, &f);
      if (!web) return;
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(web);
      break;
    }
    case 87: {
      // The whole tile.
      OSRectF f;
      M4WindowRectToNSRect(wn, M4Rect{0, 0, -1, -1}, &f, false);
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(new TarnoPrintView);
      mask = 18;
      break;
    }
    case 60: {
      // A right edge of -1 reaches one point further.
      OSRectF f = view_frame_in_tile(wn, cd->rect, false);
      if (cd->rect.right == -1) f.width += 1;
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(new TarnoCoverDoraDozo(wn, cn));
      break;
    }
    case 52:
      slot->selectedRow = 0;
      return;
    case 17:
      stub_message("Missing Stub: OSCreateControl: k4WideScrollBar");
      return;
    case 41:
      stub_message("Missing Stub: OSCreateControl: k4NewTextArea");
      return;
    case 55:
      slot->selectedRow = 0;
      stub_message("Missing Stub: OSCreateControl: k4SoundTool");
      return;
    default:
      if (kind_without_view(kind)) return;
      if (kind == 0 || kind == 1) slot->active = 1;
      stub_message("Missing Stub: OSCreateControl " + std::to_string(kind));
      return;
  }
  if (!view) return;
  view->setMask(mask);
  view->setTag(cn);
  view->show();
  slot->native = view;
}

void OSDisposeControl(int wn, acdesc* slot) {
  WindDesc* d = WindowDesc(wn);
  (void)d;
  // The secondary view first: it may sit inside the main one (the text
  // view of a text field).
  for (void** p : {&slot->secondary, &slot->native}) {
    auto* view = static_cast<QWidget*>(*p);
    *p = nullptr;
    // Tile pages belong to their tab view; they go with it.
    if (view && !dynamic_cast<TarnoTile*>(view)) delete view;
  }
}

void create_controls(int wn, int second) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowOpen(wn)) return;
  KeepPort keep;
  SetThreadgWn(wn);
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    acdesc* a = WindowAcd(wn, cn);
    if (!cd || !a) continue;
    if (second) a->tabLeft = a->tabRight = -1;
    a->selectedRow = -1;
    // A record list's table keeps the row height it gave the core.
    if (!(a->native && a->secondary && cd->kind == k4RecordList)) a->rowHeight = 1;
    if (cd->accessMode == 1) continue;
    if (!a->native) OSCreateControl(wn, cd, a, cn, second);
  }
  if (TarnoVTabSegmentedControl* group = WindowVTabGroup(wn)) {
    const int flip = WindowDesc(wn)->flip;
    group->setSelectedSegment(flip - 1);
  }
}

void dispose_controls(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowOpen(wn)) return;
  // The toolbar's control items go first (their views with them).
  RemoveToolbarControlItems(wn);
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++)
    if (acdesc* a = WindowAcd(wn, cn); a && (a->native || a->secondary)) OSDisposeControl(wn, a);
  w->tileTabViewArray().clear();
  if (TarnoTabView* pane = w->mainTabView()) delete pane;
}

// ---- The shell's entries (oswindows.h) ----

// The text of an editing widget; false for any other widget.
bool editor_text(QWidget* w, std::string* text) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) *text = line->text().toStdString();
  else if (auto* edit = qobject_cast<QTextEdit*>(w)) *text = edit->toPlainText().toStdString();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) *text = plain->toPlainText().toStdString();
  else return false;
  return true;
}

// A popover opens under the parent's current field: the field's view, or
// the widget that has the parent's focus. Its text (at most 255 bytes,
// cut at a character boundary) goes to the popover's search variable.
void place_popover(int wn, TarnoWindow* w, int mwn, TarnoWindow* parent) {
  WindDesc* pd = WindowDesc(mwn);
  QWidget* anchor = nullptr;
  const int f = pd->fn;
  int first = 0, columns = 0;
  MatSize(mwn, &first, &columns);
  if (f >= 1 && (f < first || first < 1 || columns < 1))
    if (acdesc* a = WindowAcd(mwn, f - 1); a && a->native) {
      anchor = static_cast<QWidget*>(a->native);
      if (auto* v = dynamic_cast<TarnoView*>(anchor); v && v->inner()) anchor = v->inner();
    }
  std::string text;
  if (!anchor) {
    QWidget* focus = parent->focusWidget();
    if (focus && editor_text(focus, &text)) anchor = focus;
  }
  QPoint at = parent->frameGeometry().topLeft() + QPoint(0, parent->frameGeometry().height());
  if (anchor) at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  w->move(at);
  if (anchor && editor_text(anchor, &text)) {
    pd->pswn = wn;
    const std::string cut = CutUTF8(text, 255);
    unsigned char p[256];
    p[0] = static_cast<unsigned char>(cut.size());
    std::memcpy(p + 1, cut.data(), cut.size());
    SetWnStrp(short(wn), "WinSearchField", p);
  }
}

void shell_opened(int wn, const M4Rect& given, void* reuse) {
  const WindDesc* d = WindowDesc(wn);
  const WcdType* wcd = wcd_of(wn);
  if (!d || d->hostwn != 0) return;
  M4Rect rect = given;
  M4Rect screen;
  SetScreenRect(d->mwn, &screen);
  AdjustWindowRectToScreen(&rect, screen);
  TarnoWindow* w = reuse ? static_cast<TarnoWindow*>(reuse) : nullptr;
  if (!w || WFind(w) < 0) w = nullptr;
  if (w) {
    g_windows.erase(w->Wn);
    w->Wn = wn;
    w->Closing = false;
  } else {
    w = new TarnoWindow(wn);
  }
  w->setViewBasedDataSource(new TarnoViewBasedDataSource(wn));
  w->opening = true;
  g_windows[wn] = w;
  const bool popover = WindowIsPopoverWindow(wn);
  const int modality = wcd ? wcd->modality : 0;
  const bool sizeable = wcd && (wcd->options & 0x40);
  const bool fullscreen = wcd && (wcd->options & 0x2000);
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (!of_class(wn, "TutorialWClass")) flags |= Qt::WindowCloseButtonHint;
  if (modality != 1) flags |= Qt::WindowMinimizeButtonHint;
  if (sizeable) flags |= Qt::WindowMaximizeButtonHint;
  if (wcd && wcd->toolbarHeight > 0) flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (modality == 2) flags |= Qt::WindowStaysOnTopHint;
  if (modality == 3)
    if (TarnoWindow* owner = NativeWindowOf(d->mwn); owner && (owner->windowFlags() & Qt::WindowStaysOnTopHint))
      flags |= Qt::WindowStaysOnTopHint;
  TarnoWindow* parentWindow =
      popover && d->mwn > 0 && d->mwn <= 100 && WindowOpen(d->mwn) ? NativeWindowOf(d->mwn) : nullptr;
  if (parentWindow) {
    w->setParent(parentWindow, Qt::Tool);
  } else {
    w->setWindowFlags(flags);
  }
  if (wcd && wcd->toolbarHeight > 0 && !popover) {
    w->ownToolBar();
    InsertCompanyLogoItem(wn);
  }
  // Each window shows the menu bar (there is no global one here), but
  // popovers and full-screen kiosk windows.
  if (!popover && !fullscreen) w->showMenuBar();
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  w->contentView()->bottomBorder = popover ? 0 : bottom_bar(wn);
  if (int bar = bottom_bar(wn); bar > 0 && !popover) height += bar;
  w->move(rect.left, rect.top);
  w->setContentSize(width, height);
  w->layoutContent();
  if (parentWindow) place_popover(wn, w, d->mwn, parentWindow);
  if (!sizeable) {
    w->setFixedSize(w->size());
  } else if (wcd) {
    const int bb = bottom_bar(wn), tb = w->topInset();
    w->setMinimumSize(wcd->sizeLimits[1], wcd->sizeLimits[0] + bb + tb);
    w->setMaximumSize(wcd->sizeLimits[3] > 0 ? wcd->sizeLimits[3] : 65535,
                      wcd->sizeLimits[2] > 0 ? wcd->sizeLimits[2] + bb + tb : 65535);
  }
  w->setWindowTitle(QtText(d->wclass));
  w->installGate();
  // The comment pages first, then the controls in two passes, the tiles
  // between them.
  create_comment_tiles(wn);
  create_controls(wn, 0);
  if (WdCnt(short(wn), kR4Tiles) >= 1)
    if (TarnoTabView* pane = w->mainTabView()) {
      WindDesc* dd = WindowDesc(wn);
      if (pane->count() < dd->tile || dd->tile < 1) dd->tile = 1;
      // A mirrored window's pages stand in reverse order.
      int index = dd->tile - 1;
      if (WindowIsMirrored(short(wn))) index = pane->count() - dd->tile;
      pane->selectIndex(index, true);
    }
  create_controls(wn, 1);
  OSUpdateWindowState(wn);
  if (fullscreen || (d->mwn > 0 && wcd_of(d->mwn) && (wcd_of(d->mwn)->options & 0x2000))) OSSetAppFullscreen(true);
  if (fullscreen) w->showFullScreen();
  else w->show();
  // A list window, or one whose only place for keys is a list, has the
  // keyboard in its list from the start: Up and Down move in it at once.
  const int type = WindowType(wn);
  if (WindowFn(wn) <= 0 && (type == 1 || type == 2 || type == 14 || FirstEditFieldNo(wn) <= 0)) {
    int list = WindowCnOfType(wn, k4RecordList);
    if (list < 0) list = WindowCnOfType(wn, k4StringList);
    if (list >= 0) OSSelectControl(wn, list);
  }
  w->opening = false;
  checkForToolbarOverflow(wn);
}

void shell_controls_created(int wn, int second) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (w && !w->opening) create_controls(wn, second);
}

void shell_controls_disposed(int wn) { dispose_controls(wn); }

// Closed windows wait for the next run-loop pass to be destroyed: a close
// may come from inside one of the window's own event handlers.
// Guarded: a popover goes with its parent when the parent goes first.
std::vector<QPointer<TarnoWindow>> g_closed;
OSTimer* g_reaper = nullptr;

void reap_closed(OSTimer* timer, void*) {
  // A one-shot timer is still given up by its owner.
  OSTimerInvalidate(timer);
  g_reaper = nullptr;
  std::vector<QPointer<TarnoWindow>> closed;
  closed.swap(g_closed);
  for (const QPointer<TarnoWindow>& w : closed) delete w.data();
}

void shell_closing(int wn) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end()) return;
  TarnoWindow* w = it->second;
  w->Closing = true;
  OSWindowFrameChanged(wn);
  // The image flow stops asking the window for its items.
  // (The view has no meta-object of its own: findChildren would take any
  // list widget for it.)
  for (QWidget* child : w->findChildren<QWidget*>())
    if (auto* flow = dynamic_cast<TarnoCoverDoraDozo*>(child)) flow->clearDataSource();
  dispose_controls(wn);
  // What points back to the window goes: its tables' source, the picture
  // panel's link to it.
  w->setViewBasedDataSource(nullptr);
  w->setpicturetaker(nullptr);
  w->setCurEvent(nullptr);
  g_windows.erase(it);
  w->hide();
  g_closed.push_back(w);
  if (!g_reaper) g_reaper = OSTimerAdd(0, false, reap_closed, nullptr, kOSModeCommon);
}

void window_shell_selected(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || w->Closing) return;
  if (!w->isVisible()) w->show();
  w->raise();
  w->activateWindow();
}

void shell_sized(int wn, const M4Rect& rect) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end()) return;
  TarnoWindow* w = it->second;
  w->move(rect.left, rect.top);
  const int height = rect.bottom - rect.top + bottom_bar(wn);
  const QSize min = w->minimumSize(), max = w->maximumSize();
  if (min == max) w->setFixedSize(rect.right - rect.left + w->drawerInset(), height + w->topInset());
  else w->setContentSize(rect.right - rect.left, height);
}

bool shell_frame(int wn, M4Rect* rect) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end() || it->second->Closing) return false;
  TarnoWindow* w = it->second;
  // The frame's top left (title bar included) and the content's size
  // without the bottom bar.
  const QRect f = w->frameGeometry();
  const int h = w->contentView()->height() - bottom_bar(wn), width = w->contentView()->width();
  *rect = M4Rect{int16_t(f.y()), int16_t(f.x()), int16_t(f.y() + h), int16_t(f.x() + width)};
  return true;
}

void shell_titled(int wn, const std::string& title) {
  auto it = g_windows.find(wn);
  if (it != g_windows.end()) it->second->setWindowTitle(QtText(title));
}

void shell_retiled(int wn, int tile) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  if (!pane) return;
  for (int i = 0; i < pane->count(); i++)
    if (pane->tile(i)->Tn == tile) pane->selectIndex(i, true);
}

// The window runs application-modally: modal-mode passes until the core
// ends the loop (QuitModal) or the window closes. Timers and sources of
// the default mode (the poll timer) wait meanwhile.
void shell_modal(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  WinGlobals& g = Wst();
  const bool keptLoop = g.modalLoop;
  const int16_t keptWn = g.modalWn;
  g.modalLoop = true;
  g.modalWn = int16_t(wn);
  const bool shown = w->isVisible();
  w->hide();
  w->setWindowModality(Qt::ApplicationModal);
  if (shown) w->show();
  while (g.modalLoop && g.modalWn == wn && NativeWindowOf(wn) == w && !OSRunLoopStopRequested())
    OSRunLoopRunOnce(kOSModeModal, kOSDistantFuture);
  if (NativeWindowOf(wn) == w) {
    const bool visible = w->isVisible();
    w->hide();
    w->setWindowModality(Qt::NonModal);
    if (visible) w->show();
  }
  g.modalLoop = keptLoop;
  g.modalWn = keptWn;
}

bool shell_screen(M4Rect* rect) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect a = s->availableGeometry();
  *rect = M4Rect{int16_t(a.top()), int16_t(a.left()), int16_t(a.bottom() + 1), int16_t(a.right() + 1)};
  return true;
}

// Windows whose views are to be painted again at the next pass, marked
// once the event loop runs: a script changing a window many times in one
// pass (rows inserted one by one) walks its views once.
std::vector<QPointer<TarnoWindow>> g_invalid_windows;

void mark_views(TarnoWindow* w) {
  w->update();
  for (TarnoView* view : w->findChildren<TarnoView*>()) view->update();
}

void mark_invalid_windows() {
  std::vector<QPointer<TarnoWindow>> windows;
  windows.swap(g_invalid_windows);
  for (const QPointer<TarnoWindow>& w : windows)
    if (w) mark_views(w);
}

void shell_display_now(int wn) {
  if (TarnoWindow* w = NativeWindowOf(wn)) w->repaint();
}

// The views the core draws are painted again at the next pass: a change
// made by a key, a load or a script (a moved selection, new data) shows
// without waiting for something else to uncover the window.
void shell_invalidate(int wn) {
  // A paint under way shows what it draws; marking its views again would
  // paint them over and over.
  TarnoWindow* w = QtDrawing() ? nullptr : NativeWindowOf(wn);
  if (!w) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return mark_views(w);
  for (const QPointer<TarnoWindow>& held : g_invalid_windows)
    if (held == w) return;
  if (g_invalid_windows.empty()) QTimer::singleShot(0, app, mark_invalid_windows);
  g_invalid_windows.emplace_back(w);
}

// ---- View questions (shellviews.h) ----

void* view_for_tab(int wn, int tile) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return nullptr;
  switch (tile) {
    case 0:
    case -3:
      return w->getMainContentView();
    case -1:
      return w->toolbar();
    case -2: {
      TarnoDrawer* drawer = w->getDrawer();
      return drawer ? drawer->contentView() : nullptr;
    }
    case -8:
      return w->commentTabViewArray().size() > 1 ? w->commentTabViewArray()[1] : nullptr;
    case -9:
      return w->commentTabViewArray().size() > 2 ? w->commentTabViewArray()[2] : nullptr;
    default:
      break;
  }
  if (tile < 1) return nullptr;
  // A horizontal tab's view is its page, found by its tile number without
  // walking the definition's controls (asked once per control made).
  for (TarnoTile* t : w->tileTabViewArray())
    if (t->Tn == tile) return t;
  if (acdesc* a = WindowTileAcp(short(wn), tile); a && a->native) return a->native;
  return size_t(tile) <= w->tileTabViewArray().size() ? w->tileTabViewArray()[size_t(tile) - 1] : nullptr;
}

bool view_size(void* view, double* width, double* height, bool* flipped) {
  auto* widget = static_cast<QWidget*>(view);
  if (auto* v = dynamic_cast<TarnoView*>(widget)) {
    *width = v->frame().width;
    *height = v->frame().height;
    *flipped = v->isFlipped();
    return true;
  }
  if (!widget) return false;
  *width = widget->width();
  *height = widget->height();
  *flipped = true;
  return true;
}

bool view_shown(void* view) {
  auto* w = static_cast<QWidget*>(view);
  return w && w->isVisibleTo(w->window()) && !w->isHidden();
}

int view_top(void* view) {
  auto* w = static_cast<QWidget*>(view);
  auto* window = dynamic_cast<TarnoWindow*>(w->window());
  if (!window) return 0;
  return w->mapTo(window->contentView(), QPoint(0, 0)).y();
}

// Page t is selected again; when it already is, its neighbour first, so
// that the selection really changes and the page is laid out again.
void restore_tiles(int wn, int t) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  if (!pane || pane->count() == 0) return;
  const int n = pane->count();
  const bool mirrored = WindowIsMirrored(short(wn));
  const int index = mirrored ? n - t : t - 1;
  if (index < 0 || index >= n) return;
  if (pane->selectedIndex() == index) pane->selectIndex(mirrored ? (n + 1 - t) % n : t % n, true);
  pane->selectIndex(index, true);
}

void close_button(int wn) {
  if (TarnoWindow* w = NativeWindowOf(wn)) w->close();
}

void select_flip(int wn, int flip) {
  if (TarnoVTabSegmentedControl* group = WindowVTabGroup(wn)) group->setSelectedSegment(flip - 1);
}

bool screen_frames(OSRectF* frame, OSRectF* visible) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect f = s->geometry(), a = s->availableGeometry();
  *frame = OSRectF{double(f.x()), 0, double(f.width()), double(f.height())};
  *visible = OSRectF{double(a.x()), double(f.bottom() - a.bottom()), double(a.width()), double(a.height())};
  return true;
}

// What the definition predicates ask of an open window.
bool window_facts(int wn, OpenWindowFacts* out) {
  const WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return false;
  out->className = d->wclass;
  out->wcd = WindowWcdp(wn, 1);
  out->mother = d->mwn;
  out->editField = d->fn - 1;  // field numbers count from 1
  out->pasteSpecialChild = d->pswn;
  return true;
}

// The application's menu bar changed: every window's own bar follows.
void mirror_bars() {
  for (auto& [wn, w] : g_windows) w->mirrorMenuBar();
}

}  // namespace

namespace {
void paint_all(int wn);
void update_bottom_border(int wn);
void menu_shown(int wn, bool shown);
std::string archive_subscript(int wn);
bool archive_list_geometry(int wn, OsArchListGeometry* out);
int task_manager_items(int wn);
}  // namespace

void ShellWindowsInstall() {
  QtWebInstall();
  QtQslEditorInstall();
  QtPrintInstall();
  QtFieldsInstall();
  QtListsInstall();
  QtAutomateInstall();
  QtDrawInstall();
  QtShellSetBarObserver(mirror_bars);
  SetOpenWindowFactsFn(window_facts);
  gOSWindowShell.opened = shell_opened;
  gOSWindowShell.controlsCreated = shell_controls_created;
  gOSWindowShell.controlsDisposed = shell_controls_disposed;
  gOSWindowShell.closing = shell_closing;
  gOSWindowShell.selected = window_shell_selected;
  gOSWindowShell.sized = shell_sized;
  gOSWindowShell.frame = shell_frame;
  gOSWindowShell.getFrame = shell_get_frame;
  gOSWindowShell.setFrame = shell_set_frame;
  gOSWindowShell.titled = shell_titled;
  gOSWindowShell.retiled = shell_retiled;
  gOSWindowShell.modal = shell_modal;
  gOSWindowShell.screen = shell_screen;
  gOSWindowShell.displayNow = shell_display_now;
  gOSWindowShell.invalidate = shell_invalidate;
  gOSWindowShell.menuShown = menu_shown;
  gOSWindowShell.paintAll = paint_all;
  gOSWindowShell.bottomBorder = update_bottom_border;
  gOSBottomBarSources.taskManagerItems = task_manager_items;
  gOSBottomBarSources.archiveSubscript = archive_subscript;
  gOSArchListShell.geometry = archive_list_geometry;
  gOSViewHooks.viewForTab = view_for_tab;
  gOSViewHooks.viewSize = view_size;
  gOSViewHooks.screen = screen_frames;
  gOSViewHooks.viewShown = view_shown;
  gOSViewHooks.viewTop = view_top;
  gOSViewHooks.restoreTiles = restore_tiles;
  gOSViewHooks.selectFlip = select_flip;
  gOSViewHooks.closeButton = close_button;
}

// ---- Decorations and the bottom bar ----

void DrawStringInBottomBar(int wn, const std::string& text, int offset) {
  if (TarnoWindow* w = NativeWindowOf(wn)) w->contentView()->drawInBottomBar(text, offset);
}

namespace {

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

}  // namespace
