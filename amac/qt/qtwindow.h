// The native window classes on Qt: a window per core window, views placed
// by the core's rectangles with resize masks applied by us (no Qt
// layouts), tab views holding the window's tiles. Only amac/qt/ and the
// desktop tests include this header.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "amac/shellviews.h"

class QAction;
class QDropEvent;
class QColor;
class QPainter;
class QMenuBar;
class QTabBar;
class QToolBar;
class QToolButton;
class TarnoFieldEditor;

// A view: its frame in its parent's coordinates (origin bottom left
// unless the parent is flipped), its tag and resize mask. Children that
// are views follow its size changes by their masks.
class TarnoView : public QWidget {
 public:
  TarnoView(QWidget* parent, int tag, bool flipped = false);
  ~TarnoView() override;
  // The widget as a view; null when it is none. The answer for the widget
  // asked last is kept (the drawing asks of the same view at every shape)
  // until a view is made or destroyed, when an address may change kind.
  static TarnoView* Of(QWidget* widget);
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

// The content view of a window, in which the core paints: its background,
// and over the core's content the decorations of the desktop side (the
// bottom bar's texts, the header and divider of selection lists).
class TarnoWindowContentView : public TarnoView {
 public:
  explicit TarnoWindowContentView(QWidget* parent);
  // A text drawn into the bottom bar, offset points from the right edge
  // (one text per offset: drawing again replaces it).
  struct BarText {
    std::string text;
    int offset;
  };
  const std::vector<BarText>& barTexts() const { return barTexts_; }
  void drawInBottomBar(const std::string& text, int offset);
  // The selection list's header and divider, painted from the toolbar
  // height of the definition down to the bottom bar.
  void setListDecoration(bool on, int toolbarHeight) {
    listDecoration_ = on;
    listTop_ = toolbarHeight;
    update();
  }
  bool listDecoration() const { return listDecoration_; }
  // The bottom bar's height (the part of the content below the core's).
  int bottomBorder = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<BarText> barTexts_;
  bool listDecoration_ = false;
  int listTop_ = 0;
};

// A page item of a tab view: its identifier ("tab" for the definition's
// pages; "details", "descriptions", "comments" for the comment pages), its
// label, its tile number and the tile view it shows.
struct TarnoTabViewItem {
  std::string identifier;
  std::string label;
  int tn = 0;
  TarnoTile* tile = nullptr;
};

// The window's side drawer: a view beside the content (on the left in a
// mirrored window, else on the right) holding the drawer's content view
// (tile -2). The window widens by the drawer while it is open.
class TarnoDrawer : public TarnoView {
 public:
  TarnoDrawer(QWidget* parent, int width, bool left);
  TarnoView* contentView() const { return content_; }
  bool isOpen() const { return open_; }
  bool onLeft() const { return left_; }
  int drawerWidth() const { return width_; }
  void setOpen(bool open) { open_ = open; }

 private:
  TarnoView* content_;
  int width_;
  bool left_;
  bool open_ = false;
};

// A tab view: a tab bar over the selected page's tile. Type 0 holds the
// window's tiles 1 and up, type 1 the comment tiles.
class TarnoTabView : public TarnoView {
 public:
  TarnoTabView(QWidget* parent, int type);
  int type() const { return type_; }
  QTabBar* tabBar() const { return bar_; }
  // The view holding the pages: on Qt the tab view itself (its pages are
  // its children, shown one at a time under the bar).
  QWidget* tabView() { return this; }
  // The frame of the pages inside the view (its own coordinates).
  OSRectF contentRect() const;
  // Appends (or inserts at index) a page for tile tn with the label.
  TarnoTile* addPage(int wn, int tn, const std::string& label, int index = -1);
  // Adds an item made by OSGetHTab or AddCommentTile (the view takes it).
  void addItem(TarnoTabViewItem* item, int index = -1);
  int count() const { return int(tiles_.size()); }
  TarnoTile* tile(int index) const;
  const TarnoTabViewItem* item(int index) const;
  // Selects the page at index: its tile shows, the others hide; the
  // window's current tile follows unless quiet.
  void selectIndex(int index, bool quiet = false);
  int selectedIndex() const;

