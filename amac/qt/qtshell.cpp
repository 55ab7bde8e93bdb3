#include "amac/qt/qtshell.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QWidgetAction>
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QFileDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <map>
#include <memory>

#include "amac/qt/qtdraw.h"
#include "platform/osapp.h"
#include "platform/osevent.h"
#include "platform/osmenus.h"
#include "platform/osrunloop.h"
#include "platform/ossystem.h"
#include "platform/oswindows.h"
#include "amac/qt/qttext.h"
#include "amac/qt/qtwindow.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "commands/w4menus.h"
#include "winmgr/w4window.h"

namespace {

QMessageBox* g_alert = nullptr;      // the alert on screen (innermost)
QFileDialog* g_panel = nullptr;      // the panel on screen
bool g_panelIsSave = false;
std::string g_saveFolder;            // the folder the last save panel showed

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// An alert's dismissal timer: the alert it presses, and the caller's
// handle, cleared once the timer has gone so that nobody invalidates it
// again after the run loop freed it.
struct AlertTimer {
  QMessageBox* box;
  OSTimer* timer;
};

void press_alert(OSTimer* timer, void* info) {
  auto* a = static_cast<AlertTimer*>(info);
  a->timer = nullptr;
  OSTimerInvalidate(timer);
  if (g_alert == a->box) QtShellPressAlert();
}

// Runs modal passes until done is set (the dialog finished).
void run_modal(const bool& done) {
  OSWatchQuitSignals();
  while (!done) OSRunLoopRunOnce(kOSModeModal, kOSDistantFuture);
}

}  // namespace

namespace {

bool (*g_appKeyHandler)(const OSEvent&) = nullptr;

// Key presses with Ctrl (our Command) meet the application's key commands
// before any window: a key they take never reaches the window.
class AppKeyFilter : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier)) return false;
    // Only the first receiver of the event (the focus widget) is asked:
    // Qt offers it to the widget's parents too.
    if (target != QApplication::focusWidget() && QApplication::focusWidget()) return false;
    OSEvent e{};
    e.type = kOSEventKeyDown;
    const Qt::KeyboardModifiers m = key->modifiers();
    if (m & Qt::ControlModifier) e.modifiers |= kOSCommandKeyMask;
    if (m & Qt::MetaModifier) e.modifiers |= kOSControlKeyMask;
    if (m & Qt::AltModifier) e.modifiers |= kOSOptionKeyMask;
    if (m & Qt::ShiftModifier) e.modifiers |= kOSShiftKeyMask;
    // The characters ignoring the modifiers: the key's own character.
    const int k = key->key();
    char c = 0;
    if (k >= Qt::Key_A && k <= Qt::Key_Z) c = char('a' + (k - Qt::Key_A));
    else if (k >= 0x20 && k < 0x7f) c = char(k);
    if (!c) return false;
    e.chars[0] = c;
    return g_appKeyHandler ? g_appKeyHandler(e) : TreatAppKeyEvent(e);
  }
};

// Keys typed while the main thread waits (for a flag, for a server's
// reply) stay queued and reach their windows once the wait is over, in the
// order typed: the operation that waits (a record window filling its new
// record, a save) ends first, as it would had the keys come after it. The
// wait's passes would otherwise hand them to a window in the middle of
// that operation, which then writes its record over what they typed. Keys
// that come while some are still queued join the queue behind them.
class HeldKeys : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    if (event == passing_ || !(waiting() || !held_.empty())) return false;
    // A modal alert or window takes its keys: it asks for an answer now.
    if (QApplication::activeModalWidget()) return false;
    // No menu shortcut runs now: the key goes on as a press, which waits.
    if (type == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    // A key meets its window first, then the window's focus widget: it is
    // held on its way to the window, which gives it to the widget that has
    // the focus once it is let through.
    auto* window = qobject_cast<QWindow*>(target);
    if (!window) return false;
    held_.push_back(Held{QPointer<QWindow>(window), std::unique_ptr<QEvent>(event->clone())});
    return true;
  }

  // The queued keys go to their windows while no wait runs; a key whose
  // work waits leaves the rest queued until that wait is over.
  void release() {
    while (!held_.empty() && !waiting() && !QApplication::activeModalWidget()) {
      Held next = std::move(held_.front());
      held_.pop_front();
      if (!next.window) continue;
      const QEvent* outer = passing_;
      passing_ = next.event.get();
      QCoreApplication::sendEvent(next.window, next.event.get());
      passing_ = outer;
    }
  }

 private:
  struct Held {
    QPointer<QWindow> window;
    std::unique_ptr<QEvent> event;
  };
  // A wait for a flag, or a request whose reply the main thread waits for
  // (its send level counts the requests under way).
  static bool waiting() { return (gbasep && gbasep->waitForAnswer) || GetThreadSendLevel() != 0; }

  std::deque<Held> held_;
  const QEvent* passing_ = nullptr;  // the queued key being let through
};

