// The native window classes on Qt: a window per core window, views placed
// by the core's rectangles with resize masks applied by us (no Qt
// layouts), tab views holding the window's tiles. Only amac/qt/ and the
// desktop tests include this header.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "amac/shellviews.h"

class QTabBar;
class QToolBar;

// A view: its frame in its parent's coordinates (origin bottom left
// unless the parent is flipped), its tag and resize mask. Children that
// are views follow its size changes by their masks.
class TarnoView : public QWidget {
 public:
  TarnoView(QWidget* parent, int tag, bool flipped = false);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  uint64_t mask() const { return mask_; }
  void setMask(uint64_t mask) { mask_ = mask; }
  bool isFlipped() const { return flipped_; }
  const OSRectF& frame() const { return frame_; }
  // Places the view in its parent (the parent's height decides the Qt y
  // of an unflipped parent) and lays its children out for the new size.
  void setFrame(const OSRectF& frame);
  // A widget that fills the view (a box, a button, a bar).
  void setInner(QWidget* inner);
  QWidget* inner() const { return inner_; }
  // The window number of the window holding the view (0 none).
  int wn() const;

 protected:
  void place();

 private:
  int tag_;
  bool flipped_;
  uint64_t mask_ = kRzDefault;
  OSRectF frame_;
  QWidget* inner_ = nullptr;
};

// A page of a tab view: the view a tile draws into.
class TarnoTile : public TarnoView {
 public:
  TarnoTile(QWidget* parent, int wn, int tn);
  int Wn, Tn;
};

// A tab view: a tab bar over the selected page's tile. Type 0 holds the
// window's tiles 1 and up, type 1 the comment tiles.
class TarnoTabView : public TarnoView {
 public:
  TarnoTabView(QWidget* parent, int type);
  int type() const { return type_; }
  QTabBar* tabBar() const { return bar_; }
  // The frame of the pages inside the view (its own coordinates).
  OSRectF contentRect() const;
  // Appends (or inserts at index) a page for tile tn with the label.
  TarnoTile* addPage(int wn, int tn, const std::string& label, int index = -1);
  int count() const { return int(tiles_.size()); }
  TarnoTile* tile(int index) const;
  // Selects the page at index: its tile shows, the others hide; the
  // window's current tile follows unless quiet.
  void selectIndex(int index, bool quiet = false);
  int selectedIndex() const;

 private:
  int type_;
  QTabBar* bar_;
  std::vector<TarnoTile*> tiles_;
  bool selecting_ = false;
};

