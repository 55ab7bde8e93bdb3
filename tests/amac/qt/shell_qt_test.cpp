// The desktop shell on Qt's offscreen platform: alerts and panels run in
// the modal run-loop mode while the main-thread hand-over goes on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8usererr.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "platform/osdialogs.h"
#include "platform/osfiles.h"
#include "platform/osgui.h"
#include "platform/osmainthread.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtshell.h"

// The sanitizer build's leak check of this program leaves the toolkit out.
extern "C" const char* __lsan_default_suppressions() { return kToolkitLeakSuppressions; }

// The web engine's own library (Chromium inside libQt6WebEngineCore, which
// the web view tests load into this program with the web engine module)
// frees some of its objects with a smaller size than it allocated them
// with when a page goes: the sanitizer build's size check of delete is off
// for this program (every other check stays on).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

std::vector<unsigned char> ShellP(const std::string& text) {
  std::vector<unsigned char> p(text.size() + 1);
  p[0] = static_cast<unsigned char>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

class QtShell : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void TearDown() override {
    OSSetClock(nullptr);
    gOSAlertMacroHooks = {nullptr, nullptr, nullptr};
  }
};

// What a modal-mode probe saw while the alert was up.
struct Probe {
  std::string text;
  bool errorFlag = false;
  bool systemFlag = false;
  int handovers = 0;
  int defaultTicks = 0;
};
Probe g_probe;

void count_default_tick(OSTimer*, void*) { g_probe.defaultTicks++; }

// Posted from a worker: looks at the alert on screen, then presses it.
void look_and_press(void*) {
  g_probe.handovers++;
  g_probe.text = QtShellAlertText();
  g_probe.errorFlag = ggp->errorAlertShowing;
  g_probe.systemFlag = ggp->systemAlertShowing;
  QtShellPressAlert();
}

TEST_F(QtShell, AnErrorAlertIsLoggedShownAndAnsweredWhileTheHandOverRunsAndDefaultTimersWait) {
  LogCapture log;
  g_probe = {};
  OSTimer* idle = OSTimerAdd(0.0, true, count_default_tick, nullptr, kOSModeDefault);
  std::thread worker([] {
    // The alert is on screen once its text can be read back; the call is
    // handed over in a modal pass.
    OSPerformOnMainThread(look_and_press, nullptr, false);
  });
  auto text = ShellP("Record is locked by \xc3\x85sa");
  OSErrorStr(text.data());
  worker.join();
  OSTimerInvalidate(idle);
  EXPECT_EQ(g_probe.handovers, 1);
  EXPECT_EQ(g_probe.text, "Record is locked by \xc3\x85sa");
  EXPECT_TRUE(g_probe.errorFlag);
  EXPECT_EQ(g_probe.defaultTicks, 0);
  EXPECT_EQ(ggp->errorAlertShowing, 0);
  EXPECT_EQ(QtShellAlertText(), "");
  EXPECT_EQ(log.count("Record is locked by"), 1);
}

// Posted from a worker: notes the icon of the alert on screen, then
// presses it.
int g_alertIcon = -1;
void look_at_icon_and_press(void*) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  g_alertIcon = box ? int(box->icon()) : -2;
  QtShellPressAlert();
}

// A check-mark message of the core is the information alert with its
// icon, an error message the warning one.
TEST_F(QtShell, ACheckMarkMessageIsAnInformationAlertAndAnErrorAWarning) {
  for (const bool notice : {true, false}) {
    SCOPED_TRACE(notice);
    g_alertIcon = -1;
    std::thread worker([] { OSPerformOnMainThread(look_at_icon_and_press, nullptr, false); });
    const std::vector<unsigned char> text = ShellP("Export/TB.TXT");
    if (notice)
      Checkmark1(0, text.data());
    else
      Error1(0, "Export/TB.TXT");
    worker.join();
    EXPECT_EQ(g_alertIcon, int(notice ? QMessageBox::Information : QMessageBox::Warning));
  }
}

