// The native windows on Qt: the window class with its content view, menu
// bar, drawer, event gate, keys and drops, the controls moved with it, and
// the look-ups of windows and their controls.
#include "amac/qt/qtwindow.h"
#include "amac/qt/qtwindow_int.h"

#include "amac/qt/qtdraw.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QTimer>
#include <QCursor>
#include <QCloseEvent>
#include <QDrag>
#include <QEvent>
#include <QDragEnterEvent>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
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
#include "commands/w4menus.h"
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
#include "controls/w4track.h"
#include "lists/u4drophilite.h"
#include "controls/w4scroll.h"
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

// Main thread only.
std::map<int, TarnoWindow*> g_windows;
unsigned g_toolbarCounter = 0;
namespace {
std::set<std::string> g_stubsAlerted;
}  // namespace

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

void stub_message(const std::string& text) {
  hstring line;
  line.copyc(text.c_str());
  LogText(line, kVerbSilent, nullptr);
  if (g_stubsAlerted.insert(text).second && gShellStubAlert) gShellStubAlert(text);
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
  if (!closed && WindowOpen(wn) && g_windows.count(wn)) {
    Closing = false;
    // The window stays (a question about its changes was answered Cancel).
    // While it was closing nothing of it was drawn: what the question
    // uncovered meanwhile lacks its views (the buttons), so all of it is
    // drawn again.
    update();
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  }
}

// The window became the key window: the core's front and key window
// follow, and its child windows come forward.
void TarnoWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || Closing || opening || !WindowOpen(Wn)) return;
  WinGlobals& g = Wst();
  if (g.frontWn != Wn) activateWn(short(Wn));
  g.keyWn = int16_t(Wn);
  // The menus' items and short keys follow the window in front.
  AdjustMenus(Wn);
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
  // Return opens the list row that has the focus, as a double-click on it
  // does, though it was never chosen: the core opens the chosen row.
  if (toCore && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
    if (auto* table = dynamic_cast<TarnoTableView*>(QApplication::focusWidget()); table && table->window() == this)
      table->chooseFocusedRow();
  // Home and End (with Shift, choosing) move the caret of the field, cell
  // or text being edited to its start or end, as everywhere on this
  // desktop; the core takes them (the window scrolled to its start or end)
  // only where no text has the keyboard.
  if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)))
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == this) {
      const auto* line = qobject_cast<QLineEdit*>(focus);
      const auto* text = qobject_cast<QPlainTextEdit*>(focus);
      if (line || (text && !text->isReadOnly())) return false;
    }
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
  if (of_class(Wn, "RepWClass")) {
    // With HTML reports the report's web view scrolls itself.
    if (gbasep->sw.htmlReports) return false;
    // A report is painted from its bar's scroll position, which the bar's
    // own moves change too: the wheel moves that position (kept in range,
    // the bar following), whichever control the bar is, over the body as
    // over the bar.
    const int bar = FirstScrollbarNo(Wn);
    acdesc* a = bar >= 0 ? WindowAcd(Wn, bar) : nullptr;
    if (!a) return false;
    RepSetScr(Wn, bar, int32_t(std::trunc(a->scroll - 4 * event->angleDelta().y() / 120.0)));
    SetUpdate(short(Wn));
    return true;
  }
  const int s = FirstScrollbar(Wn), n = WdCntControls(short(Wn));
  const bool coreDrawn =
      of_class(Wn, "DocPreWClass") || of_class(Wn, "RepGenDClass") || of_class(Wn, "DocWClass");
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
    // A dragged record, row or icon drops here now.
    SetDropWindow(Wn);
    SetUpdate(short(Wn));
  }
  event->acceptProposedAction();
}

void TarnoWindow::dragLeaveEvent(QDragLeaveEvent*) {
  if (Track().dropWn == Wn) SetDropWindow(0);
}

void TarnoWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  if (!WindowOpen(Wn) || of_class(Wn, "PipelineWClass")) return;
  KeepPort keep;
  SetThreadgWn(Wn);
  const int32_t point = draggingLocation(event);
  const int shift = event->modifiers() & Qt::ShiftModifier ? 1 : 0;
  if (gOSWindowHandlers.trackControl) gOSWindowHandlers.trackControl(Wn, point);
  SetDropWindow(Wn);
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
  // The forward Delete key, with no field in editing, is no typing: with
  // a matrix row selected (or in a document window) it is the core's
  // Delete key, Edit > Clear of the row; else it goes on to the view that
  // has the focus. It never types into the first field.
  const uint32_t deleteKey = 127;
  if (const WindDesc* d = WindowDesc(wn); d && d->fn <= 0 && count == 1 && keys[0] == 0xF728 &&
                                          !(modifiers & (kShellCommand | kShellControl | kShellOption))) {
    const int mc = MatrixCn(wn, 0);
    const acdesc* matrix = mc >= 0 ? WindowAcd(wn, mc) : nullptr;
    if (!(matrix && matrix->sel >= 0) && WindowType(wn) != 11) {
      if (w && NativeWindowOf(wn) == w) w->keyinput = keptInput;
      return false;
    }
    keys = &deleteKey;
    modifiers &= ~uint64_t(kShellFunction);
  }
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