// The vertical tab group: segments top to bottom, 20 points each; segment
// k stands for flip k + 1 and carries the control number of its
// vertical-tab control as tag. At most 1000 segments.
class TarnoVTabSegmentedControl : public TarnoView {
 public:
  static constexpr int kMaxSegments = 1000;
  explicit TarnoVTabSegmentedControl(QWidget* parent);
  int segmentCount() const { return int(labels_.size()); }
  // False (and nothing changes) for a count outside 0..1000.
  bool setSegmentCount(int count);
  int selectedSegment() const { return selected_; }
  void setSelectedSegment(int segment) {
    selected_ = segment;
    update();
  }
  void setSegment(int index, int tag, const std::string& label);
  int tagForSegment(int index) const;
  std::string labelForSegment(int index) const;
  // The segment under a point of the view (-1 none).
  int segmentAt(const QPoint& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::vector<std::string> labels_;
  std::vector<int> tags_;
  int selected_ = 0;
};

// The top-level window of a core window.
class TarnoWindow : public QWidget {
 public:
  explicit TarnoWindow(int wn);
  ~TarnoWindow() override;
  int Wn;
  bool Closing = false;
  bool keyinput = false;
  // The view the core draws into; the tiles' tab views; the toolbar.
  TarnoView* contentView() const { return content_; }
  TarnoView* getMainContentView() const;
  std::vector<TarnoTile*> tileTabViewArray;
  std::vector<TarnoView*> commentTabViewArray;
  TarnoTabView* mainTabView() const;
  QToolBar* toolbar() const { return toolbar_; }
  QToolBar* ownToolBar();
  // Content size in points; the toolbar (if any) stands above it.
  void setContentSize(int width, int height);
  int toolbarHeight() const;
  // The content view's size is laid out again (after a resize).
  void layoutContent();
  // The event gate: events of the platform window pass here first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Installs the gate on the platform window (after it exists).
  void installGate();
  bool opening = true;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool treatKey(QKeyEvent* event);
  bool treatMouseDown(QMouseEvent* event);
  bool treatMouseUp(QMouseEvent* event);
  bool treatDrag(QMouseEvent* event);
  bool treatWheel(QWheelEvent* event);
  int32_t pointOf(const QPointF& windowPos) const;
  TarnoView* content_;
  QToolBar* toolbar_ = nullptr;
  bool gateInstalled_ = false;
};

// The native window of a window number (following panes to their host);
// null without one.
TarnoWindow* NativeWindowOf(int wn);
// The window's vertical tab group; null without one.
TarnoVTabSegmentedControl* WindowVTabGroup(int wn);
// The window number a native window shows (-1 none).
int WFind(QWidget* window);

// ---- Tab views and controls ----

// The first tab view of the type under the view (the view included).
TarnoTabView* ViewTabPane(QWidget* root, int type);
// The window's main tab view, made when missing; its frame.
TarnoTabView* GUICreateTabPaneIfNeeded(int wn);
OSRectF WindowTabPaneRect(int wn);
// Moves control cn's view to a core rectangle; moves the scroll bars after
// a resize and refreshes the window's data; the vertical tab group keeps
// its frame.
void MoveM4Control(int wn, int cn, const M4Rect& rect);
void AdjustControls(int wn);
void AdjustVTabGroup(int wn);
// Ends the modal loop; the native window of wn for reopening in place;
// the edited mark from the record state.
void OSQuitModal();
TarnoWindow* RetainOSWindow(int wn);
void OSUpdateWindowState(int wn);

// ---- Geometry and ordering ----

// The content rectangle: 0, 0, height - 1, width - 1 (zeros while closing).
void GUIWindowRect(TarnoWindow* window, M4Rect* out);
// The whole frame with inclusive coordinates from the screen's top left,
// and its exact inverse.
void OsGetWindowFrame(int wn, M4Rect* out);
void OsSetWindowFrame(int wn, const M4Rect& rect);
// Puts the background window behind every other window.
void OrderBGWClassLowest();
// Whether the window is drawn as active.
bool IsActiveWindow(int wn);
bool WindowM4Active(int wn);
// The mouse position as an M4Point from the screen's top left.
void GetM4Mouse(int32_t* point);
// The native view of control cn (the inner view of a list kind).
QWidget* GetNonScrollNSControl(int wn, int cn);
// Gives control cn the keyboard focus.
void OSSelectControl(int wn, int cn);

// View tree searches: the view or its nearest ancestor of the class; the
// view and its descendants of the class, parents first; the first of them.
template <class T>
T* GetSuperOfType(QWidget* view) {
  for (QWidget* v = view; v; v = v->parentWidget())
    if (auto* t = dynamic_cast<T*>(v)) return t;
  return nullptr;
}
template <class T>
void GetSubviewsOfType(QWidget* view, std::vector<T*>* out) {
  if (!view) return;
  if (auto* t = dynamic_cast<T*>(view)) out->push_back(t);
  for (QObject* child : view->children())
    if (auto* w = qobject_cast<QWidget*>(child)) GetSubviewsOfType<T>(w, out);
}
template <class T>
T* GetSubviewOfType(QWidget* view) {
  std::vector<T*> all;
  GetSubviewsOfType<T>(view, &all);
  return all.empty() ? nullptr : all.front();
}
// The key code and modifier bits of a Qt key event, as the core takes
// them; false when the key has no code (a lone modifier).
bool ShellKeyCodes(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers, std::vector<uint32_t>* keys,
                   uint64_t* flags);
