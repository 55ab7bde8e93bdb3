// A session recorded into "macro.txt" on the offscreen platform and played
// back: typing into a field and into a password field, a check box and a
// button whose routine raises an error alert. The player keeps the
// recorded timings, types nothing into the password field, and the played
// alert closes itself after the delay of its "okalert" line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdialogs.h"
#include "platform/osgui.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qtwindow.h"
#include "platform/osautomate.h"
#include "amac/shellwindows.h"
#include "amain/winmgr/winfixture.h"
#include "controls/w4fields.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "runfiles.h"
#include "testenv.h"
#include "winmgr/w4vars.h"

namespace macro_qt_test {

constexpr const char kSession[] =
    "GLOBAL PROCEDURE MacroStopPressed() BEGIN MESSAGEBOX(0, \"Stopped\"); END;\n"
    "WINDOW MacroSessionWClass BEGIN WINDOWBEGIN(\"Session\", MacroSessionWClass, 0, \"\"); "
    "SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"Name\", 1, 3, 20, Name, false, 0); "
    "EditFieldTL(100, 50, 120, \"Secret\", 25, 3, 20, Secret, false, 0); "
    "CheckBox(100, 80, 0, \"Closed\", Closed); "
    "QSLPUSHBUTTON(100, 110, 180, 130, \"MacroStopPressed\", \"Stop\"); EndWindow; END;\n";

// The window's variables, as its script would declare them.
void DeclareVariables(int wn) {
  PutWnCStr(short(wn), "Name", "");
  PutWnCStr(short(wn), "Secret", "");
  PutWnLong(short(wn), "Closed", 0, GetThreadExec());
}

int SessionWindow() {
  for (int wn = 1; wn <= 100; wn++)
    if (WindowOpen(wn) && WindowDesc(wn) && std::strcmp(WindowDesc(wn)->wclass, "MacroSessionWClass") == 0) return wn;
  return -1;
}

std::string MacroVar(int wn, const char* name) {
  const hstring v = GetWnStr(short(wn), name);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

// The alerts seen while recording (each counted once while it is up),
// pressed as the user confirms them.
int g_macro_alerts = 0;
bool g_alertUp = false;
void watch_alerts(OSTimer*, void*) {
  const bool up = !QtShellAlertText().empty();
  if (up && !g_alertUp) g_macro_alerts++;
  g_alertUp = up;
  if (up) QtShellPressAlert();
}

// The alerts opened while playing (each asks the player for its delay).
int g_playedAlerts = 0;
long (*g_alertDelay)() = nullptr;

// The player's scheduled delays, then its own timer.
std::vector<int> g_scheduled;
void (*g_schedule)(int) = nullptr;
void (*g_openWindow)(int, const std::string&, const std::string&, int, int) = nullptr;

class QtMacro : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kSession, &code), "");
    LoadParts({{"qsl/macro.qsl", std::string(code.begin(), code.end()), 0, 0}});
    keptHandlers_ = gOSWindowHandlers;
    gOSWindowHandlers = OSWindowHandlers{};
    keptShell_ = gOSPointerShell;
    keptOps_ = gMacroWindowOps;
    g_schedule = gOSPointerShell.schedule;
    gOSPointerShell.schedule = [](int ms) {
      g_scheduled.push_back(ms);
      g_schedule(ms);
    };
    // A window the player opens gets its variables and is shown.
    g_openWindow = gMacroWindowOps.openWindow;
    gMacroWindowOps.openWindow = [](int trywn, const std::string& wclass, const std::string& subset, int mother,
                                    int rs) {
      g_openWindow(trywn, wclass, subset, mother, rs);
      const int wn = SessionWindow();
      if (wn <= 0) return;
      DeclareVariables(wn);
      NativeWindowOf(wn)->show();
      QApplication::processEvents();
    };
    keptAlertHooks_ = gOSAlertMacroHooks;
    g_alertDelay = gOSAlertMacroHooks.nextAlertDelayMs;
    gOSAlertMacroHooks.nextAlertDelayMs = [] {
      g_playedAlerts++;
      return g_alertDelay();
    };
    watcher_ = OSTimerAdd(0.0, true, watch_alerts, nullptr, kOSModeCommon);
  }
  void TearDown() override {
    if (watcher_) OSTimerInvalidate(watcher_);
    gOSPointerShell = keptShell_;
    gMacroWindowOps = keptOps_;
    gOSAlertMacroHooks = keptAlertHooks_;
    gOSWindowHandlers = keptHandlers_;
    WinTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  OSWindowHandlers keptHandlers_{};
  OSPointerShell keptShell_{};
  MacroWindowOps keptOps_{};
  OSAlertMacroHooks keptAlertHooks_{};
  OSTimer* watcher_ = nullptr;
};