TEST_F(QtShell, ASystemErrorFromAWorkerIsShownByTheMainThreadWithItsFlagSet) {
  g_probe = {};
  std::thread worker([] {
    auto text = ShellP("Disk full");
    OSSysErrorStr(text.data());
    OSPerformOnMainThread(look_and_press, nullptr, false);
  });
  worker.join();
  // One pass runs the queued alert; the probe queued after it answers it.
  OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  EXPECT_EQ(g_probe.text, "Disk full");
  EXPECT_TRUE(g_probe.systemFlag);
  EXPECT_EQ(ggp->systemAlertShowing, 0);
}

// Posted from a worker: the window the alert on screen belongs to, then
// presses it.
QWidget* g_alert_owner = nullptr;
void note_owner_and_press(void*) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) g_alert_owner = w->parentWidget();
  QtShellPressAlert();
}

TEST_F(QtShell, AnAlertAskedFromAMenusItemBelongsToAWindowNotToTheClosingMenu) {
  // A menu item's command asks while its pop-up is still on screen and no
  // window is active (a quit from the application menu): the alert opens
  // over the program's window, not over the pop-up that closes at once and
  // would leave it at the screen's corner.
  QWidget window;
  window.resize(300, 200);
  window.show();
  QMenu menu;
  menu.addAction(QStringLiteral("Quit"));
  menu.popup(QPoint(40, 40));
  ASSERT_TRUE(menu.isVisible());
  // The toolkit lists its top windows in no set order: tool tips beside
  // the pop-up make a passing window the last of them nearly always.
  std::vector<std::unique_ptr<QLabel>> tips;
  for (int i = 0; i < 7; i++) {
    tips.push_back(std::make_unique<QLabel>(QStringLiteral("tip"), nullptr, Qt::ToolTip));
    tips.back()->show();
  }
  if (QWidget* active = QApplication::activeWindow()) active->clearFocus();
  QApplication::setActiveWindow(nullptr);
  g_alert_owner = nullptr;
  std::thread worker([] { OSPerformOnMainThread(note_owner_and_press, nullptr, false); });
  QtShellAlert(kQtAlertError, "Save the new record?", -1);
  worker.join();
  EXPECT_EQ(g_alert_owner, &window);
  menu.hide();
}

// Keys typed at the program's windows while a question waits, as the
// window system delivers them (to the window the question belongs to and
// to another one), what their fields then hold, and Escape at the
// question.
struct TypedAtQuestion {
  QWindow* owner = nullptr;
  QWindow* other = nullptr;
  QLineEdit* ownerField = nullptr;
  QLineEdit* otherField = nullptr;
  std::string seen;
};
void type_at_question(void* arg) {
  auto* t = static_cast<TypedAtQuestion*>(arg);
  QTest::keyClick(t->other, 'k');
  QTest::keyClick(t->owner, 'j');
  QTest::keyClick(t->other, Qt::Key_F1);
  t->seen = (t->ownerField->text() + "|" + t->otherField->text()).toStdString();
  if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
}

// A question holds the keys of every window until it is answered, not
// only those of the window it opens over: what is typed at another window
// meanwhile lands in no field, and Escape at the question is its Cancel.
TEST_F(QtShell, AQuestionTakesTheKeysOfEveryWindowUntilItIsAnswered) {
  QWidget owner, other;
  auto* ownerField = new QLineEdit(&owner);
  auto* otherField = new QLineEdit(&other);
  other.move(400, 0);
  other.show();
  owner.show();
  otherField->setFocus();
  ownerField->setFocus();
  owner.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  TypedAtQuestion typed{owner.windowHandle(), other.windowHandle(), ownerField, otherField, ""};
  std::thread worker([&] { OSPerformOnMainThread(type_at_question, &typed, false); });
  const int answer = QtShellQuestion("Save the new record?", true);
  worker.join();
  EXPECT_EQ(typed.seen, "|");
  EXPECT_EQ(answer, 2);
  // Answered, the windows take their keys again.
  QTest::keyClick(other.windowHandle(), 'k');
  EXPECT_EQ(otherField->text().toStdString(), "k");
}

int g_pressed = 0;
void press_every_alert(OSTimer*, void*) {
  if (QtShellPressAlert()) g_pressed++;
}