HeldKeys* g_heldKeys = nullptr;

}  // namespace

// "DarkMode" on: the Fusion style with a dark palette; off: the
// platform's own style and palette.
static void apply_appearance(bool dark) {
  static const QString initialStyle = QApplication::style()->name();
  if (!dark) {
    QApplication::setStyle(QStyleFactory::create(initialStyle));
    QApplication::setPalette(QApplication::style()->standardPalette());
    return;
  }
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor window(45, 45, 45), base(30, 30, 30), text(230, 230, 230), accent(42, 130, 218);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, accent);
  QApplication::setPalette(p);
}

void QtShellSetAppKeyHandler(bool (*handler)(const OSEvent& event)) { g_appKeyHandler = handler; }

bool QtShellStart() {
  if (QCoreApplication::instance()) return true;
  // The application object keeps argc by reference: it must outlive it.
  static int argc = 1;
  static char name[] = "tarno";
  static char* argv[] = {name, nullptr};
  // Web views (the web engine module, loaded at the first one) share
  // their rendering contexts with the application's; the engine asks for
  // this before the application exists, so it is set whether or not a web
  // view ever comes.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  qApp->installEventFilter(new AppKeyFilter);
  // Installed last, it sees keys before the application's key commands.
  g_heldKeys = new HeldKeys;
  qApp->installEventFilter(g_heldKeys);
  QtShellInstallMenuMirror();
  QtShellInstallPumpWindows();
  QtShellStartNotifications();
  OSSetAppearanceApplier(apply_appearance);
  UpdateDarkModeSetting();
  return QGuiApplication::primaryScreen() != nullptr;
}

bool QtShellStarted() { return QCoreApplication::instance() != nullptr; }

int QtShellWait(pollfd* fds, unsigned long count, int timeoutMs) {
  // A wait for a reply while a window paints (the server's answer to what
  // the painting asked) dispatches no Qt event: an expose then would paint
  // the same window again inside its own painting, which ends the painter
  // under it. The descriptors alone are waited on; the windows' events
  // wait until the painting is done. A modal window's or a tracking pass
  // needs them and has them.
  if (QtDrawing() && OSRunLoopCurrentMode() == kOSModeDefault) {
    for (size_t i = 0; i < count; i++) fds[i].revents = 0;
    return ::poll(fds, nfds_t(count), timeoutMs);
  }
  // Qt's pending events first, without waiting.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (g_heldKeys) g_heldKeys->release();
  for (size_t i = 0; i < count; i++) fds[i].revents = 0;
  int ready = ::poll(fds, nfds_t(count), 0);
  if (ready != 0 || timeoutMs == 0) return ready;
  // Wait in Qt's dispatcher: our descriptors become notifiers for this
  // wait, the deadline a single-shot timer. Any Qt event also ends the
  // wait; the pass then looks at its descriptors without waiting.
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  notifiers.reserve(count);
  for (size_t i = 0; i < count; i++) notifiers.push_back(std::make_unique<QSocketNotifier>(fds[i].fd, QSocketNotifier::Read));
  QTimer deadline;
  if (timeoutMs > 0) {
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
  }
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (auto& n : notifiers) n->setEnabled(false);
  for (size_t i = 0; i < count; i++) fds[i].revents = 0;
  return ::poll(fds, nfds_t(count), 0);
}