 private:
  int type_;
  QTabBar* bar_;
  std::vector<TarnoTile*> tiles_;
  std::vector<std::unique_ptr<TarnoTabViewItem>> items_;
  bool selecting_ = false;
};

// The vertical tab group: segments top to bottom, 20 points each; segment
// k stands for flip k + 1 and carries the control number of its
// vertical-tab control as tag. At most 1000 segments.
// One segment of the vertical tab group: its label and the control number
// of its vertical-tab control.
struct TarnoVTab {
  std::string label;
  int64_t tag = 0;
};

class TarnoVTabSegmentedControl;

// The segments of the vertical tab group and their drawing from the
// numbered images (dark appearance: the numbers 100 higher; mirrored
// windows: each image turned left to right).
class TarnoVTabSegmentedCell {
 public:
  explicit TarnoVTabSegmentedCell(TarnoVTabSegmentedControl* control) : control_(control) {}
  // The tab of segment i, made when there is none yet.
  TarnoVTab* getVTab(int i);
  void setTag(int64_t tag, int segment) { getVTab(segment)->tag = tag; }
  void setLabel(const std::string& label, int segment) { getVTab(segment)->label = label; }
  TarnoVTabSegmentedControl* control() const { return control_; }
  // Draws segment a into the frame (top-down coordinates of the view).
  void drawSegment(QPainter& painter, int a, const QRectF& frame, QWidget* view);
  // The picture numbers segment a is drawn from: top piece (0 none),
  // filler, bottom piece.
  struct Pieces {
    int top, filler, bottom;
  };
  static Pieces piecesFor(int a, int selected, int count, bool dark);
  std::vector<TarnoVTab> segments;

 private:
  TarnoVTabSegmentedControl* control_;
};

class TarnoVTabSegmentedControl : public TarnoView {
 public:
  static constexpr int kMaxSegments = 1000;
  explicit TarnoVTabSegmentedControl(QWidget* parent);
  ~TarnoVTabSegmentedControl() override;
  int segmentCount() const { return count_; }
  bool setSegmentCount(int count);
  int selectedSegment() const { return selected_; }
  void setSelectedSegment(int segment) {
    selected_ = segment;
    update();
  }
  int pressedSegment() const { return pressedSegment_; }
  void setPressedSegment(int segment) { pressedSegment_ = segment; }
  void setSegment(int index, int tag, const std::string& label);
  int tagForSegment(int index) const;
  std::string labelForSegment(int index) const;
  int segmentAt(const QPoint& point) const;
  QRectF rectForSegment(int i) const { return QRectF(0, 20.0 * i, width(), 20); }
  TarnoVTabSegmentedCell* cell() const { return cell_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TarnoVTabSegmentedCell* cell_;
  int count_ = 0;
  int selected_ = 0;
  int pressedSegment_ = 0;
};

// The data source of a window's view-based tables (the comment and
// description lists, and the workflow list's rows): the window it serves.
// One per native window, made when the window opens; rows are read from
// the core as the tables ask (amac/qt/qtviews.cpp).
class TarnoTableView;
class TarnoViewBasedDataSource {
 public:
  explicit TarnoViewBasedDataSource(int wn) : wn_(wn) {}
  int wn() const { return wn_; }
  void setWn(int wn) { wn_ = wn; }
  int numberOfRowsInTableView(TarnoTableView* table) const;
  bool selectionShouldChangeInTableView(TarnoTableView* table) const;
  bool isGroupRow(TarnoTableView*, int) const { return false; }
  int heightOfRow(TarnoTableView* table, int row) const;
  // The plain row view of the row's size (null for other kinds).
  QWidget* rowViewForRow(TarnoTableView* table, int row) const;
  // A workflow main row with a colour gets its dot.
  void didAddRowView(TarnoTableView* table, QWidget* rowView, int row) const;
  QWidget* viewForTableColumn(TarnoTableView* table, int row) const;
  QWidget* commentsViewForTableColumn(TarnoTableView* table, int row) const;
  QWidget* descriptionsViewForTableColumn(TarnoTableView* table, int row) const;

