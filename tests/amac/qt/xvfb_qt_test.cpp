// The program on a real X display (a private Xvfb): a script's MESSAGEBOX
// is a window of the program that Return answers (its OK button is the
// default), after which the routine goes on; a quit signal while the alert
// is up ends the program in order. Keys reach the window through xdotool, as a user's
// would. A window a script's periodic task opens takes typing into its
// fields and Tab between them like any other; a browse list of a register
// and a string list take the keys and clicks of a user, and the string
// list's copy reaches the desktop clipboard (read with xclip). A report on
// the screen draws its columns and pictures, and a click on its link opens
// the record.
// Skipped where Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

// Runs a command to its end: its standard output, or "" when it failed.
std::string Capture(const std::string& command) {
  bool ok = false;
  std::string out = CommandOutput(command, &ok);
  return ok ? out : std::string();
}

class OnXvfb : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest()) return;
    display_ = x_.Name();

    ASSERT_EQ(mkdir(dir_.file("qslcust").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("qsl").c_str(), 0755), 0);
    std::ofstream(dir_.file("qslcust/datadef.qsl")) << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(dir_.file("qsl/script.qsl")) << "GLOBAL PROCEDURE Hello()\nBEGIN\n"
                                                  "  MESSAGEBOX(0, \"Hello from the script\");\n"
                                                  "  LogText(0, \"after the box\");\nEND;\n";
  }
  std::vector<std::string> Env() const { return x_.Env(dir_.path()); }

  // The visible window of the process, its id or "" (searched for again
  // and again: a start on a loaded machine may take a minute to show it).
  std::string WindowOf(pid_t pid) const { return x_.Window(pid, "Tarno", 90); }

  std::string Log() const { return ReadWholeFile(dir_.file("tarno.log")); }

  // Answers the process's next file panel (its title matching the
  // pattern) as a user does: the name field's text selected, the typed
  // text replacing it, then the key.
  bool AnswerPanel(pid_t pid, const std::string& title, const std::string& typed, const std::string& key) const {
    const std::string x = "DISPLAY=" + display_ + " timeout 60 xdotool ";
    const std::string panel = x_.Window(pid, title, 90);
    if (panel.empty() || std::system((x + "windowfocus --sync " + panel + " key ctrl+a").c_str()) != 0) return false;
    if (!typed.empty() && std::system((x + "type --delay 20 '" + typed + "'").c_str()) != 0) return false;
    return std::system((x + "key " + key).c_str()) == 0;
  }

  TempFolder dir_;
  XvfbDisplay x_;
  std::string display_;
};

// The libraries a process has mapped, from its memory map.
std::string MappedFiles(pid_t pid) { return ReadWholeFile("/proc/" + std::to_string(pid) + "/maps"); }

TEST_F(OnXvfb, MessageBoxIsAWindowThatReturnAnswersThenTheRoutineGoesOn) {
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path(), "--autoqsl", "Hello"}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "Hello from the script")) << tarno.Err();
  const std::string window = WindowOf(tarno.Pid());
  ASSERT_FALSE(window.empty()) << Log() << tarno.Err();
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer build links the shell in
  // The window came from the desktop shell's module, loaded for it.
  EXPECT_NE(MappedFiles(tarno.Pid()).find("/tarno_qt.so"), std::string::npos);
#endif
  // The routine waits for the answer.
  EXPECT_EQ(Log().find("after the box"), std::string::npos);
  EXPECT_TRUE(tarno.Running());
  EXPECT_EQ(std::system(("DISPLAY=" + display_ + " timeout 60 xdotool windowfocus --sync " + window + " key Return")
                            .c_str()),
            0);
  EXPECT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "after the box")) << Log();
  EXPECT_EQ(tarno.Wait(), 0) << tarno.Err();
  // Logged once, and no console alert: the window showed it.
  const std::string log = Log();
  EXPECT_EQ(log.find("Hello from the script"), log.rfind("Hello from the script")) << log;
  EXPECT_EQ(tarno.Err().find("Error: Hello from the script"), std::string::npos) << tarno.Err();
}

// Without a display the program runs without its desktop shell: neither
// the shell's module nor Qt is mapped (a start-up then loads only what
// every run needs), and a script's message box goes to the log.
TEST_F(OnXvfb, WithoutADisplayNeitherTheShellNorQtIsMapped) {
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), kTarnoStartedText)) << tarno.Err();
  ASSERT_TRUE(tarno.Running()) << tarno.Err();
  const std::string maps = MappedFiles(tarno.Pid());
  EXPECT_NE(maps.find("/tarno"), std::string::npos) << "the memory map was read";
  EXPECT_EQ(maps.find("/tarno_qt.so"), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer build links the shell in
  EXPECT_EQ(maps.find("libQt6"), std::string::npos);
#endif
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

TEST_F(OnXvfb, AQuitSignalWhileTheAlertIsUpEndsTheProgramInOrder) {
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path(), "--autoqsl", "Hello"}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "Hello from the script")) << tarno.Err();
  ASSERT_FALSE(WindowOf(tarno.Pid()).empty()) << Log() << tarno.Err();
  // An exit, not a death by the signal: the quit is logged and the
  // database closed. The routine never finished, so the run's status is 1.
  EXPECT_EQ(tarno.Stop(SIGTERM), 1) << tarno.Err() << Log();
  const std::string log = Log();
  const size_t quit = log.find("Quit requested by signal 15");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("Database closed", quit), std::string::npos) << log;
  EXPECT_EQ(log.find("after the box"), std::string::npos) << log;
}