TEST_F(QtShell, QueuedSystemErrorsCoalesceAndStopAtFiftyWithOneCountLine) {
  LogCapture log;
  g_pressed = 0;
  std::thread worker([] {
    for (int i = 0; i < 3; i++) {
      auto same = ShellP("Connection lost");
      OSSysErrorStr(same.data());
    }
    for (int i = 0; i < 60; i++) {
      auto text = ShellP("Sync failed " + std::to_string(i));
      OSSysErrorStr(text.data());
    }
  });
  worker.join();
  EXPECT_EQ(PendingSysAlerts(), kMaxPendingSysAlerts);
  OSTimer* presser = OSTimerAdd(0.0, true, press_every_alert, nullptr, kOSModeModal);
  while (PendingSysAlerts() > 0) OSRunLoopRunOnce(kOSModeDefault, OSNowMs());
  OSTimerInvalidate(presser);
  EXPECT_EQ(g_pressed, kMaxPendingSysAlerts);
  EXPECT_EQ(log.count("Connection lost"), 1);
  EXPECT_EQ(log.count("Sync failed 48"), 1);
  EXPECT_EQ(log.count("Sync failed 49"), 0);
  EXPECT_EQ(log.count("11 further system alerts were not shown"), 1);
}

// Macro playback: the error alert closes itself after the delay the
// macro's "okalert" line gives, on the run loop's (injected) clock.
uint64_t g_shell_now = 0;
uint64_t shell_fake_clock() { return g_shell_now; }
long g_delay = 0;
int g_steps = 0;
void step_clock(OSTimer*, void*) {
  if (QtShellAlertText().empty()) return;
  g_steps++;
  g_shell_now += 100;
}

TEST_F(QtShell, APlayedBackAlertClosesAfterTheRecordedDelay) {
  // The clock moves 100 ms a modal pass: the alert is still up after 1.4 s
  // and closes in the pass that first sees 1.5 s (the stepping timer may
  // run once more in that pass).
  struct Case {
    long delay;
    int minSteps, maxSteps;
  } cases[] = {{1500, 15, 16}, {-20, 0, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    g_shell_now = 1000000;
    OSSetClock(shell_fake_clock);
    g_delay = c.delay;
    g_steps = 0;
    gOSAlertMacroHooks = {[] { return true; }, [] { return g_delay; }, nullptr};
    OSTimer* stepper = OSTimerAdd(0.0, true, step_clock, nullptr, kOSModeModal);
    auto text = ShellP("Played");
    OSErrorStr(text.data());
    OSTimerInvalidate(stepper);
    EXPECT_GE(g_steps, c.minSteps);
    EXPECT_LE(g_steps, c.maxSteps);
    OSSetClock(nullptr);
  }
}

// Answers the panel on screen from a modal pass.
struct PanelAnswer {
  QtPanelState seen;
  bool accept = false;
  std::string path;
  bool done = false;
};
PanelAnswer g_answer;
void answer_panel(OSTimer*, void*) {
  if (g_answer.done) return;
  QtPanelState state = QtShellPanelState();
  if (!state.open) return;
  g_answer.seen = state;
  g_answer.done = true;
  QtShellAnswerPanel(g_answer.accept, g_answer.path);
}

TEST_F(QtShell, PanelsOfferTheTypesAndAnswerTheChosenPath) {
  TempFolder dir;
  std::string chosen = dir.file("notes.txt");
  { std::ofstream(chosen) << "x"; }
  OSTimer* answerer = OSTimerAdd(0.0, true, answer_panel, nullptr, kOSModeModal);

  g_answer = {};
  g_answer.accept = true;
  g_answer.path = chosen;
  unsigned char out[256] = {0};
  EXPECT_TRUE(OsXM4OpenFileDialog(out, "txt"));
  EXPECT_FALSE(g_answer.seen.dirs);
  ASSERT_EQ(g_answer.seen.filters.size(), 1u);
  EXPECT_NE(g_answer.seen.filters[0].find("*.txt"), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), chosen);

  // "dir" lets a folder be chosen.
  g_answer = {};
  g_answer.accept = true;
  g_answer.path = dir.path();
  unsigned char folderOut[256] = {0};
  EXPECT_TRUE(OsXM4OpenFileDialog(folderOut, "dir,txt"));
  EXPECT_TRUE(g_answer.seen.dirs);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(folderOut + 1), folderOut[0]), dir.path());

  // Cancel leaves the caller's buffer as it was.
  g_answer = {};
  EXPECT_FALSE(OsXM4OpenFileDialog(out, ""));
  EXPECT_FALSE(g_answer.seen.dirs);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), chosen);

  // The save panel proposes the name and offers other types beside its own.
  g_answer = {};
  g_answer.accept = true;
  g_answer.path = dir.file("report.pdf");
  auto name = ShellP("report");
  std::vector<unsigned char> buffer(256);
  std::copy(name.begin(), name.end(), buffer.begin());
  EXPECT_TRUE(M4OSXSaveFileDialog(buffer.data(), 0, "pdf", 0));
  EXPECT_TRUE(g_answer.seen.save);
  EXPECT_EQ(g_answer.seen.proposedName, "report");
  EXPECT_EQ(g_answer.seen.filters, (std::vector<std::string>{"*.pdf", "*"}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + 1), buffer[0]), dir.file("report.pdf"));
  unsigned char folder[256];
  M4OSXSaveFileDialogPath(folder);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(folder + 1), folder[0]), dir.path());

  g_answer = {};
  EXPECT_FALSE(M4OSXSaveFileDialog(buffer.data(), 0, "pdf", 0));
  EXPECT_EQ(buffer[0], 0);
  OSTimerInvalidate(answerer);
}