namespace {

// A menu's pop-up, a tool tip or a completer's list: windows that close
// by themselves as soon as the box takes the focus, so no box belongs to
// them (a box parented to a pop-up that closes stands at the screen's
// corner).
bool is_passing(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return type == Qt::Popup || type == Qt::ToolTip || qobject_cast<const QMenu*>(w) != nullptr;
}

// The window an alert or a question belongs to: the active window of the
// program, else the program's front window, else its top visible window.
// The box is that window's dialog, so that it stays above it (never
// behind a list that comes to the front later) and opens over it.
QWidget* alert_parent() {
  // When the window that was active has just closed (the window whose Run
  // started the work the box answers, the wait window), no window is
  // active until the window system gives one the focus: the front window
  // is the one the box answers.
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
  if (gOSWindowManager.frontWindow)
    if (TarnoWindow* front = NativeWindowOf(gOSWindowManager.frontWindow()); front && front->isVisible())
      return front;
  const QWidgetList tops = QApplication::topLevelWidgets();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if ((*it)->isVisible() && (*it)->isWindow() && !qobject_cast<QMessageBox*>(*it) && !is_passing(*it)) return *it;
  return nullptr;
}

// Shows the box modally and runs modal passes until it closes; the
// button it closed with (as a standard button, 0 when closed otherwise).
// The box is its parent's child: when that window goes while the box
// shows, the box goes with it and the wait ends.
int run_box(QMessageBox* box, long autoDismissMs) {
  QPointer<QMessageBox> alive(box);
  const QPointer<QWidget> owner = box->parentWidget();
  box->setWindowTitle(QStringLiteral("Tarno"));
  box->setWindowModality(Qt::ApplicationModal);
  bool done = false;
  int result = 0;
  QObject::connect(box, &QMessageBox::buttonClicked,
                   [box, &result](QAbstractButton* button) { result = int(box->standardButton(button)); });
  QObject::connect(box, &QDialog::finished, [&done](int) { done = true; });
  QObject::connect(box, &QObject::destroyed, [&done] { done = true; });
  QMessageBox* outer = g_alert;
  g_alert = box;
  AlertTimer dismiss{box, nullptr};
  if (autoDismissMs >= 0)
    dismiss.timer = OSTimerAdd(double(autoDismissMs) / 1000.0, false, press_alert, &dismiss, kOSModeModal);
  // show(), not open(): open() makes the box modal to its parent window
  // alone, and every other window would go on taking keys and clicks.
  box->show();
  run_modal(done);
  if (dismiss.timer) OSTimerInvalidate(dismiss.timer);
  g_alert = outer;
  if (alive) {
    alive->disconnect();
    alive->hide();
    delete alive.data();
  }
  // The window the box belonged to takes the keys again: as the box goes,
  // the window system gives the focus to no window of the program.
  if (owner && owner->isVisible()) owner->activateWindow();
  return result;
}

QMessageBox* new_box(QMessageBox::Icon icon, const std::string& text) {
  auto* box = new QMessageBox(alert_parent());
  box->setIcon(icon);
  box->setText(QString());
  box->setInformativeText(QtText(text));
  return box;
}

}  // namespace

void QtShellAlert(QtAlertKind kind, const std::string& text, long autoDismissMs) {
  QMessageBox* box = new_box(kind == kQtAlertCheckmark ? QMessageBox::Information : QMessageBox::Warning, text);
  box->setStandardButtons(QMessageBox::Ok);
  box->setDefaultButton(QMessageBox::Ok);
  (void)run_box(box, autoDismissMs);
}

int QtShellQuestion(const std::string& text, bool withCancel) {
  QMessageBox* box = new_box(QMessageBox::Question, text);
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (withCancel) buttons |= QMessageBox::Cancel;
  box->setStandardButtons(buttons);
  box->setDefaultButton(QMessageBox::Yes);
  // Escape (and the close box) is Cancel, or No where there is no Cancel.
  box->setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
  const int clicked = run_box(box, -1);
  if (clicked == QMessageBox::Yes) return 1;
  if (clicked == QMessageBox::No || !withCancel) return 4;
  return 2;
}

bool QtShellPressAlert() {
  if (!g_alert) return false;
  QAbstractButton* first = g_alert->defaultButton();
  if (!first) first = g_alert->button(QMessageBox::Ok);
  if (first) first->click();
  else g_alert->done(0);
  return true;
}

std::string QtShellAlertText() { return g_alert ? to_utf8(g_alert->informativeText()) : std::string(); }