TEST_F(OnXvfb, TypingTabAndTypingAgainFillTheFieldsOfAScriptsWindow) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(TypingVc, -, typingvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  // A start-up event starts a periodic task; its first run opens a
  // window of two length-10 fields bound to window variables, every run
  // logs what the window holds.
  std::ofstream(dir_.file("qsl/typing.qsl"))
      << "WINDOW TypingWClass BEGIN WINDOWBEGIN(\"Typing\", TypingWClass, 0, \"\"); SETWRECT(40, 60, 440, 260);\n"
         "  EditFieldTL(100, 20, 120, \"First\", 1, 3, 10, First, false, 0);\n"
         "  EditFieldTL(100, 50, 120, \"Second\", 1, 3, 10, Second, false, 0);\n"
         "  EndWindow; END;\n"
         "GLOBAL FUNCTION BOOLEAN WatchFields(STRING arg) BEGIN\n"
         "  RECORD TypingVc r;\n"
         "  INTEGER wn;\n"
         "  wn = FINDWINDOW(\"TypingWClass\");\n"
         "  IF wn = 0 BEGIN\n"
         "    wn = OPENWINDOW(\"TypingWClass\", 1, 0, \"\", \"\", r);\n"
         "    PUTWINDOWSTRING(wn, \"First\", \"\");\n"
         "    PUTWINDOWSTRING(wn, \"Second\", \"\");\n"
         "    LogTextToFile(\"fields.log\", \"opened \" & wn);\n"
         "  END ELSE BEGIN\n"
         "    LogTextToFile(\"fields.log\", \"First=\" & GETWINDOWSTRING(wn, \"First\") & \" Second=\" & "
         "GETWINDOWSTRING(wn, \"Second\"));\n"
         "  END;\n"
         "  WatchFields = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN NEWPERIODICTASK(\"watch\", \"Watch\", \"WatchFields\", \"\", 1, \"\"); END;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("fields.log"), "opened ", 30000)) << tarno.Err() << Log();
  const std::string window = x_.Window(tarno.Pid(), "Typing", 90);
  ASSERT_FALSE(window.empty()) << Log();
  const std::string x = "DISPLAY=" + display_ + " timeout 60 xdotool ";
  ASSERT_EQ(std::system((x + "windowfocus --sync " + window).c_str()), 0);
  // The window opened with its first field in focus.
  ASSERT_EQ(std::system((x + "type --delay 20 abcdefghijkl").c_str()), 0);
  ASSERT_EQ(std::system((x + "key Tab").c_str()), 0);
  ASSERT_EQ(std::system((x + "type --delay 20 xyz").c_str()), 0);
  ASSERT_EQ(std::system((x + "key Tab").c_str()), 0);
  EXPECT_TRUE(tarno.WaitForText(dir_.file("fields.log"), "First=abcdefghij Second=xyz", 30000))
      << ReadWholeFile(dir_.file("fields.log")) << Log();
  EXPECT_EQ(ReadWholeFile(dir_.file("fields.log")).find("abcdefghijk"), std::string::npos);
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
  const std::string log = Log();
  const size_t quit = log.find("Quit requested by signal 15");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("Database closed", quit), std::string::npos) << log;
}