struct Line {
  long delay;
  std::string event;  // the line without its delay
};

std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const size_t tab = line.find('\t');
    out.push_back({std::atol(line.substr(0, tab).c_str()), line.substr(tab + 1)});
    at = end + 1;
  }
  return out;
}

TEST_F(QtMacro, ARecordedSessionPlaysBackWithItsTimings) {
  TempFolder dir;
  WorkingIn here(dir.path());
  const int wn = OSOpenM4Window(-1, 0, "MacroSessionWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(wn, 0);
  DeclareVariables(wn);
  TarnoWindow* window = NativeWindowOf(wn);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* name = window->findChild<QLineEdit*>(QStringLiteral("field_0"));
  auto* secret = window->findChild<QLineEdit*>(QStringLiteral("field_1"));
  auto* box = window->findChild<QCheckBox*>(QStringLiteral("checkbox_2"));
  auto* stop = window->findChild<QPushButton*>();
  ASSERT_TRUE(name && secret && box && stop);

  // The session as the user works it.
  // Keys reach the window as the platform sends them.
  auto type = [&](const char* text) {
    for (const char* c = text; *c; c++) QTest::keyClick(window->windowHandle(), *c);
  };
  StartRecordingMacro();
  type("ab");
  ASSERT_TRUE(EFGoto(short(wn), 2, 1));
  type("pw");
  QTest::mouseClick(box, Qt::LeftButton);
  QTest::mouseClick(stop, Qt::LeftButton);
  StopRecordingMacro();
  OSTimerInvalidate(watcher_);
  watcher_ = nullptr;
  EXPECT_EQ(MacroVar(wn, "Name"), "ab");
  EXPECT_EQ(MacroVar(wn, "Secret"), "pw");
  EXPECT_EQ(GetWnLong(short(wn), "Closed"), 1);
  EXPECT_EQ(g_macro_alerts, 1);

  const std::vector<Line> lines = Lines(ReadWholeFile("macro.txt"));
  std::vector<std::string> events;
  for (const Line& l : lines) events.push_back(l.event);
  const std::string w = "MacroSessionWClass\t";
  std::vector<std::string> expected{"init", "initwn\t" + std::to_string(wn) + "\t" + w};
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].substr(0, expected[1].size()), expected[1]);
  EXPECT_EQ(events[2].rfind("initmodule\t", 0), 0u) << events[2];
  events.erase(events.begin() + 1, events.begin() + 3);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "init",
                        "textinput\t" + w + "0\ta\t0\t0",
                        "textinput\t" + w + "0\tb\t1\t1",
                        "efgoto\t" + w + std::to_string(wn) + "\t2",
                        "textinput\t" + w + "1\t\t0\t0",
                        "textinput\t" + w + "1\t\t1\t1",
                        "click\t" + w + "2",
                        "click\t" + w + "3",
                        "okalert",
                    }));

  // Played back: the window is opened again, the typing, the check box
  // and the button are done again; the alert is up once and closes
  // itself.
  g_scheduled.clear();
  g_playedAlerts = 0;
  ASSERT_TRUE(PlayMacro());
  ASSERT_TRUE(QTest::qWaitFor([] { return !MacroPlaying(); }, 60000));
  const int played = SessionWindow();
  ASSERT_GT(played, 0);
  EXPECT_EQ(MacroVar(played, "Name"), "ab");
  EXPECT_EQ(MacroVar(played, "Secret"), "") << "nothing is typed into a password field";
  EXPECT_EQ(GetWnLong(short(played), "Closed"), 1);
  EXPECT_EQ(g_playedAlerts, 1);
  EXPECT_TRUE(QtShellAlertText().empty());
  EXPECT_EQ(MacroLinesSkipped(), 0);
  // The delays after each phase, from the recorded ones: a line opening
  // or switching waits its delay; a focus move its delay, then 0; typing
  // its delay (at least 10), then 0; a click 10 before and after; the
  // alert took its "okalert" line, so that line has no step of its own.
  std::vector<int> timings;
  for (const Line& l : lines) {
    const std::string event = l.event.substr(0, l.event.find('\t'));
    const int d = int(std::max(0L, l.delay));
    if (event == "init" || event == "initwn" || event == "initmodule") timings.push_back(d);
    else if (event == "efgoto") timings.insert(timings.end(), {d, 0});
    else if (event == "textinput") timings.insert(timings.end(), {std::max(d, 10), 0});
    else if (event == "click") timings.insert(timings.end(), {10, 10});
  }
  EXPECT_EQ(g_scheduled, timings);
}

}  // namespace macro_qt_test