 private:
  int wn_;
};

class TarnoWindow : public QWidget {
 public:
  explicit TarnoWindow(int wn);
  ~TarnoWindow() override;
  int Wn;
  bool Closing = false;
  bool keyinput = false;
  // The event the window is dispatching to its views at this moment (null
  // between events): lists read it to tell a key press from a click.
  QEvent* CurEvent = nullptr;
  void setCurEvent(QEvent* event) { CurEvent = event; }
  // The picture panel open for this window, if any: a picture chosen
  // after the window closed goes nowhere.
  QPointer<QWidget> PictureTaker;
  void setpicturetaker(QWidget* panel) { PictureTaker = panel; }
  // The view the core draws into; the tiles' tab views; the toolbar.
  TarnoWindowContentView* contentView() const { return content_; }
  TarnoView* getMainContentView() const;
  // The tile views of the pages (tile t is entry t - 1), the comment
  // tiles (the first, when present, is the main content view), the grey
  // veil over a loading pipeline board, the view-based tables' source.
  std::vector<TarnoTile*>& tileTabViewArray() { return _tileTabViewArray; }
  std::vector<TarnoView*>& commentTabViewArray() { return _commentTabViewArray; }
  const std::vector<TarnoView*>& commentTabViewArray() const { return _commentTabViewArray; }
  QWidget* greyWorkflowBlocker() const { return _greyWorkflowBlocker; }
  void setGreyWorkflowBlocker(QWidget* veil) { _greyWorkflowBlocker = veil; }
  TarnoViewBasedDataSource* viewBasedDataSource() const { return _viewBasedDataSource.get(); }
  void setViewBasedDataSource(TarnoViewBasedDataSource* source) { _viewBasedDataSource.reset(source); }
  // The tiles' tab view (type 0) under the main content view; null
  // without one. Kept once found: a window of many views asks for it at
  // every page it builds.
  TarnoTabView* mainTabView() const;
  void setMainTabView(TarnoTabView* pane) const { mainPane_ = pane; }
  QToolBar* toolbar() const { return WindowToolBar; }
  QToolBar* ownToolBar();
  // The window's own menu bar, showing the application's menus (none for
  // popovers and full-screen kiosk windows); made by showMenuBar.
  QMenuBar* menuBar() const { return menuBar_; }
  void showMenuBar();
  void mirrorMenuBar();
  // The side drawer, made at the first call with the definition's drawer
  // width (none for the master window); its toolbar button "tb_drawer" is
  // put back at the toolbar's edge whenever it is missing there.
  TarnoDrawer* getDrawer();
  // Opens a closed drawer and closes an open one (the drawer button).
  void ToggleDrawer();
  // Marks the window for a repaint with its tables reloaded.
  void setDelayedUpdate();
  // The window's field editor, made at its first use (qtfields).
  TarnoFieldEditor* tarnoFieldEditor();
  // The field editor attached to the field that starts editing.
  TarnoFieldEditor* windowWillReturnFieldEditor(QWidget* field);
  // Content size in points; the menu bar and the toolbar (if any) stand
  // above it.
  void setContentSize(int width, int height);
  int toolbarHeight() const;
  int menuBarHeight() const;
  // The height above the content: menu bar and toolbar.
  int topInset() const { return menuBarHeight() + toolbarHeight(); }
  // The width the open drawer adds beside the content.
  int drawerInset() const;
  // The content view's size is laid out again (after a resize).
  void layoutContent();
  // The event gate: events of the platform window pass here first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Installs the gate on the platform window (after it exists).
  void installGate();
  // The drag of the core's open track starts from this window (an icon
  // dragged out of one of its buttons); returns when the drag has ended.
  void startCoreDrag();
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
  // The core's handler of an event; true when it took the event.
  bool treatEvent(QEvent* event);
  // Whether the reconnect lock swallows the click or key.
  bool reconnectLock(QEvent* event) const;
  bool treatKey(QKeyEvent* event);
  bool treatMouseDown(QMouseEvent* event);
  bool treatMouseUp(QMouseEvent* event);
  bool treatDrag(QMouseEvent* event);
  bool treatWheel(QWheelEvent* event);
  int32_t pointOf(const QPointF& windowPos) const;
  // The drag's point over the window as the core takes it (an M4Point
  // from the content's top left).
  int32_t draggingLocation(const QDropEvent* event) const;
  TarnoWindowContentView* content_;
  QToolBar* WindowToolBar = nullptr;
  std::vector<TarnoTile*> _tileTabViewArray;
  std::vector<TarnoView*> _commentTabViewArray;
  QPointer<QWidget> _greyWorkflowBlocker;
  std::unique_ptr<TarnoViewBasedDataSource> _viewBasedDataSource;
  QMenuBar* menuBar_ = nullptr;
  TarnoDrawer* drawer_ = nullptr;
  bool gateInstalled_ = false;
  TarnoFieldEditor* _tarnoFieldEditor = nullptr;
  mutable QPointer<TarnoTabView> mainPane_;
};

// Set while a window lays itself out after a resize: page selections then
// leave the focus where it is.
extern bool gResizingWin;

// A colour of the core's palette (channels 0..65535 scaled to 0..1); pattern 110
// is clear (white, alpha 0).
QColor GUIMakeColor(int pattern);

// Turns a view frame round within its tile in a mirrored window.
void MirrorViewFrame(int wn, OSRectF* f);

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
// A new page item for control cn (not yet in a tab view): a horizontal
// tab's label and page number, else the empty label and the control's
// tile; its tile sized to the main tab view's pages; mask receives 18.
TarnoTabViewItem* OSGetHTab(int wn, int cn, TarnoTile** tile, uint64_t* mask);
// Item n - 1 of the main tab view (n a position, not a tile number).
const TarnoTabViewItem* TabViewItem(int wn, int n);
// One comment page: tile tn labelled with the interface text textNo,
// appended to the window's comment tiles and to the tab view.
void AddCommentTile(int wn, int tn, const std::string& identifier, int textNo, TarnoTabView* view);
// Moves control cn's view to a core rectangle; moves the scroll bars after
// a resize and refreshes the window's data; the vertical tab group keeps
// its frame.
void MoveM4Control(int wn, int cn, const M4Rect& rect);
void AdjustControls(int wn);
void AdjustVTabGroup(int wn);
// Ends the modal loop; the native window of wn for reopening in place;
// the edited mark from the record state.
void OSQuitModal();
// The drawer's button at the toolbar's edge (tag -2): a triangle towards
// the side the drawer opens on; a click opens or closes the drawer.
QToolButton* OSCreateToggleDrawer(int wn);
TarnoWindow* RetainOSWindow(int wn);
void OSUpdateWindowState(int wn);

// ---- Geometry and ordering ----

// The content rectangle: 0, 0, height - 1, width - 1 (zeros while closing).
void GUIWindowRect(TarnoWindow* window, M4Rect* out);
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
// Control cn's view (a list's outer view) in the content's coordinates:
// top left from the content's top left, right and bottom inclusive; all
// zero without a view.
void GetOSControlRect(int wn, int cn, M4Rect* out, int unused = 0);
// The record of the window's matrix control; null without one.
struct acdesc;
acdesc* WindowTableAcp(int wn);
// A matrix's scroll view takes the height of the window's matrix
// rectangle, its top edge kept; other views are left alone.
void AdjustMatrixRect(QWidget* view, int wn);
// The window's move list (by its selection type: record list, string list,
// system list; else the first of them it has) selects the next or previous
// row.
void OSListMoveDown(int wn);
void OSListMoveUp(int wn);
// The window runs its delayed update (a repaint with its tables reloaded)
// 0.1 s later; nothing when it is gone by then.
void OSSetDelayedUpdate(int wn);
// Whether the window shows one matrix alone: it has a settings block of a
// single record and no control on tile 0 but the matrix and vertical tabs
// (hasTabs: it has vertical tabs).
bool SingleMatrixWindow(int wn, bool* hasTabs);
// Where the text handle of the control's record field lies in the
// window's record buffer; null without a record or a bound field.
struct Cdesc;
void* EFTextFieldHandlep(int wn, const Cdesc* cd);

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
// The key's text as typed without the modifiers ("q" for Ctrl-Q); empty
// for a key without text.
QString charactersIgnoringModifiers(const QKeyEvent* event);
// The key code and modifier bits of a Qt key event, as the core takes
// them; false when the key has no code (a lone modifier).
bool ShellKeyCodes(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers, std::vector<uint32_t>* keys,
                   uint64_t* flags);