// A script's window with a button of colour 19: a click on it, as a user
// makes it, runs the button's routine (its log line), and the display
// shows the button red. Where the button
// lies under the menu bar is not known here: clicks go down the window's
// middle until the routine reports.
TEST_F(OnXvfb, AClickOnAColouredButtonRunsItsRoutine) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(RedVc, -, redvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  std::ofstream(dir_.file("qsl/red.qsl"))
      << "WINDOW RedWClass BEGIN WINDOWBEGIN(\"Red\", RedWClass, 0, \"\"); SETWRECT(40, 60, 440, 260);\n"
         "  COLOURPUSHBUTTON(20, 20, 380, 43, \"RedPressed\", \"Press\", 19);\n"
         "  EndWindow; END;\n"
         "GLOBAL PROCEDURE RedPressed() BEGIN\n"
         "  LogTextToFile(\"red.log\", \"red pressed\");\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN OpenRed(STRING arg) BEGIN\n"
         "  RECORD RedVc r;\n"
         "  INTEGER wn;\n"
         "  IF FINDWINDOW(\"RedWClass\") = 0 BEGIN\n"
         "    wn = OPENWINDOW(\"RedWClass\", 1, 0, \"\", \"\", r);\n"
         "    LogTextToFile(\"red.log\", \"opened \" & wn);\n"
         "  END;\n"
         "  OpenRed = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN NEWPERIODICTASK(\"red\", \"Red\", \"OpenRed\", \"\", 1, \"\"); END;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("red.log"), "opened ", 30000)) << tarno.Err() << Log();
  const std::string window = x_.Window(tarno.Pid(), "^Red$", 90);
  ASSERT_FALSE(window.empty()) << Log();
  const std::string x = "DISPLAY=" + display_ + " timeout 60 xdotool ";
  ASSERT_EQ(std::system((x + "windowfocus --sync " + window).c_str()), 0);
  bool pressed = false;
  for (int y = 25; y <= 140 && !pressed; y += 8) {
    ASSERT_EQ(std::system((x + "mousemove --sync --window " + window + " 200 " + std::to_string(y) + " click 1").c_str()),
              0);
    pressed = tarno.WaitForText(dir_.file("red.log"), "red pressed", 700);
  }
  EXPECT_TRUE(pressed) << ReadWholeFile(dir_.file("red.log")) << Log();
  // The display shows the button red: a band of the window's pixels whose
  // red stands well above their green and blue (the window around it is
  // grey).
  const WindowPixels shown = ReadWindowPixels(display_, window);
#if TARNO_TEST_XCB
  ASSERT_GT(shown.width, 0) << "the display gave no picture of the window";
#endif
  if (shown.width > 0) {
    int red = 0;
    for (size_t i = 0; i + 2 < shown.rgb.size(); i += 3)
      if (shown.rgb[i] > shown.rgb[i + 1] + 15 && shown.rgb[i] > shown.rgb[i + 2] + 15) red++;
    EXPECT_GT(red, 1000) << "red pixels of " << shown.width << "x" << shown.height;
  }
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

// A routine opens two windows of a sizeable class with two tiles; both
// are X windows of the definition's width and the class's title; one is
// resized by the window manager's request; while a message box holds the
// routine, Return answers it, the routine closes the first window and the
// run ends by itself.
TEST_F(OnXvfb, ARoutinesWindowsShowResizeAndCloseThenTheRunEnds) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(TilesVc, -, tilesvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  std::ofstream(dir_.file("qsl/script.qsl"))
      << "WINDOW TilesWClass BEGIN WINDOWBEGIN(\"Tiles\", TilesWClass, 0, \"\"); SETWRECT(40, 60, 440, 260);\n"
         "  SIZEABLE(300, 150, 0, 0);\n"
         "  TILE(1, 120, 0, \"\", \"-\"); TILEBUTTON(1, \"One\");\n"
         "  TILE(2, 120, 0, \"\", \"-\"); TILEBUTTON(2, \"Two\");\n"
         "  EndWindow; END;\n"
         "GLOBAL PROCEDURE TwoWindows()\nBEGIN\n"
         "  RECORD TilesVc r;\n"
         "  INTEGER a, b;\n"
         "  a = OPENWINDOW(\"TilesWClass\", 1, 0, \"\", \"\", r);\n"
         "  b = OPENWINDOW(\"TilesWClass\", 1, 0, \"\", \"\", r);\n"
         "  LogText(0, \"opened \" & a & \" \" & b);\n"
         "  MESSAGEBOX(0, \"Holding the routine\");\n"
         "  CLOSEWINDOW(a);\n"
         "  LogText(0, \"closed the first\");\nEND;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path(), "--autoqsl", "TwoWindows"}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "Holding the routine", 30000)) << tarno.Err() << Log();
  const std::string x = "DISPLAY=" + display_ + " ";
  auto windows = [&] {
    std::vector<std::string> ids;
    std::string out = Capture(x + "timeout 10 xdotool search --sync --onlyvisible --pid " +
                              std::to_string(tarno.Pid()) + " --name '^Tiles$'");
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string id = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!id.empty()) ids.push_back(id);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return ids;
  };
  // The two windows, by their size (the message box carries the front
  // window's title too): 424 wide, the core's rectangle of the class (the
  // definition's 400 and the 24 it adds to a sizeable window).
  // "Holding the routine" is logged as the box is asked for, before it
  // shows: wait (bounded) until the two windows and the box are mapped.
  std::vector<std::string> shown = windows();
  for (int waited = 0; shown.size() < 3 && waited < 10000; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = windows();
  }
  std::vector<std::string> both;
  std::string box;
  for (const std::string& id : shown) {
    if (Capture(x + "timeout 60 xdotool getwindowgeometry " + id).find("Geometry: 424x") != std::string::npos)
      both.push_back(id);
    else
      box = id;
  }
  ASSERT_EQ(both.size(), 2u) << Log();
  for (const std::string& id : both) EXPECT_EQ(Capture(x + "timeout 60 xdotool getwindowname " + id), "Tiles\n");
  // The window manager's resize reaches the window.
  ASSERT_EQ(std::system((x + "timeout 60 xdotool windowsize --sync " + both[1] + " 520 320").c_str()), 0);
  EXPECT_NE(Capture(x + "timeout 60 xdotool getwindowgeometry " + both[1]).find("Geometry: 520x320"), std::string::npos);
  EXPECT_TRUE(tarno.Running());
  ASSERT_FALSE(box.empty()) << Log();
  ASSERT_EQ(std::system((x + "timeout 60 xdotool windowfocus --sync " + box + " key Return").c_str()), 0);
  EXPECT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "closed the first", 30000)) << Log();
  EXPECT_EQ(tarno.Wait(), 0) << tarno.Err() << Log();
}