namespace {

// An answer given through QtShellAnswerPanel: the path as given.
bool g_answered = false;
std::string g_answeredPath;

// Runs the panel; true with the chosen path when the user confirmed.
bool run_panel(QFileDialog& dialog, bool save, std::string& chosen) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setWindowModality(Qt::ApplicationModal);
  bool done = false;
  int result = 0;
  QObject::connect(&dialog, &QDialog::finished, [&](int r) {
    result = r;
    done = true;
  });
  QFileDialog* outer = g_panel;
  const bool outerSave = g_panelIsSave;
  g_panel = &dialog;
  g_panelIsSave = save;
  g_answered = false;
  // show(), not open(), which would make the panel modal to no window.
  dialog.show();
  run_modal(done);
  g_panel = outer;
  g_panelIsSave = outerSave;
  dialog.hide();
  if (result != QDialog::Accepted) return false;
  if (g_answered) {
    chosen = g_answeredPath;
    g_answered = false;
    return true;
  }
  if (dialog.selectedFiles().isEmpty()) return false;
  chosen = to_utf8(dialog.selectedFiles().first());
  return true;
}

}  // namespace

bool QtShellSavePanel(std::string& name, const std::string& extension) {
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!extension.empty()) {
    // The one type is offered, and any other beside it.
    dialog.setNameFilters({QStringLiteral("*.") + QtText(extension), QStringLiteral("*")});
    dialog.setDefaultSuffix(QtText(extension));
  }
  // As the platform's shared panel does, the panel opens in the folder
  // it last showed.
  if (!g_saveFolder.empty()) dialog.setDirectory(QtText(g_saveFolder));
  dialog.selectFile(QtText(name));
  std::string chosen;
  const bool ok = run_panel(dialog, true, chosen);
  // The folder of the file chosen (a name typed with a folder in it goes
  // there), else the folder the panel showed.
  g_saveFolder = to_utf8(ok ? QFileInfo(QtText(chosen)).absolutePath() : dialog.directory().absolutePath());
  name = ok ? chosen : std::string();
  return ok;
}

std::string QtShellSavePanelFolder() { return g_saveFolder; }