// A report thread's save panel runs on the main thread, which answers it
// while the thread waits for the chosen path.
TEST_F(QtShell, AWorkersSavePanelRunsOnTheMainThread) {
  TempFolder dir;
  OSTimer* answerer = OSTimerAdd(0.0, true, answer_panel, nullptr, kOSModeModal);
  g_answer = {};
  g_answer.accept = true;
  g_answer.path = dir.file("listing.pdf");
  std::vector<unsigned char> buffer(256);
  const auto name = ShellP("listing");
  std::copy(name.begin(), name.end(), buffer.begin());
  std::atomic<int> result{-1};
  std::thread worker([&] { result = M4OSXSaveFileDialog(buffer.data(), 0, "pdf", 0) ? 1 : 0; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result < 0 && std::chrono::steady_clock::now() < end) OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 100);
  worker.join();
  OSTimerInvalidate(answerer);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_answer.seen.proposedName, "listing");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + 1), buffer[0]), dir.file("listing.pdf"));
}

TEST(OpenPanelSetup, TypesDirAndTheBookkeepingImportTitle) {
  struct Case {
    const char* types;
    bool bookkeeping;
    bool dirs;
    const char* joined;
    const char* title;
  } cases[] = {
      {"dir,txt", false, true, "txt", ""},
      {"DIR", false, true, "*", ""},
      {"", true, false, "*", ""},
      {"TXT", true, false, "TXT", "Import backup"},
      {"txt", false, false, "txt", ""},
      {"txt,csv", true, false, "txt,csv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    OpenPanelSetup s = OpenPanelSetupFor(c.types, c.bookkeeping);
    EXPECT_EQ(s.dirs, c.dirs);
    EXPECT_EQ(s.joined, c.joined);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.prompt, *c.title ? "Import" : "");
  }
}

}  // namespace