// The browse run of the repository's scripts (qsl/browse): a first run
// fills the customer register with 1,000 customers; then a run as a user
// would start it, whose start-up event starts a periodic task that opens
// a browse list of the customers and a string list of 30 rows. The list
// shows rows, Page Down shows others, Down and Return open the record of
// the next customer (the task logs its code); in the string list Down
// moves the selection the task reads and Ctrl+C puts the row on the
// desktop's clipboard; a quit signal ends the run in order.
TEST_F(OnXvfb, ABrowseAndAStringListTakeAUsersKeys) {
  // The database on a memory-backed folder where there is one: the 1,000
  // stores flush to disk one by one, which is not what this tries.
  std::string work = dir_.path() + "/browse";
  char shm[] = "/dev/shm/tarno-browse-XXXXXX";
  if (access("/dev/shm", W_OK) == 0 && mkdtemp(shm)) work = shm;
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{work};
  const std::string source = std::string(TARNO_SOURCE_DIR) + "/qsl/browse/";
  std::filesystem::create_directories(work + "/qslcust");
  std::filesystem::create_directories(work + "/qsl");
  std::filesystem::copy_file(source + "datadef.qsl", work + "/qslcust/datadef.qsl");
  std::filesystem::copy_file(source + "browse.qsl", work + "/qsl/browse.qsl");
  const RunResult fill = RunTarno(work, {"--workdir", work, "--autoqsl", "FillCustomers", "--qslparameters", "1", "1000"});
  ASSERT_EQ(fill.status, 0) << fill.err;
  ASSERT_NE(ReadWholeFile(work + "/browse.log").find("filled 1000"), std::string::npos);

  std::filesystem::copy_file(source + "startup.qsl", work + "/qsl/startup.qsl");
  TarnoProcess tarno(work, {"--workdir", work}, Env());
  const std::string log = work + "/browse.log";
  ASSERT_TRUE(tarno.WaitForText(log, "opened ", 30000)) << tarno.Err() << ReadWholeFile(work + "/tarno.log");
  const std::string x = "DISPLAY=" + display_ + " ";
  auto window = [&](const std::string& name) { return x_.Window(tarno.Pid(), name, 90); };
  const std::string list = window("^Customers"), rows = window("^Rows$");
  ASSERT_FALSE(list.empty());
  ASSERT_FALSE(rows.empty());
  // Side by side (the windows open where the program places them, and
  // there is no window manager to move them).
  ASSERT_EQ(std::system((x + "timeout 60 xdotool windowmove --sync " + rows + " 0 40").c_str()), 0);
  ASSERT_EQ(std::system((x + "timeout 60 xdotool windowmove --sync " + list + " 330 40").c_str()), 0);
  // What the list shows, as a picture, when a screenshot tool is there.
  const bool canShoot = access("/usr/bin/import", X_OK) == 0;
  auto shot = [&] { return canShoot ? Capture(x + "timeout 60 import -window " + list + " rgb:-") : std::string(); };
  const std::string first = shot();
  // The first row clicked (below the menu bar, the toolbar and the
  // header), a page down, the next row, Return.
  auto xdo = [&](const std::string& command) { return std::system((x + "timeout 60 xdotool " + command).c_str()); };
  ASSERT_EQ(xdo("windowfocus --sync " + list), 0);
  ASSERT_EQ(xdo("mousemove --sync --window " + list + " 60 79 click 1"), 0);
  ASSERT_EQ(xdo("key Next"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (canShoot) {
    EXPECT_TRUE(shot() != first) << "Page Down shows other rows";
  }
  ASSERT_EQ(xdo("key Down"), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_TRUE(tarno.WaitForText(log, "record C10002", 30000)) << ReadWholeFile(log);
  EXPECT_FALSE(window("^Customer: ").empty());
  // The string list: its first row clicked, Down, the copy.
  ASSERT_EQ(xdo("windowfocus --sync " + rows), 0);
  ASSERT_EQ(xdo("mousemove --sync --window " + rows + " 60 41 click 1"), 0);
  EXPECT_TRUE(tarno.WaitForText(log, "selected 0", 30000)) << ReadWholeFile(log);
  ASSERT_EQ(xdo("key Down"), 0);
  EXPECT_TRUE(tarno.WaitForText(log, "selected 1", 30000)) << ReadWholeFile(log);
  ASSERT_EQ(xdo("key ctrl+c"), 0);
  if (access("/usr/bin/xclip", X_OK) == 0) {
    std::string copied;
    for (int waited = 0; waited < 5000 && copied.empty(); waited += 100) {
      copied = Capture(x + "timeout 5 xclip -o -selection clipboard");
      if (copied.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(copied, "Row 102\n");
  }
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
  const std::string run = ReadWholeFile(work + "/tarno.log");
  const size_t quit = run.find("Quit requested by signal 15");
  ASSERT_NE(quit, std::string::npos) << run;
  EXPECT_NE(run.find("Database closed", quit), std::string::npos) << run;
}

}  // namespace

// A start-up event runs a report on the screen as a user's data folder
// would: a window of the report window's class opens titled with the
// report's title, and (where a screenshot tool is there) its rows are
// drawn: the area under the header is not blank.
TEST_F(OnXvfb, AStartupReportOnTheScreenShowsItsWindowWithRows) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "RecordBegin(\"RcVc\", \"-\", \"rcvc\"); RecordField(\"repname\", 1, 20, \"\");\n"
         "RecordField(\"Media\", 10, 0, \"\"); RecordField(\"searchstr\", 1, 60, \"\");\n"
         "MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n"
         "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir_.file("qsl/report.qsl"))
      << "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); USEVIEW(RcVc); "
         "SETWRECT(20, 40, 460, 640); EndWindow; END;\n"
         "GLOBAL PROCEDURE SalesRowsRn(RECORD RcVc rc) BEGIN\n"
         "  LONGINT i;\n"
         "  STARTREPORTJOB(\"Sales rows\");\n"
         "  HEADER(0, \"Sales listing\", 0);\n"
         "  ENDHEADER;\n"
         "  i = 1;\n"
         "  WHILE i <= 20 BEGIN\n"
         "    STARTFORMAT(15);\n"
         "    OUTSTRING(0, \"\", \"customer number \" & i, false);\n"
         "    OUTLONGINT(1, \"\", i * 3, true);\n"
         "    ENDFORMAT;\n"
         "    i = i + 1;\n"
         "  END;\n"
         "  ENDJOB;\n"
         "  LogTextToFile(\"report.log\", \"report shown\");\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN ShowSalesRows(STRING arg) BEGIN\n"
         "  RECORD RcVc rc;\n"
         "  IF FINDWINDOW(\"RepWClass\") = 0 BEGIN\n"
         "    rc.repname = \"SalesRowsRn\";\n"
         "    rc.Media = 6;\n"
         "    RUNREPORT(rc, 0);\n"
         "  END;\n"
         "  ShowSalesRows = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN NEWPERIODICTASK(\"rows\", \"Rows\", \"ShowSalesRows\", \"\", 1, \"\"); END;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("report.log"), "report shown", 60000)) << tarno.Err() << Log();
  const std::string window = x_.Window(tarno.Pid(), "^Sales rows", 90);
  ASSERT_FALSE(window.empty()) << Log();
  const std::string x = "DISPLAY=" + display_ + " ";
  if (access("/usr/bin/import", X_OK) == 0) {
    // The body's first rows, below the header: dark text on white. The
    // window is mapped before its rows are painted: the area is looked at
    // again until they are (a bounded number of screenshots).
    std::string dev;
    for (int tries = 0; tries < 100; tries++) {
      dev = Capture(x + "timeout 60 import -window " + window +
                    " -crop 200x60+0+90 -colorspace gray -format '%[fx:standard_deviation]' info:");
      if (dev.empty() || std::stod(dev) > 0.05) break;
    }
    ASSERT_FALSE(dev.empty());
    EXPECT_GT(std::stod(dev), 0.05) << dev;
  }
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

// A two-column report (SETREPCOL) on the screen as a user sees it: its
// columns, its right-aligned amounts, the picture attached to each record
// (OUTIMAGE) and its links are drawn, and a click on a linked code runs
// the link's routine, which opens the customer's record in its window.
TEST_F(OnXvfb, AClickOnAReportsLinkOpensTheRecordsWindow) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "RecordBegin(\"RcVc\", \"-\", \"rcvc\"); RecordField(\"repname\", 1, 20, \"\");\n"
         "RecordField(\"Media\", 10, 0, \"\"); RecordField(\"searchstr\", 1, 60, \"\");\n"
         "MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n"
         "RecordBegin(\"CustVc\", \"-\", \"custvc\"); RecordField(\"Code\", 1, 20, \"\");\n"
         "RecordField(\"Name\", 1, 60, \"\"); MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n"
         "RecordBegin(\"Attach2Vc\", \"-\", \"attach2vc\"); RecordField(\"SerNr\", 5, 0, \"\");\n"
         "RecordField(\"FileName\", 1, 60, \"\"); RecordField(\"FileSize\", 5, 0, \"\");\n"
         "RecordField(\"PackTyp\", 10, 0, \"\"); RecordField(\"Uploading\", 10, 0, \"\");\n"
         "RecordField(\"UUID\", 50, 0, \"\"); MainKeyBegin(\"SerNr\", 0); KeySegment(\"SerNr\"); EndRecord;\n"
         "RecordBegin(\"RLinkVc\", \"-\", \"rlinkvc\"); RecordField(\"FromRecidStr\", 46, 120, \"\");\n"
         "RecordField(\"ToRecidStr\", 46, 120, \"\"); RecordField(\"Comment\", 1, 60, \"\");\n"
         "RecordField(\"LinkType\", 10, 0, \"\"); MainKeyBegin(\"FromRecidStr\", 0);\n"
         "KeySegment(\"FromRecidStr\"); KeySegment(\"ToRecidStr\"); KeyBegin(\"ToRecKey\");\n"
         "KeySegment(\"ToRecidStr\"); KeySegment(\"FromRecidStr\"); EndRecord;\n"
         "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir_.file("qsl/report.qsl"))
      << "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); USEVIEW(RcVc); "
         "SETWRECT(20, 40, 620, 400); EndWindow; END;\n"
         "WINDOW CustDClass BEGIN WINDOWBEGIN(\"Customer\", CustDClass, 0, \"\"); USEVIEW(CustVc);\n"
         "  SETWRECT(60, 420, 360, 620); EditFieldTL(100, 20, 120, \"Code\", 1, 3, 20, Code, false, 0);\n"
         "  EndWindow; END;\n"
         "GLOBAL PROCEDURE DblCust(STRING shown, STRING value, INTEGER wn) BEGIN\n"
         "  RECORD CustVc c;\n"
         "  c.Code = value;\n"
         "  IF ReadFirstMain(c, 1, true) BEGIN\n"
         "    IF OPENWINDOW(\"CustDClass\", 1, 0, \"\", \"\", c) > 0 BEGIN\n"
         "      LogTextToFile(\"report.log\", \"opened \" & c.Code);\n"
         "    END;\n"
         "  END;\n"
         "END;\n"
         "GLOBAL PROCEDURE CustListRn(RECORD RcVc rc) BEGIN\n"
         "  RECORD CustVc c;\n"
         "  BOOLEAN more;\n"
         "  STARTREPORTJOB(\"Customer list\");\n"
         "  SETREPCOL(2, 200);\n"
         "  HEADER(0, \"Customers\", 0);\n"
         "  ENDHEADER;\n"
         "  more = true;\n"
         "  WHILE LoopMain(c, 1, more) BEGIN\n"
         "    STARTFORMAT(30);\n"
         "    OUTSTRINGID(0, \"DblCust\", c.Code, false, c.Code);\n"
         "    OUTSTRING(2, \"\", c.Name, false);\n"
         "    OUTIMAGE(100, 40, 24, c);\n"
         "    OUTSTRING(1, \"\", \"12,345.00\", true);\n"
         "    ENDFORMAT;\n"
         "  END;\n"
         "  BLACK_DIVIDER(0, 1);\n"
         "  ENDJOB;\n"
         "  LogTextToFile(\"report.log\", \"report shown\");\n"
         "END;\n"
         "GLOBAL UPDATING PROCEDURE AddCust(STRING code, STRING name) BEGIN\n"
         "  RECORD CustVc c;\n"
         "  RecordNew(c); c.Code = code; c.Name = name;\n"
         "  IF RecordStore(c, false) BEGIN\n"
         "    IF RECORDLINKFILE(\"red.png\", 0, c, CURRENTCOMPANY) = false BEGIN\n"
         "      LogTextToFile(\"report.log\", \"not attached\");\n"
         "    END;\n"
         "  END;\n"
         "END;\n"
         "GLOBAL UPDATING FUNCTION BOOLEAN ShowCust(STRING arg) BEGIN\n"
         "  RECORD RcVc rc;\n"
         "  IF FINDWINDOW(\"RepWClass\") = 0 BEGIN\n"
         "    AddCust(\"C001\", \"Acme Trading\");\n"
         "    AddCust(\"C002\", \"Baltic Timber\");\n"
         "    rc.repname = \"CustListRn\";\n"
         "    rc.Media = 6;\n"
         "    RUNREPORT(rc, 0);\n"
         "  END;\n"
         "  ShowCust = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN NEWPERIODICTASK(\"rows\", \"Rows\", \"ShowCust\", \"\", 1, \"\"); END;\n";
  // The picture each customer gets attached: 40 x 24 pixels of red.
  QImage red(40, 24, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(dir_.file("red.png")), "PNG"));
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  ASSERT_TRUE(tarno.WaitForText(dir_.file("report.log"), "report shown", 60000)) << tarno.Err() << Log();
  EXPECT_EQ(ReadWholeFile(dir_.file("report.log")).find("not attached"), std::string::npos);
  const std::string window = x_.Window(tarno.Pid(), "^Customer list", 90);
  ASSERT_FALSE(window.empty()) << Log();
  const std::string x = "DISPLAY=" + display_ + " ";
  // The window's report body starts below its menu bar, tool bar and
  // header band: its first row's code at (10, 105) of the window, the
  // name at 210 and the amount ending at 490.
  if (access("/usr/bin/import", X_OK) == 0) {
    auto inked = [&](int left, int top, int width, int height) {
      const std::string dev = Capture(x + "timeout 60 import -window " + window + " -crop " + std::to_string(width) +
                                      "x" + std::to_string(height) + "+" + std::to_string(left) + "+" +
                                      std::to_string(top) + " -colorspace gray -format '%[fx:standard_deviation]' info:");
      return !dev.empty() && std::stod(dev) > 0.05;
    };
    // The window shows before its first paint has reached the display:
    // the first row's code appears once it has (looked at again and
    // again, at most a minute on a loaded machine).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inked(10, 98, 30, 14) && std::chrono::steady_clock::now() < end) usleep(100000);
    EXPECT_TRUE(inked(10, 98, 30, 14)) << "the code";
    EXPECT_TRUE(inked(210, 98, 60, 14)) << "the name at column 2";
    EXPECT_TRUE(inked(430, 98, 60, 14)) << "the amount at the right edge";
    EXPECT_FALSE(inked(40, 98, 60, 14)) << "nothing between the code and the picture";
    // The picture at its column (100 + 10), 12 below the row's line.
    const std::string colour = Capture(x + "timeout 60 import -window " + window +
                                       " -crop 30x16+115+108 -format '%[fx:mean.r] %[fx:mean.g]' info:");
    double r = 0, g = 1;
    ASSERT_EQ(std::sscanf(colour.c_str(), "%lf %lf", &r, &g), 2) << colour;
    EXPECT_GT(r, 0.9) << colour;
    EXPECT_LT(g, 0.1) << colour;
  }
  ASSERT_EQ(std::system((x + "timeout 60 xdotool mousemove --window " + window + " 20 105 click 1").c_str()), 0);
  EXPECT_TRUE(tarno.WaitForText(dir_.file("report.log"), "opened C001", 30000))
      << ReadWholeFile(dir_.file("report.log")) << Log();
  EXPECT_FALSE(x_.Window(tarno.Pid(), "^Customer$", 60).empty()) << Log();
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

// A report on the PDF medium without a file name of its own asks for the
// file in the platform's save panel, proposing the job's name: Escape
// cancels the report, a path typed into the panel gets the PDF, and the
// next panel opens in that file's folder. A start-up task runs the report
// three times, one run after the other.
TEST_F(OnXvfb, AReportToPdfAsksForItsFileInTheSavePanel) {
  std::ofstream(dir_.file("qslcust/datadef.qsl"))
      << "RecordBegin(\"RcVc\", \"-\", \"rcvc\"); RecordField(\"repname\", 1, 20, \"\");\n"
         "RecordField(\"Media\", 10, 0, \"\"); RecordField(\"searchstr\", 1, 60, \"\");\n"
         "MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n"
         "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir_.file("qsl/report.qsl"))
      << "GLOBAL PROCEDURE SalesPdfRn(RECORD RcVc rc) BEGIN\n"
         "  STARTREPORTJOB(\"Sales\");\n"
         "  STARTFORMAT(15); OUTSTRING(0, \"\", \"a row of the report\", false); ENDFORMAT;\n"
         "  ENDJOB;\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN SalesPdf(STRING key) BEGIN\n"
         "  RECORD RcVc rc;\n"
         "  RemoveTask(key);\n"
         "  rc.repname = \"SalesPdfRn\";\n"
         "  rc.Media = 22;\n"
         "  RUNREPORT(rc, 0);\n"
         "  LogTextToFile(\"report.log\", \"first run\");\n"
         "  RUNREPORT(rc, 0);\n"
         "  LogTextToFile(\"report.log\", \"second run\");\n"
         "  RUNREPORT(rc, 0);\n"
         "  LogTextToFile(\"report.log\", \"third run\");\n"
         "  SalesPdf = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN\n"
         "  NEWPERIODICTASK(\"pdf\", \"Pdf\", \"SalesPdf\", \"pdf\", 1, \"\");\n"
         "END;\n";
  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  auto answer = [&](const std::string& typed, const std::string& key) {
    return AnswerPanel(tarno.Pid(), "^Save As", typed, key);
  };

  ASSERT_FALSE(x_.Window(tarno.Pid(), "^Save As", 90).empty()) << tarno.Err() << Log();
  // The report waits for the answer.
  EXPECT_EQ(ReadWholeFile(dir_.file("report.log")).find("first run"), std::string::npos);
  ASSERT_TRUE(answer("", "Escape")) << tarno.Err() << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("tarno.log"), "M4SaveFileDialog(): User canceled", 30000)) << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("report.log"), "first run", 30000)) << Log();
  EXPECT_NE(access(dir_.file("Sales.pdf").c_str(), F_OK), 0);

  ASSERT_TRUE(answer(dir_.file("out/chosen.pdf"), "Return")) << tarno.Err() << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("report.log"), "second run", 60000)) << Log();
  EXPECT_EQ(ReadWholeFile(dir_.file("out/chosen.pdf")).rfind("%PDF", 0), 0u) << Log();

  // A bare name goes into the folder chosen last, with the type's suffix.
  ASSERT_TRUE(answer("again", "Return")) << tarno.Err() << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("report.log"), "third run", 60000)) << Log();
  EXPECT_EQ(ReadWholeFile(dir_.file("out/again.pdf")).rfind("%PDF", 0), 0u) << Log();
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