namespace {

void setup_open_panel(QFileDialog& dialog, const std::vector<std::string>& types, bool dirs, const std::string& title,
                      const std::string& prompt) {
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(dirs ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (!types.empty()) {
    QString filter;
    for (const std::string& type : types) filter += (filter.isEmpty() ? "*." : " *.") + QtText(type);
    dialog.setNameFilter(filter);
  }
  if (!title.empty()) dialog.setWindowTitle(QtText(title));
  if (!prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QtText(prompt));
}

}  // namespace

bool QtShellOpenPanel(std::string& path, const std::vector<std::string>& types, bool dirs, const std::string& title,
                      const std::string& prompt) {
  QFileDialog dialog;
  setup_open_panel(dialog, types, dirs, title, prompt);
  return run_panel(dialog, false, path);
}

bool QtShellPicturePanel(int wn, std::string& path, const std::vector<std::string>& types) {
  QFileDialog dialog;
  setup_open_panel(dialog, types, false, "", "");
  QPointer<TarnoWindow> w = NativeWindowOf(wn);
  if (w) w->setpicturetaker(&dialog);
  const bool chosen = run_panel(dialog, false, path);
  if (!w) return chosen;
  // The window closed meanwhile (its number may show another window by
  // now): the picture goes nowhere.
  const bool same = !w->Closing && NativeWindowOf(wn) == w.data() && w->PictureTaker == &dialog;
  if (w->PictureTaker == &dialog) w->setpicturetaker(nullptr);
  return chosen && same;
}

QtPanelState QtShellPanelState() {
  QtPanelState state;
  if (!g_panel) return state;
  state.open = true;
  state.save = g_panelIsSave;
  state.title = to_utf8(g_panel->windowTitle());
  state.acceptLabel = to_utf8(g_panel->labelText(QFileDialog::Accept));
  state.dirs = g_panel->fileMode() == QFileDialog::Directory;
  for (const QString& f : g_panel->nameFilters()) state.filters.push_back(to_utf8(f));
  // The name as the panel's name field shows it.
  if (auto* edit = g_panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) state.proposedName = to_utf8(edit->text());
  return state;
}

bool QtShellAnswerPanel(bool accept, const std::string& path) {
  if (!g_panel) return false;
  if (!accept) {
    g_panel->reject();
    return true;
  }
  g_answered = true;
  g_answeredPath = path;
  g_panel->setDirectory(QFileInfo(QtText(path)).absolutePath());
  g_panel->QDialog::done(QDialog::Accepted);
  return true;
}

// ---- Menus ----

namespace {

std::map<const OSMenu*, QMenu*> g_qtMenus;
QMenuBar* g_menuBar = nullptr;
QMenu* g_popUp = nullptr;
void (*g_barObserver)() = nullptr;

QKeySequence sequence_of(const OSMenuItem& item) {
  if (!item.key || item.key == 11) return QKeySequence();
  int code;
  const char c = item.key;
  if (c >= 'a' && c <= 'z') code = Qt::Key_A + (c - 'a');
  else code = QChar(c).toUpper().unicode();
  int mods = 0;
  if (item.modifiers & kOSCommandKeyMask) mods |= Qt::CTRL;
  if (item.modifiers & kOSControlKeyMask) mods |= Qt::META;
  if (item.modifiers & kOSOptionKeyMask) mods |= Qt::ALT;
  if (item.modifiers & kOSShiftKeyMask) mods |= Qt::SHIFT;
  return QKeySequence(mods | code);
}

void mirror_menu(const OSMenu* menu);

// A menu item chosen by its short key or in a window's menu bar acts on
// the window that was active: the core's current window is only set while
// the core handles one of its events, which a menu action is not.
void do_menu_item(const OSMenu* menu, int tag) {
  const int previous = GetThreadgWn();
  const int wn = WFind(QApplication::activeWindow());
  if (wn > 0) SetThreadgWn(wn);
  OSDoMenuItem(menu, tag);
  if (wn > 0 && GetThreadgWn() == wn) SetThreadgWn(previous);
}

// The Qt menu of a model menu, made and filled at its first use (menus
// built before the application object existed are mirrored then).
QMenu* qt_menu(const OSMenu* menu) {
  auto it = g_qtMenus.find(menu);
  if (it != g_qtMenus.end()) return it->second;
  QMenu* q = new QMenu;
  g_qtMenus[menu] = q;
  // A bar menu about to open shows its items as the core enables them for
  // the window in front now (its record may have changed state since the
  // window came forward).
  // Paste is the field editor's own: on while a field that takes typing
  // has the keyboard and the clipboard holds text.
  QObject::connect(q, &QMenu::aboutToShow, [menu, q] {
    for (int slot : {kSlotFile, kSlotEdit, kSlotCommand, kSlotWindow})
      if (OSMenuInSlot(slot) == menu) AdjustMenus(Wst().frontWn);
    if (OSMenuInSlot(kSlotEdit) != menu) return;
    QWidget* focus = QApplication::focusWidget();
    const auto* line = qobject_cast<QLineEdit*>(focus);
    const auto* text = qobject_cast<QPlainTextEdit*>(focus);
    const bool typing = (line && !line->isReadOnly()) || (text && !text->isReadOnly());
    const bool clip = QGuiApplication::clipboard() && !QGuiApplication::clipboard()->text().isEmpty();
    for (QAction* action : q->actions())
      if (action->data().toInt() == 5 && !action->isSeparator()) action->setEnabled(typing && clip);
  });
  mirror_menu(menu);
  return q;
}

void mirror_menu(const OSMenu* menu) {
  QMenu* q = qt_menu(menu);
  q->clear();
  q->setTitle(QtText(menu->title));
  for (const OSMenuItem& item : menu->items) {
    if (item.separator) {
      q->addSeparator();
      continue;
    }
    if (item.kind == kMenuItemMailTag) {
      // The title as a label and, but for the first entry, the tag's
      // check box.
      auto* wa = new QWidgetAction(q);
      auto* view = new QWidget;
      view->setFixedSize(140, 20);
      auto* label = new QLabel(QtText(item.title), view);
      label->setGeometry(25, 0, 115, 20);
      if (item.checkBox) {
        auto* box = new QCheckBox(view);
        box->setObjectName("mailtag");
        box->setGeometry(4, 2, 16, 16);
        box->setChecked(item.checkBoxOn);
        const int position = int(&item - menu->items.data());
        QObject::connect(box, &QCheckBox::toggled, [position](bool) {
          if (gOSMenuCommands.SwitchMailTag) gOSMenuCommands.SwitchMailTag(GetThreadgWn(), position);
        });
      }
      wa->setDefaultWidget(view);
      wa->setText(QtText(item.title));
      wa->setData(item.tag);
      q->addAction(wa);
      continue;
    }
    QAction* action = q->addAction(QtText(item.title));
    action->setShortcut(sequence_of(item));
    action->setEnabled(item.enabled);
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    action->setData(item.tag);
    if (item.kind == kMenuItemCommand || item.kind == kMenuItemCommand2) {
      const int tag = item.tag;
      QObject::connect(action, &QAction::triggered, [menu, tag] { do_menu_item(menu, tag); });
    }
  }
}

void mirror_bar() {
  if (!g_menuBar) g_menuBar = new QMenuBar;
  g_menuBar->clear();
  for (int position = 1; position <= OSMenuBarCount(); position++) {
    if (const OSMenu* menu = GetM4MenuHandle(position)) g_menuBar->addMenu(qt_menu(menu));
  }
  if (g_barObserver) g_barObserver();
}

void on_menu_changed(const OSMenu* menu) {
  if (menu) mirror_menu(menu);
  else mirror_bar();
}

void on_menu_removed(const OSMenu* menu) {
  auto it = g_qtMenus.find(menu);
  if (it == g_qtMenus.end()) return;
  if (g_menuBar) g_menuBar->removeAction(it->second->menuAction());
  it->second->deleteLater();
  g_qtMenus.erase(it);
}

}  // namespace

void QtShellInstallMenuMirror() {
  OSSetMenuObserver({on_menu_changed, on_menu_removed});
  mirror_bar();
}

std::vector<QtMenuAction> QtShellMenuActions(const OSMenu* menu) {
  std::vector<QtMenuAction> out;
  auto it = g_qtMenus.find(menu);
  if (it == g_qtMenus.end()) return out;
  for (QAction* action : it->second->actions()) {
    QtMenuAction a;
    a.separator = action->isSeparator();
    a.text = to_utf8(action->text());
    a.shortcut = to_utf8(action->shortcut().toString(QKeySequence::PortableText));
    a.enabled = action->isEnabled();
    a.checked = action->isChecked();
    if (auto* wa = qobject_cast<QWidgetAction*>(action)) {
      if (auto* box = wa->defaultWidget()->findChild<QCheckBox*>("mailtag")) {
        a.checkBox = true;
        a.checkBoxOn = box->isChecked();
      }
    }
    out.push_back(a);
  }
  return out;
}

std::vector<std::string> QtShellMenuBarTitles() {
  std::vector<std::string> out;
  if (!g_menuBar) return out;
  for (QAction* action : g_menuBar->actions()) out.push_back(to_utf8(action->text()));
  return out;
}

std::vector<QMenu*> QtShellBarMenus() {
  std::vector<QMenu*> out;
  for (int position = 1; position <= OSMenuBarCount(); position++)
    if (const OSMenu* menu = GetM4MenuHandle(position)) out.push_back(qt_menu(menu));
  return out;
}

void QtShellSetBarObserver(void (*observer)()) { g_barObserver = observer; }

bool QtShellTriggerMenuItem(const OSMenu* menu, int index) {
  auto it = g_qtMenus.find(menu);
  if (it == g_qtMenus.end()) return false;
  const QList<QAction*> actions = it->second->actions();
  if (index < 0 || index >= actions.size() || !actions[index]->isEnabled()) return false;
  actions[index]->trigger();
  return true;
}

int QtShellPopUpMenu(const OSMenu* menu, int x, int y) {
  QMenu* q = qt_menu(menu);
  mirror_menu(menu);
  bool done = false;
  int chosen = -1;
  auto hidden = QObject::connect(q, &QMenu::aboutToHide, [&done] { done = true; });
  auto picked = QObject::connect(q, &QMenu::triggered, [&chosen](QAction* a) { chosen = a->data().toInt(); });
  QMenu* outer = g_popUp;
  g_popUp = q;
  q->popup(QPoint(x, y));
  while (!done) OSRunLoopRunOnce(kOSModeTracking, kOSDistantFuture);
  g_popUp = outer;
  QObject::disconnect(hidden);
  QObject::disconnect(picked);
  return chosen;
}

bool QtShellClosePopUp() {
  if (!g_popUp) return false;
  g_popUp->hide();
  return true;
}

bool QtShellOpenURL(const std::string& target) {
  const QString text = QtText(target);
  const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode);
  return url.isValid() && QDesktopServices::openUrl(url);
}