namespace {

// The pumps' progress window: the plain and the fast-mode variant, its bar
// following the updates, closed by the pump or by its close box; the
// reconnecting window once however often it is opened.
TEST_F(QtShell, ProgressAndReconnectingWindowsAreWidgets) {
  ggp->coreProgressWindow = 0;
  CreatePbWindow(-99);
  QWidget* w = QtShellProgressWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->size(), QSize(300, 130));
  auto* box = w->findChild<QCheckBox*>("fastmode");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Fast mode (will be very slow for other work)");
  box->setChecked(true);
  EXPECT_TRUE(ggp->fastProcessing);
  box->setChecked(false);
  UpdatePb(30, 120);
  auto* bar = w->findChild<QProgressBar*>("progressbar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 120);
  EXPECT_EQ(bar->value(), 30);
  CancelPb();
  EXPECT_EQ(QtShellProgressWidget(), nullptr);
  EXPECT_EQ(OSCurrentProgressWindow(), nullptr);

  // An update without a window makes the plain one, its bar near the
  // bottom; its close box forgets it.
  UpdatePb(1, 2);
  w = QtShellProgressWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(320, 90));
  EXPECT_EQ(w->findChild<QCheckBox*>("fastmode"), nullptr);
  EXPECT_EQ(w->findChild<QProgressBar*>("progressbar")->geometry(), QRect(10, 90 - 14 - 21, 300, 21));
  // Its two lines: the activity above the line 43 points from the bottom,
  // the sub-activity in its box 150 to 10 points from the right edge.
  QWidget* view = w->findChild<QWidget*>("progressview");
  ASSERT_NE(view, nullptr);
  auto dark = [](const QImage& image, QRect area) {
    for (int y = area.top(); y <= area.bottom(); y++)
      for (int x = area.left(); x <= area.right(); x++)
        if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
  };
  const QRect above(0, 0, 320, 90 - 43);
  EXPECT_FALSE(dark(view->grab().toImage(), above)) << "no texts yet";
  OSSetProgressTexts("Importing items", "");
  const QImage first = view->grab().toImage();
  EXPECT_TRUE(dark(first, QRect(12, 0, 296, 90 - 43)));
  EXPECT_FALSE(dark(first, QRect(320 - 60, 17, 50, 14)));
  OSSetProgressTexts("Importing items", "Row 12");
  EXPECT_TRUE(dark(view->grab().toImage(), QRect(320 - 60, 17, 50, 14))) << "right-aligned in its box";
  OSSetProgressTexts("", "");
  w->close();
  EXPECT_EQ(OSCurrentProgressWindow(), nullptr);
  EXPECT_EQ(QtShellProgressWidget(), nullptr);

  OpenReConnectingWindow();
  QWidget* r = QtShellReconnectingWidget();
  ASSERT_NE(r, nullptr);
  OpenReConnectingWindow();
  EXPECT_EQ(QtShellReconnectingWidget(), r);
  EXPECT_TRUE(r->isVisible());
  EXPECT_EQ(r->findChild<QLabel*>("reconnectinglabel")->text().toStdString(), "Reconnecting");
  CloseReConnectingWindow();
  EXPECT_EQ(QtShellReconnectingWidget(), nullptr);
  EXPECT_FALSE(OSReconnectingWindowOpen());
}

}  // namespace

namespace {

// What the typing during the wait left: the field's text as the wait saw
// it, then the end of the wait.
struct TypedInWait {
  QWindow* window = nullptr;
  QLineEdit* field = nullptr;
  std::string seen;
  volatile bool done = false;
};

// Run by a pass of the wait: keys typed into the window (as the window
// system delivers them), the field looked at, the wait ended.
void type_in_wait(void* arg) {
  auto* t = static_cast<TypedInWait*>(arg);
  QTest::keyClick(t->window, 'k');
  QTest::keyClick(t->window, Qt::Key_3);
  t->seen = t->field->text().toStdString();
  t->done = true;
}

// Keys typed while the main thread waits for a flag stay queued and reach
// the field that has the focus once the wait is over, in the order typed;
// keys typed afterwards come behind them.
TEST_F(QtShell, KeysTypedDuringAWaitForAFlagReachTheFieldAfterTheWait) {
  QWidget top;
  auto* field = new QLineEdit(&top);
  top.show();
  field->setFocus();
  ASSERT_NE(top.windowHandle(), nullptr);
  TypedInWait typed{top.windowHandle(), field, "", false};
  std::thread worker([&] { OSPerformOnMainThread(type_in_wait, &typed, false); });
  worker.join();
  ASSERT_FALSE(WaitForBoolean(&typed.done, 60000));
  EXPECT_EQ(typed.seen, "");
  EXPECT_EQ(field->text().toStdString(), "");
  QTest::keyClick(top.windowHandle(), 'x');
  (void)OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_EQ(field->text().toStdString(), "k3x");
  // So do keys typed while a request waits for its reply: the passes of
  // its wait leave them queued.
  SetThreadSendLevel(1);
  QTest::keyClick(top.windowHandle(), 'y');
  (void)OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_EQ(field->text().toStdString(), "k3x");
  SetThreadSendLevel(0);
  (void)OSRunLoopRunOnce(kOSModeDefault, 0);
  EXPECT_EQ(field->text().toStdString(), "k3xy");
}

}  // namespace