// OPENFILEDIALOG asks in the platform's open panel, offering the types
// it is given: a file typed into the panel comes back in the variable
// with true, Escape gives an empty text and false. A start-up task asks
// twice, one question after the other.
TEST_F(OnXvfb, TheOpenDialogAsksInTheOpenPanel) {
  ASSERT_EQ(mkdir(dir_.file("in").c_str(), 0755), 0);
  std::ofstream(dir_.file("in/notes.txt")) << "some notes\n";
  std::ofstream(dir_.file("qsl/open.qsl"))
      << "GLOBAL PROCEDURE AskOnce() BEGIN\n"
         "  STRING 255 path;\n"
         "  path = \"left over\";\n"
         "  IF OPENFILEDIALOG(\"txt,csv\", path) BEGIN LogTextToFile(\"open.log\", \"chosen [\" & path & \"]\");\n"
         "  END ELSE BEGIN LogTextToFile(\"open.log\", \"none [\" & path & \"]\"); END;\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN AskOpen(STRING key) BEGIN\n"
         "  RemoveTask(key);\n"
         "  AskOnce; AskOnce;\n"
         "  LogTextToFile(\"open.log\", \"asked twice\");\n"
         "  AskOpen = true;\n"
         "END;\n";
  std::ofstream(dir_.file("qsl/startup.qsl"))
      << "EVENT STARTUP BEGIN\n"
         "  NEWPERIODICTASK(\"open\", \"Open\", \"AskOpen\", \"open\", 1, \"\");\n"
         "END;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path()}, Env());
  ASSERT_FALSE(x_.Window(tarno.Pid(), "^Open", 90).empty()) << tarno.Err() << Log();
  // The routine waits for the answer.
  EXPECT_EQ(ReadWholeFile(dir_.file("open.log")).find("chosen"), std::string::npos);
  ASSERT_TRUE(AnswerPanel(tarno.Pid(), "^Open", dir_.file("in/notes.txt"), "Return")) << tarno.Err() << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("open.log"), "chosen [", 60000)) << Log();
  EXPECT_NE(ReadWholeFile(dir_.file("open.log")).find("chosen [" + dir_.file("in/notes.txt") + "]"), std::string::npos)
      << ReadWholeFile(dir_.file("open.log"));

  ASSERT_TRUE(AnswerPanel(tarno.Pid(), "^Open", "", "Escape")) << tarno.Err() << Log();
  ASSERT_TRUE(tarno.WaitForText(dir_.file("open.log"), "asked twice", 60000)) << Log();
  EXPECT_NE(ReadWholeFile(dir_.file("open.log")).find("none []"), std::string::npos)
      << ReadWholeFile(dir_.file("open.log"));
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err() << Log();
}

// An automatic script run asks nobody, display or not: SAVEFILEDIALOG
// there gives an empty text at once (a cancelled dialog), OPENFILEDIALOG
// an empty path and false, and the run goes on to its end.
TEST_F(OnXvfb, AnAutomaticRunsFileDialogsCancelWithoutWaiting) {
  std::ofstream(dir_.file("qsl/ask.qsl"))
      << "GLOBAL PROCEDURE AskFile() BEGIN\n"
         "  STRING 255 path;\n"
         "  LogTextToFile(\"ask.log\", \"chosen [\" & SAVEFILEDIALOG(\"a.pdf\", \"\", \"pdf\") & \"]\");\n"
         "  path = \"left over\";\n"
         "  IF NOT OPENFILEDIALOG(\"txt\", path) BEGIN LogTextToFile(\"ask.log\", \"opened [\" & path & \"]\"); END;\n"
         "END;\n";
  TarnoProcess tarno(dir_.path(), {"--workdir", dir_.path(), "--autoqsl", "AskFile"}, Env());
  EXPECT_EQ(tarno.Wait(60000), 0) << tarno.Err() << Log();
  EXPECT_NE(ReadWholeFile(dir_.file("ask.log")).find("chosen []"), std::string::npos) << Log();
  EXPECT_NE(ReadWholeFile(dir_.file("ask.log")).find("opened []"), std::string::npos) << Log();
  EXPECT_NE(Log().find("M4SaveFileDialog(): User canceled"), std::string::npos) << Log();
}
