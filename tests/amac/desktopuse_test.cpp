// The desktop as a person uses it, through the real binary on a private X
// display (Xvfb) with the starter application: the keys of a window
// without fields, of a focused button and of the menus reach the core's
// handlers, and a record chosen in a list by the keys alone is edited and
// stored, read back by a script after the program ended; an invoice's rows
// are entered with the keys and the mouse, stored, listed and opened again;
// what a list, a record window or a report copies reaches the desktop's
// clipboard as another program reads it, and rows pasted into another
// invoice are stored as they were; Edit > Clear deletes the selected
// word of a stored name; a mail opened from the mail list shows its text,
// and words typed into it are stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "amac/starterdesktop.h"
#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

class DesktopUse : public StarterDesktop {
 protected:
  // How many windows of the program show (each search lists one a line).
  // A search broken off by an X error (a window closing under it) is asked
  // again (a display gone for good reads as none after a while): its lines
  // are no count of windows.
  size_t VisibleWindows() {
    std::string ids;
    for (int tries = 0; tries < 600 && !x_.Search(tarno_->Pid(), "", &ids); tries++) usleep(50000);
    return size_t(std::count(ids.begin(), ids.end(), '\n'));
  }
  // A menu of the window's menu bar opened (its title at menuX) and its
  // item at itemX, y chosen once the menu shows: a click that comes before
  // the window takes input is lost, and one on the item before the menu
  // shows lands on the window under it. False when the menu did not show.
  bool MenuItem(const std::string& window, int menuX, int itemX, int y) {
    if (!OpenMenu(window, menuX)) return false;
    x_.Xdo("mousemove --window " + window + " " + std::to_string(itemX) + " " + std::to_string(y) + " click 1");
    return true;
  }
  // The menu whose title is at menuX of the window's menu bar, clicked
  // until it shows; false when it did not.
  bool OpenMenu(const std::string& window, int menuX) {
    const size_t windows = VisibleWindows();
    bool menu = false;
    for (int tries = 0; tries < 30 && !menu; tries++) {
      x_.Xdo("windowfocus --sync " + window + " mousemove --window " + window + " " + std::to_string(menuX) +
             " 8 click 1");
      for (int looks = 0; looks < 20 && !menu; looks++) menu = VisibleWindows() > windows;
    }
    return menu;
  }
  // The Edit menu of a record window and its item at y (29 Undo, 53 Cut,
  // 75 Copy, 97 Paste, 119 Clear).
  bool EditMenuItem(const std::string& window, int y) { return MenuItem(window, 138, 165, y); }
  // The Window menu of the master window and its item at y (51 Remember
  // its place, 73 Back to its place).
  bool WindowMenuItem(const std::string& window, int y) { return MenuItem(window, 245, 300, y); }
  // The desktop's clipboard once it holds the text (another program reads
  // it with xclip), or what it held last when a minute went by first.
  std::string ClipboardOnce(const std::string& want) {
    std::string text;
    for (int tries = 0; tries < 600 && text != want; tries++) {
      text = x_.Clipboard();
      if (text != want) usleep(100000);
    }
    return text;
  }
  // The whole text of the field or cell being edited, chosen (Ctrl+A) and
  // copied from the Edit menu, as the clipboard then holds it.
  std::string EditedText(const std::string& window, const std::string& want) {
    Keys(window, "ctrl+a");
    if (!EditMenuItem(window, 75)) return "(no Edit menu)";
    return ClipboardOnce(want);
  }
  // The invoices report's period window, opened from the master window
  // (F5); "" when either does not show.
  std::string InvoicesReportPeriodWindow() {
    const std::string master = Window(": Tarno$");
    if (master.empty()) return std::string();
    Keys(master, "F5");
    return Window("Invoices report$");
  }
  // The first window made, left by its OK: the master window.
  std::string ToMasterWindow() {
    const std::string welcome = Window("^Welcome to Tarno$");
    if (welcome.empty()) return std::string();
    Keys(welcome, "shift+Return");
    return Window(": Tarno$");
  }
};

// Return in the first window, which has buttons and texts but no field,
// is its OK: the company is made here and the master window comes.
TEST_F(DesktopUse, ReturnInAWindowWithoutFieldsIsItsOK) {
  Start();
  const std::string welcome = Window("^Welcome to Tarno$");
  ASSERT_FALSE(welcome.empty()) << tarno_->Err() << Log();
  Keys(welcome, "Return");
  EXPECT_FALSE(Window(": Tarno$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Space presses the button that has the keyboard focus (the master
// window's first). A menu's short key acts on the window in front: Ctrl+N
// in the customer list makes a new customer.
TEST_F(DesktopUse, SpacePressesTheFocusedButtonAndMenuKeysActOnTheFrontWindow) {
  Start();
  const std::string master = ToMasterWindow();
  ASSERT_FALSE(master.empty()) << Log();
  Keys(master, "space");
  const std::string customers = Window("Customers:");
  ASSERT_FALSE(customers.empty()) << Log();
  Keys(customers, "ctrl+n");
  EXPECT_FALSE(Window("Customer:").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Window > Close (Ctrl+W) of the last window ends the run: a desktop
// program without a window offers nothing to go on with.
TEST_F(DesktopUse, ClosingTheLastWindowEndsTheRun) {
  Start();
  const std::string master = ToMasterWindow();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "ctrl+w");
  EXPECT_EQ(tarno_->Wait(60000), 0) << tarno_->Err() << Log();
  EXPECT_NE(Log().find("The last window was closed: quitting"), std::string::npos) << Log();
}

// Where the display shows a window: its "x,y" from xdotool.
std::string PlaceOf(const XvfbDisplay& x, const std::string& window) {
  static const std::regex position("Position: ([0-9-]+,[0-9-]+)");
  std::smatch found;
  const std::string text = x.Xdo("getwindowgeometry " + window);
  return std::regex_search(text, found, position) ? found[1].str() : std::string();
}

// Window > Remember its place keeps where the master window was moved to:
// the next start opens it there. Window > Back to its place forgets it and
// moves the window to where the program puts it by itself, and so does
// the start after that.
TEST_F(DesktopUse, ARememberedWindowOpensAtItsPlaceUntilSentBack) {
  Start();
  std::string master = ToMasterWindow();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const std::string first = PlaceOf(x_, master);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, "310,220");
  // Wide enough for the menu bar to show its Window menu.
  x_.Xdo("windowmove --sync " + master + " 310 220 windowsize --sync " + master + " 700 400");
  ASSERT_TRUE(WindowMenuItem(master, 51)) << Log();
  Keys(master, "ctrl+q");
  ASSERT_EQ(tarno_->Wait(60000), 0) << tarno_->Err() << Log();

  Start();
  master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  EXPECT_EQ(PlaceOf(x_, master), "310,220");
  x_.Xdo("windowsize --sync " + master + " 700 400");
  ASSERT_TRUE(WindowMenuItem(master, 73)) << Log();
  Keys(master, "ctrl+q");
  ASSERT_EQ(tarno_->Wait(60000), 0) << tarno_->Err() << Log();

  Start();
  master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  EXPECT_EQ(PlaceOf(x_, master), first);
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A picture the program finds nowhere is drawn as its number in red.
// Pixels of that red in a window's menu bar and toolbar (its top 60
// rows): red well above green and blue. The fields below are left out:
// the text cursor of the field that has the focus is red too.
int PlaceholderRed(const WindowPixels& shown) {
  int red = 0;
  const size_t end = std::min(shown.rgb.size(), size_t(std::min(shown.height, 60)) * size_t(shown.width) * 3);
  for (size_t i = 0; i + 2 < end; i += 3)
    if (shown.rgb[i] > 150 && shown.rgb[i] >= shown.rgb[i + 1] + 60 && shown.rgb[i] >= shown.rgb[i + 2] + 60) red++;
  return red;
}
// Pixels of a window's light grey ground: it is painted.
int LightGround(const WindowPixels& shown) {
  int ground = 0;
  for (size_t i = 0; i + 2 < shown.rgb.size(); i += 3)
    if (shown.rgb[i] > 200 && shown.rgb[i + 1] > 200 && shown.rgb[i + 2] > 200) ground++;
  return ground;
}

// The window's pixels once the display shows it painted (at most some
// hundred looks); what it showed last otherwise.
WindowPixels PaintedWindow(const XvfbDisplay& x, const std::string& window) {
  WindowPixels shown;
  for (int looks = 0; looks < 600 && LightGround(shown) < 2000; looks++) shown = ReadWindowPixels(x.Name(), window);
  return shown;
}
// Whether two pictures of a window are alike in the rows from top to
// bottom.
bool SameRows(const WindowPixels& a, const WindowPixels& b, int top, int bottom) {
  if (a.width != b.width || a.height < bottom || b.height < bottom) return false;
  const size_t from = size_t(top) * size_t(a.width) * 3, to = size_t(bottom) * size_t(a.width) * 3;
  return std::equal(a.rgb.begin() + long(from), a.rgb.begin() + long(to), b.rgb.begin() + long(from));
}

// The windows of a day's work show their toolbar pictures, never the
// placeholder of a missing one: the master window, a new customer and a
// new invoice, each looked at once the display shows it painted.
TEST_F(DesktopUse, ToolbarsShowTheirPicturesNotPlaceholders) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  Start();
  const std::string master = ToMasterWindow();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const WindowPixels first = PaintedWindow(x_, master);
  ASSERT_GE(LightGround(first), 2000) << "the master window was not painted";
  EXPECT_EQ(PlaceholderRed(first), 0) << "placeholder pixels in the master window";
  for (const char* keys : {"shift+F1", "shift+F3"}) {
    Keys(master, keys);
    const std::string window = Window(std::string(keys) == "shift+F1" ? "Customer: New$" : "Invoice: New$");
    ASSERT_FALSE(window.empty()) << Log();
    const WindowPixels shown = PaintedWindow(x_, window);
    ASSERT_GE(LightGround(shown), 2000) << keys;
    EXPECT_EQ(PlaceholderRed(shown), 0) << "placeholder pixels in the window of " << keys;
  }
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A report shown on the screen and printed with its window's print
// button: without a printer on the system the pages go to a PDF file in
// "prints/", which holds the report's rows. The master window gets a
// button that runs the report on the screen in the application's report
// window.
TEST_F(DesktopUse, TheReportWindowsPrintButtonPrintsItsRows) {
  const auto insert = [](const std::string& path, const std::string& after, const std::string& text) {
    std::string source = ReadWholeFile(path);
    const size_t at = source.find(after);
    if (at == std::string::npos) return false;
    source.insert(at + after.size(), text);
    std::ofstream(path) << source;
    return true;
  };
  ASSERT_TRUE(insert(work_ + "/qsl/master.qsl", "\"OpenInvoicesReport\", \"#InvoicesReportKey#\");\n",
                     "  QSLPUSHBUTTON(20, 235, 240, 259, \"ShowRows\", \"Rows\");\n"));
  std::ofstream(work_ + "/qsl/zrows.qsl")
      << "GLOBAL PROCEDURE RowsRn(RECORD RcVc rc)\nBEGIN\n  INTEGER i;\n  STARTREPORTJOB(\"Rows\");\n  ENDHEADER;\n  i = 1;\n"
         "  WHILE i <= 5 BEGIN\n    STARTFORMAT(15);\n    OUTSTRING(0, \"\", \"row \" & i, false);\n"
         "    OUTLONGINT(1, \"\", i * 7, true);\n    ENDFORMAT;\n    i = i + 1;\n  END;\n  ENDJOB;\nEND;\n"
         "GLOBAL PROCEDURE ShowRows()\nBEGIN\n  RECORD RcVc rc;\n  rc.repname = \"RowsRn\";\n  rc.Media = 6;\n"
         "  RUNREPORT(rc, 0);\nEND;\n";
  StartWithoutPrinter();
  const std::string master = ToMasterWindow();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + master + " mousemove --window " + master + " 130 299 click 1");
  const std::string report = Window("Rows$");
  ASSERT_FALSE(report.empty()) << Log();
  // The print button, the first of the window's toolbar.
  x_.Xdo("windowfocus --sync " + report + " mousemove --window " + report + " 17 37 click 1");
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  // The job is named after the report, not after the window's title bar
  // (which leads with the company).
  EXPECT_NE(Log().find("the pages went to prints/Rows-1.pdf"), std::string::npos) << Log();
  for (int i = 1; i <= 5; i++) EXPECT_NE(text.find("row " + std::to_string(i) + " "), std::string::npos) << i << "\n" << text;
  EXPECT_NE(text.find("35"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Five customers and the scripts that store them, watch the second and
// the fifth while the program runs and read the fifth after it ended.
const char kFiveCustomers[] =
    "GLOBAL UPDATING PROCEDURE StoreFive()\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD CUVc cu;\n  INTEGER i;\n"
    "  BLOCKLOAD(cb);\n"
    "  IF MATROWCNT(cb) = 0 BEGIN\n"
    "    cr.CompCode = \"1\";\n    cr.CompName = \"My company\";\n    cr.ShortName = \"1\";\n"
    "    MATROWPUT(cb, 0, cr);\n    BLOCKSTORE(cb);\n  END;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n    i = 1;\n    WHILE i <= 5 BEGIN\n"
    "      RECORDNEW(cu);\n      cu.Code = \"C\" & i;\n      cu.Name = \"Customer \" & i;\n"
    "      RECORDINSERT(cu, false);\n      i = i + 1;\n    END;\n  END;\nEND;\n"
    "GLOBAL PROCEDURE ReadFifth()\nBEGIN\n  RECORD CUVc cu;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n    cu.Code = \"C5\";\n"
    "    IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"read.log\", \"C5 \" & cu.Name); END;\n"
    "  END;\nEND;\n"
    "EVENT STARTUP BEGIN NEWPERIODICTASK(\"watch\", \"Watch\", \"WatchFifth\", \"\", 1, \"\"); END;\n"
    "GLOBAL FUNCTION BOOLEAN WatchFifth(STRING arg)\nBEGIN\n  RECORD CUVc cu;\n  cu.Code = \"C2\";\n"
    "  IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"watch.log\", \"C2 \" & cu.Name); END;\n"
    "  cu.Code = \"C5\";\n"
    "  IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"watch.log\", \"C5 \" & cu.Name); END;\n"
    "  WatchFifth = true;\nEND;\n";

class FiveCustomers : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The file sorts after the starter application's, whose routines come
    // first.
    std::ofstream(work_ + "/qsl/zfive.qsl") << kFiveCustomers << more_;
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreFive"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
  }
  // The customer list opened by the master window's script (F1).
  std::string OpenList() {
    Start();
    const std::string master = Window(": Tarno$");
    if (master.empty()) return std::string();
    Keys(master, "F1");
    return Window("Customers:");
  }
  // In the record window the list opened: Tab to the name, the name typed
  // anew, OK; true once the watcher saw it stored under the code.
  bool RenameOpened(const std::string& code, const std::string& name) {
    const std::string customer = Window("Customer:");
    if (customer.empty()) return false;
    Keys(customer, "Tab ctrl+a");
    x_.Xdo("type --delay 30 '" + name + "'");
    x_.Xdo("key shift+Return");
    return tarno_->WaitForText(work_ + "/watch.log", code + " " + name, 60000);
  }
  std::string more_;  // further sources of a test
};

// A list of five records opened by a script: a click into its empty part,
// Down selects the first row, Down to the last, Return opens it with the
// focus in its first field; Tab, the name typed anew, OK: stored, as a
// script reads it after the program ended.
TEST_F(FiveCustomers, ARecordChosenInAListWithTheKeysIsEditedAndStored) {
  const std::string list = OpenList();
  ASSERT_FALSE(list.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + list + " mousemove --window " + list + " 200 320 click 1");
  Keys(list, "Down Down Down Down Down Return");
  EXPECT_TRUE(RenameOpened("C5", "Chosen by keys")) << ReadWholeFile(work_ + "/watch.log") << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadFifth"});
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/read.log").find("C5 Chosen by keys"), std::string::npos)
      << ReadWholeFile(work_ + "/read.log");
}

// A list opened by a script has the keyboard at once: Down, Down and
// Return open the second record.
TEST_F(FiveCustomers, AListOpenedByAScriptTakesTheKeys) {
  const std::string list = OpenList();
  ASSERT_FALSE(list.empty()) << tarno_->Err() << Log();
  Keys(list, "Down Down Return");
  EXPECT_TRUE(RenameOpened("C2", "Second by keys")) << ReadWholeFile(work_ + "/watch.log") << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A customer list opened by a script as the master window opens, whose
// record window ends with the name: Return in that last field is the OK.
const char kShortWindows[] =
    "WINDOW FiveLClass BEGIN WINDOWBEGIN(\"Five\", FiveLClass, 1, \"\"); SETWRECT(320, 40, 760, 400); "
    "USEVIEW(CUVc); SpawnClass(\"FiveDClass\"); RECORDLIST(5, 10, -10, -10); "
    "RLCOL(10, 0, \"Code\", Code, false); RLCOL(100, 0, \"Name\", Name, false); EndWindow; END;\n"
    "WINDOW FiveDClass BEGIN WINDOWBEGIN(\"Short customer\", FiveDClass, 3, \"\"); SETWRECT(340, 80, 780, 200); "
    "USEVIEW(CUVc); EditField(110, 20, 120, \"Code\", 2, Code, false, \"\"); "
    "EditField(110, 45, 300, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n"
    "GLOBAL FUNCTION BOOLEAN MasterWClassOnOpenWindow(INTEGER wn)\nBEGIN\n  RECORD RcVc none;\n"
    "  OPENWINDOW(\"FiveLClass\", 1, 0, \"\", \"\", none);\n  MasterWClassOnOpenWindow = true;\nEND;\n";

class FiveInShortWindows : public FiveCustomers {
 protected:
  FiveInShortWindows() { more_ = kShortWindows; }
};

// The list a script opened: a click into its empty part, Down selects the
// first row, Down to the last, Return opens it with the focus in its first
// field; Tab, the name typed anew, Return once: stored, as a script reads
// it after the program ended.
TEST_F(FiveInShortWindows, ReturnInTheLastFieldStoresTheRecordChosenByKeys) {
  Start();
  const std::string list = Window("Five: ");
  ASSERT_FALSE(list.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + list + " mousemove --window " + list + " 200 320 click 1");
  Keys(list, "Down Down Down Down Down Return");
  const std::string customer = Window("Short customer");
  ASSERT_FALSE(customer.empty()) << Log();
  Keys(customer, "Tab ctrl+a");
  x_.Xdo("type --delay 30 'Stored by Return'");
  x_.Xdo("key Return");
  EXPECT_TRUE(tarno_->WaitForText(work_ + "/watch.log", "C5 Stored by Return", 60000))
      << ReadWholeFile(work_ + "/watch.log") << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadFifth"});
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/read.log").find("C5 Stored by Return"), std::string::npos)
      << ReadWholeFile(work_ + "/read.log");
}

// The items a script lists after the program ended ("items.log"), and two
// it stores before it starts.
const char kItemScripts[] =
    "GLOBAL PROCEDURE ListItems()\nBEGIN\n  RECORD INVc it;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(it, 1, true) BEGIN LogTextToFile(\"items.log\", \"item [\" & it.Code & \"] [\" & it.Name & \"]\"); END;\n"
    "    LogTextToFile(\"items.log\", \"listed\");\n  END;\nEND;\n"
    "GLOBAL UPDATING PROCEDURE StoreTwoItems()\nBEGIN\n  RECORD INVc it;\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD LocalMachineBlock lm;\n"
    "  BLOCKLOAD(cb);\n"
    "  cr.CompCode = \"1\";\n  cr.CompName = \"My company\";\n  cr.ShortName = \"1\";\n"
    "  MATROWPUT(cb, 0, cr);\n  BLOCKSTORE(cb);\n"
    "  BLOCKLOAD(lm);\n  lm.WarnOnDelete = 1;\n  BLOCKSTORE(lm);\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(it);\n    it.Code = \"A1\";\n    it.Name = \"Apple\";\n    RECORDINSERT(it, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"B2\";\n    it.Name = \"Banana\";\n    RECORDINSERT(it, false);\n"
    "  END;\nEND;\n";

// The rows of the item window's name and price fields, from the window's
// top.
constexpr int kNameTop = 96, kPriceBottom = 143;

// New records, quitting and deleting in the item window of the starter
// application, by the keys (and a click into a menu).
class RecordCommands : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zitems.qsl") << kItemScripts;
  }
  // The items stored, as the script lists them once the program ended.
  std::string Items() {
    std::filesystem::remove(work_ + "/items.log");
    RunResult listed = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ListItems"});
    EXPECT_EQ(listed.status, 0) << listed.err << Log();
    return ReadWholeFile(work_ + "/items.log");
  }
  // OK in the item window; once it shows the record stored, the run ended
  // by a quit signal and the items listed.
  std::string StoreThenList(const std::string& item) {
    Keys(item, "shift+Return");
    if (Window("Item: Unchanged$").empty()) return "nothing stored: " + Log();
    EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
    return Items();
  }
  // The program started, its master window, and in it Shift+F2: the item
  // window on a new record ("" when a step failed).
  std::string StartNewItem() {
    Start();
    master_ = ToMasterWindow();
    return master_.empty() ? std::string() : NewItem(master_);
  }
  // Shift+F2 in the master window: the item window on a new record.
  std::string NewItem(const std::string& master) {
    Keys(master, "shift+F2");
    return Window("Item: New$");
  }
  // A click at the right end of the item window's name field: the caret
  // goes after the text the field shows.
  void ClickNameEnd(const std::string& item) {
    x_.Xdo("windowfocus --sync " + item + " mousemove --window " + item + " 400 107 click 1");
  }
  // Text typed into the window that has the keyboard.
  void Type(const std::string& text) { x_.Xdo("type --delay 30 '" + text + "'"); }
  // The question or alert in front (its title is the program's name alone).
  std::string Alert() { return Window("^Tarno$"); }
  std::string master_;  // the master window of StartNewItem
};

// Cancel (the toolbar's button) of a new record stores nothing and asks
// nothing; OK stores what was typed; New in the record window clears
// every field (a name typed at the end of what the name field shows after
// New is all the name the second item has).
TEST_F(RecordCommands, ANewRecordIsStoredByOKOnlyAndNewClearsEveryField) {
  const std::string dropped = StartNewItem();
  ASSERT_FALSE(dropped.empty()) << tarno_->Err() << Log();
  // Cancel: left of OK and the attachment icons.
  x_.Xdo("windowfocus --sync " + dropped + " mousemove --window " + dropped + " 215 37 click 1");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Item:")) << Log();
  EXPECT_EQ(Log().find("Save the new record?"), std::string::npos) << Log();
  const std::string item = NewItem(master_);
  ASSERT_FALSE(item.empty()) << Log();
  WindowPixels empty = PaintedWindow(x_, item);
#if TARNO_TEST_XCB
  // The fields' rows once the first paint has settled: two looks in a row
  // alike (a look taken while the window still paints would match no
  // later one).
  for (int looks = 0; looks < 600; looks++) {
    WindowPixels again = ReadWindowPixels(x_.Name(), item);
    const bool settled = SameRows(again, empty, kNameTop, kPriceBottom);
    empty = std::move(again);
    if (settled) break;
  }
#endif
  Type("A1");
  Keys(item, "Tab");
  Type("Apple");
  Keys(item, "Tab");
  Type("2.5");
  Keys(item, "shift+Return");
  ASSERT_FALSE(Window("Item: Unchanged$").empty()) << Log();
  Keys(item, "ctrl+n");
  ASSERT_FALSE(Window("Item: New$").empty()) << Log();
#if TARNO_TEST_XCB
  // The name and price fields (below the code field, whose caret blinks)
  // show nothing again, as in the first new item.
  bool cleared = false;
  for (int looks = 0; looks < 600 && !cleared; looks++)
    cleared = SameRows(ReadWindowPixels(x_.Name(), item), empty, kNameTop, kPriceBottom);
  EXPECT_TRUE(cleared) << "the fields after New show another record";
#endif
  Type("B2");
  ClickNameEnd(item);
  Type("Bean");
  const std::string items = StoreThenList(item);
  EXPECT_NE(items.find("item [A1] [Apple]"), std::string::npos) << items;
  EXPECT_NE(items.find("item [B2] [Bean]"), std::string::npos) << items;
  EXPECT_EQ(items.find("item []"), std::string::npos) << items;
}

// Ctrl+Q with a new record open asks whether to store it: Cancel (Escape)
// keeps the program and the record; asked again, Yes (Return) stores it
// and the run ends by itself.
TEST_F(RecordCommands, QuitWithANewRecordAsksThenQuits) {
  const std::string item = StartNewItem();
  ASSERT_FALSE(item.empty()) << tarno_->Err() << Log();
  Type("C3");
  Keys(item, "Tab");
  Type("Cherry");
  Keys(item, "ctrl+q");
  std::string question = Alert();
  ASSERT_FALSE(question.empty()) << Log();
  EXPECT_NE(Log().find("Save the new record?"), std::string::npos) << Log();
  Keys(question, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();
  EXPECT_TRUE(tarno_->Running());
  EXPECT_FALSE(Window("Item: New$").empty()) << Log();
  Keys(item, "ctrl+q");
  question = Alert();
  ASSERT_FALSE(question.empty()) << Log();
  EXPECT_TRUE(x_.Answer(tarno_->Pid(), question, "^Tarno$")) << Log();
  EXPECT_EQ(tarno_->Wait(60000), 0) << tarno_->Err() << Log();
  EXPECT_NE(Items().find("item [C3] [Cherry]"), std::string::npos);
}

// A quit signal ends the run while an alert waits for its answer (OK of a
// second new item under a code that is stored already): nothing is asked,
// the unsaved new record is dropped.
TEST_F(RecordCommands, AQuitSignalEndsTheRunWhileAnAlertShows) {
  const std::string item = StartNewItem();
  ASSERT_FALSE(item.empty()) << tarno_->Err() << Log();
  Type("D4");
  Keys(item, "shift+Return");
  ASSERT_FALSE(Window("Item: Unchanged$").empty()) << Log();
  Keys(item, "ctrl+n");
  ASSERT_FALSE(Window("Item: New$").empty()) << Log();
  Type("D4");
  Keys(item, "shift+Return");
  ASSERT_FALSE(Alert().empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err() << Log();
  // In order: the database closed after the quit was asked, no question.
  const std::string log = Log();
  const size_t quit = log.find("Quit requested by signal 15");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("Database closed", quit), std::string::npos) << log;
  EXPECT_EQ(log.find("Save the new record?"), std::string::npos) << log;
  EXPECT_NE(Items().find("item [D4]"), std::string::npos);
}

// Delete (the Record menu's last item) asks first; Yes removes the record
// and the window shows the next one, which the keys then change.
TEST_F(RecordCommands, DeleteAsksAndTheWindowShowsTheNextRecord) {
  RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreTwoItems"});
  ASSERT_EQ(stored.status, 0) << stored.err << Log();
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F2");
  const std::string list = Window("Items:");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down Return");
  const std::string item = Window("Item: Unchanged$");
  ASSERT_FALSE(item.empty()) << Log();
  // The menu bar's "Record" (clicked again while no menu shows: a window
  // just opened may still be placed), then its last item (Up from the top
  // wraps).
  // The menu is a window without a title of its own: it shows when the
  // program has one window more.
  const size_t windows = VisibleWindows();
  bool menu = false;
  for (int tries = 0; tries < 30 && !menu; tries++) {
    x_.Xdo("windowfocus --sync " + item + " mousemove --window " + item + " 185 8 click 1");
    for (int looks = 0; looks < 20 && !menu; looks++) menu = VisibleWindows() > windows;
  }
  ASSERT_TRUE(menu) << Log();
  x_.Xdo("key --delay 100 Up Return");
  const std::string question = Alert();
  ASSERT_FALSE(question.empty()) << Log();
  EXPECT_NE(Log().find("Delete this Item record?"), std::string::npos) << Log();
  EXPECT_TRUE(x_.Answer(tarno_->Pid(), question, "^Tarno$")) << Log();
  ClickNameEnd(item);
  Type("s");
  ASSERT_FALSE(Window("Item: Changed$").empty()) << Log();
  const std::string items = StoreThenList(item);
  EXPECT_EQ(items.find("[A1]"), std::string::npos) << items;
  EXPECT_NE(items.find("item [B2] [Bananas]"), std::string::npos) << items;
}

}  // namespace

namespace {

// A customer and three items stored before the program starts; a watcher
// that logs, every second, the invoices of the customer as the main key
// lists them (with the number of other invoices before the first of them)
// and the invoice window's record; and the listing of both keys of the
// invoices, run once the program ended.
const char kShop[] =
    "GLOBAL UPDATING PROCEDURE StoreShop()\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD CUVc cu;\n  RECORD INVc it;\n"
    "  BLOCKLOAD(cb);\n"
    "  IF MATROWCNT(cb) = 0 BEGIN\n"
    "    cr.CompCode = \"1\";\n    cr.CompName = \"My company\";\n    cr.ShortName = \"1\";\n"
    "    MATROWPUT(cb, 0, cr);\n    BLOCKSTORE(cb);\n  END;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(cu);\n    cu.Code = \"C1\";\n    cu.Name = \"Acme Ltd\";\n    RECORDINSERT(cu, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT1\";\n    it.Name = \"Widget\";\n    it.UPrice1 = 10;\n"
    "    RECORDINSERT(it, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT2\";\n    it.Name = \"Gadget\";\n    it.UPrice1 = 2.5;\n"
    "    RECORDINSERT(it, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT3\";\n    it.Name = \"Gizmo\";\n    it.UPrice1 = 100;\n"
    "    RECORDINSERT(it, false);\n"
    "  END;\nEND;\n"
    "EVENT STARTUP BEGIN NEWPERIODICTASK(\"watch\", \"Watch\", \"WatchInvoices\", \"\", 1, \"\"); END;\n"
    "GLOBAL FUNCTION BOOLEAN WatchInvoices(STRING arg)\nBEGIN\n"
    "  RECORD IVVc iv;\n  ROW IVVc ivr;\n  INTEGER n;\n  INTEGER before;\n  INTEGER wn;\n  INTEGER i;\n"
    "  STRING 255 items;\n"
    "  n = 0;\n  before = 0;\n  iv.SerNr = 0;\n"
    "  WHILE LOOPMAIN(iv, 1, true) BEGIN\n"
    "    IF iv.CustCode = \"C1\" BEGIN\n      n = n + 1;\n"
    "      items = \"\";\n      i = 0;\n"
    "      WHILE i < MATROWCNT(iv) BEGIN\n"
    "        MATROWGET(iv, i, ivr);\n        items = items & \" \" & ivr.ArtCode;\n        i = i + 1;\n"
    "      END;\n"
    "      LogTextToFile(\"watch.log\", \"stored \" & n & \" after \" & before & \" name \" & iv.Addr0 & \" rows \" & "
    "MATROWCNT(iv) & \" total \" & iv.Sum4 & \" items\" & items);\n"
    "    END ELSE BEGIN\n      IF n = 0 BEGIN before = before + 1; END;\n    END;\n  END;\n"
    "  wn = FINDWINDOW(\"IVDClass\");\n"
    "  IF wn <> 0 BEGIN\n    GETWINDOWRECORD(wn, iv);\n"
    "    LogTextToFile(\"watch.log\", \"open \" & iv.CustCode & \" rows \" & MATROWCNT(iv) & \" total \" & iv.Sum4);\n"
    "  END;\n"
    "  WatchInvoices = true;\nEND;\n"
    "GLOBAL PROCEDURE ListInvoices()\nBEGIN\n  RECORD IVVc iv;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n    iv.SerNr = 0;\n"
    "    WHILE LOOPMAIN(iv, 1, true) BEGIN\n"
    "      LogTextToFile(\"list.log\", \"main \" & iv.CustCode & \" \" & MATROWCNT(iv) & \" \" & iv.Sum4);\n"
    "    END;\n"
    "    RESETLOOP(iv);\n    iv.SerNr = 0;\n    iv.CustCode = \"\";\n"
    "    WHILE LOOPKEY(\"CustCode\", iv, 1, true) BEGIN\n"
    "      LogTextToFile(\"list.log\", \"CustCode \" & iv.CustCode & \" \" & MATROWCNT(iv) & \" \" & iv.Sum4);\n"
    "    END;\n  END;\nEND;\n";

class Invoicing : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zshop.qsl") << kShop;
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreShop"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
  }
  std::string Watched() const { return ReadWholeFile(work_ + "/watch.log"); }
  bool Watch(const std::string& text) { return tarno_->WaitForText(work_ + "/watch.log", text, 60000); }
  // A new invoice from the master window (Shift+F3); its date has the
  // focus: Tab to the customer, C1 typed, Tab over the name into the first
  // row, its item and (Tab over the description) its quantity typed. The
  // invoice window, "" when none came.
  std::string NewInvoice(const std::string& master, const std::string& item, const std::string& quantity) {
    Keys(master, "shift+F3");
    const std::string invoice = Window("Invoice:");
    if (invoice.empty()) return invoice;
    Keys(invoice, "Tab");
    for (const std::string& text : {std::string("C1"), item, quantity}) {
      x_.Xdo("type --delay 30 " + text);
      if (text != quantity) x_.Xdo("key --delay 40 Tab Tab");
    }
    return invoice;
  }
  // The descriptions of the first rows of C1's stored invoices, in
  // brackets a line each as a script reads them once the program ended.
  std::string StoredFirstRows() {
    std::ofstream(work_ + "/qsl/zread.qsl")
        << "GLOBAL PROCEDURE ReadRows()\nBEGIN\n  RECORD IVVc iv;\n  ROW IVVc ivr;\n"
           "  IF SETCOMPANY(1, false) BEGIN\n    iv.SerNr = 0;\n"
           "    WHILE LOOPMAIN(iv, 1, true) BEGIN\n      IF iv.CustCode = \"C1\" BEGIN\n"
           "        MATROWGET(iv, 0, ivr);\n        LogTextToFile(\"read.log\", \"[\" & ivr.Spec & \"]\");\n"
           "      END;\n    END;\n  END;\nEND;\n";
    RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadRows"});
    EXPECT_EQ(read.status, 0) << read.err << Log();
    return ReadWholeFile(work_ + "/read.log");
  }
  // Starts the program, stores an invoice of one row (IT1, 3, total
  // 30.00) and opens it again from the invoice list: *invoice is its
  // window, shown unchanged (empty when a step failed).
  void ReopenStoredInvoice(std::string* invoice) {
    invoice->clear();
    Start();
    const std::string master = Window(": Tarno$");
    ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
    const std::string stored = NewInvoice(master, "IT1", "3");
    ASSERT_FALSE(stored.empty()) << Log();
    x_.Xdo("key --delay 40 Tab shift+Return");
    int before = 0;
    ASSERT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 30.00", &before)) << Watched() << Log();
    Keys(stored, "Escape");
    *invoice = ReopenFromList(master, before, "Invoice: Unchanged$");
  }
  // Waits for the invoice window to close, opens the invoice list from the
  // master window and the invoice after the before others from it: the
  // window whose title matches title (empty when a step failed).
  std::string ReopenFromList(const std::string& master, int before, const std::string& title) {
    if (!x_.WaitGone(tarno_->Pid(), "Invoice:")) {
      ADD_FAILURE() << "the invoice window stays open" << Log();
      return std::string();
    }
    Keys(master, "F3");
    const std::string list = Window("Invoices:");
    if (list.empty()) {
      ADD_FAILURE() << "no invoice list" << Log();
      return list;
    }
    std::string down;
    for (int i = 0; i <= before; i++) down += " Down";
    Keys(list, down + " Return");
    return Window(title);
  }
  // Whether the watcher saw the n-th invoice of the customer stored as
  // described ("name ... rows ... total ..."); the number of other
  // invoices before the first of them in before.
  bool StoredAs(int n, const std::string& described, int* before = nullptr) {
    const std::string head = "stored " + std::to_string(n) + " after ";
    if (!Watch(head)) return false;
    const std::string watched = Watched();
    const size_t at = watched.find(head);
    if (before) *before = std::atoi(watched.c_str() + at + head.size());
    return watched.find(" " + described, at) != std::string::npos;
  }
  // The lines of the keys' listing that begin with the key's word.
  std::vector<std::string> Listed(const std::string& key) const {
    std::vector<std::string> out;
    std::istringstream lines(ReadWholeFile(work_ + "/list.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(" " + key + " ");
      if (at != std::string::npos) out.push_back(line.substr(at + key.size() + 2));
    }
    return out;
  }
};

// An invoice entered with the keys and the mouse: the number and date come
// with the new invoice, the customer's name with its code, each item's
// name and price with its code; the rows are typed (Tab moves from the
// customer's name into the first row and from a row's last column to the
// next row) or clicked; a row chosen by a click on its number is deleted
// by the delete key (BackSpace), and Return on a chosen row inserts a blank
// row before it, which is then filled; OK stores the rows and the total. The invoice list
// opens it again with its rows and total; a second invoice of the same
// customer is stored too, and both keys of the register list both.
TEST_F(Invoicing, AnInvoiceWithRowsIsEnteredStoredListedAndReopened) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  // Two rows typed: Tab from the first row's quantity over its price and
  // sum to the second row.
  std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab Tab Tab");
  x_.Xdo("type --delay 30 IT2");
  x_.Xdo("key --delay 40 Tab");
  // The third row's item cell clicked (the rows are 18 points high below
  // the header, the first at 196 in the window), its quantity by Return.
  x_.Xdo("mousemove --window " + invoice + " 60 232 click 1");
  x_.Xdo("type --delay 30 IT3");
  x_.Xdo("key --delay 40 Return Return");
  x_.Xdo("type --delay 30 2");
  x_.Xdo("key --delay 40 Tab");
  // The second row (IT2) chosen by a click on its number and deleted; then
  // a row inserted before the first and filled.
  x_.Xdo("mousemove --window " + invoice + " 20 214 click 1");
  x_.Xdo("key --delay 40 BackSpace");
  x_.Xdo("mousemove --window " + invoice + " 20 196 click 1");
  x_.Xdo("key --delay 40 Return");
  x_.Xdo("mousemove --window " + invoice + " 60 196 click 1");
  x_.Xdo("type --delay 30 IT2");
  x_.Xdo("key --delay 40 Return Return");
  x_.Xdo("type --delay 30 4");
  x_.Xdo("key --delay 40 Tab shift+Return");
  int before = 0;
  ASSERT_TRUE(StoredAs(1, "name Acme Ltd rows 3 total 240.00 items IT2 IT1 IT3", &before))
      << Watched() << Log();
  // The stored invoice's window closes; the list opens it again.
  Keys(invoice, "Escape");
  invoice = ReopenFromList(master, before, "Invoice:");
  ASSERT_FALSE(invoice.empty()) << Log();
  EXPECT_TRUE(Watch("open C1 rows 3 total 240.00")) << Watched() << Log();
  Keys(invoice, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice:")) << Log();
  // A second invoice of the customer: one row.
  invoice = NewInvoice(master, "IT2", "4");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab shift+Return");
  ASSERT_TRUE(StoredAs(2, "name Acme Ltd rows 1 total 10.00")) << Watched() << Log();
  Keys(invoice, "Escape");
  EXPECT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice:")) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  // Both keys list both invoices, with their rows and totals.
  RunResult listed = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ListInvoices"});
  ASSERT_EQ(listed.status, 0) << listed.err << Log();
  for (const std::string key : {"main", "CustCode"}) {
    std::vector<std::string> ours;
    for (const std::string& line : Listed(key))
      if (line.rfind("C1 ", 0) == 0) ours.push_back(line);
    EXPECT_EQ(ours, (std::vector<std::string>{"C1 3 240.00", "C1 1 10.00"})) << key << "\n"
                                                                                 << ReadWholeFile(work_ + "/list.log");
  }
}

// A stored invoice opened again from the list: its customer's name changed
// changes the window (the record with rows locked for the change, not
// taken for one another user changed), and OK stores it with its rows.
TEST_F(Invoicing, AStoredInvoiceWithRowsIsChangedAndStoredByOK) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  // The name field's end clicked and a word typed there.
  x_.Xdo("windowraise " + invoice + " mousemove --window " + invoice + " 380 157 click 1");
  x_.Xdo("key --delay 40 End");
  x_.Xdo("type --delay 30 ' Oy'");
  ASSERT_FALSE(Window("Invoice: Changed$").empty()) << Log();
  EXPECT_EQ(Log().find("changed by another user"), std::string::npos) << Log();
  x_.Xdo("key --delay 40 shift+Return");
  EXPECT_TRUE(Watch("name Acme Ltd Oy rows 1 total 30.00")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Record, Duplicate on a stored invoice makes a new invoice of the same
// customer and rows with a number of its own: OK stores it beside the
// original (with the original's number it met "A record with this key
// exists already").
TEST_F(Invoicing, ADuplicatedInvoiceIsStoredAsANewOne) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  // The menu bar's "Record", then the item above its last (Delete).
  ASSERT_TRUE(OpenMenu(invoice, 185)) << Log();
  x_.Xdo("key --delay 100 Up Up Return");
  ASSERT_FALSE(Window("Invoice: New$").empty()) << Log();
  Keys(invoice, "shift+Return");
  EXPECT_TRUE(StoredAs(2, "name Acme Ltd rows 1 total 30.00")) << Watched() << Log();
  EXPECT_EQ(Log().find("A record with this key exists already"), std::string::npos) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A stored invoice opened again: the first change typed into a row's cell
// starts the change as a field's does (the window shows it changed), and
// OK stores the row; without it the typing showed in the cell and the sums
// but OK stored nothing and closing asked nothing.
TEST_F(Invoicing, AStoredInvoicesFirstChangeInARowCellIsStoredByOK) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  // The first row's item cell clicked (the first row at 196 in the
  // window) and another item's code typed over it.
  x_.Xdo("windowraise " + invoice + " mousemove --window " + invoice + " 60 196 click 1");
  x_.Xdo("type --delay 30 IT2");
  ASSERT_FALSE(Window("Invoice: Changed$").empty()) << Log();
  x_.Xdo("key --delay 40 Tab shift+Return");
  EXPECT_TRUE(Watch("rows 1 total 7.50 items IT2")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// In a stored invoice's row cell the Edit menu works as in a field: End
// puts the caret after the description ("Widget"), Shift+Left chooses its
// last letters, Cut (on before anything was typed) takes them and shows
// the invoice changed, Home and Paste put them before the rest, and a
// letter typed then goes again by Undo. OK stores the description as the
// cell showed it: the core's paste goes where the caret is.
TEST_F(Invoicing, CutPasteAndUndoFromTheEditMenuInARowCellAreStoredByOK) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("windowfocus --sync " + invoice + " mousemove --window " + invoice + " 240 196 click 1");
  Keys(invoice, "End shift+Left shift+Left shift+Left");
  ASSERT_TRUE(EditMenuItem(invoice, 53)) << Log();
  ASSERT_FALSE(Window("Invoice: Changed$").empty()) << Log();
  std::string text;
  for (int tries = 0; tries < 600 && text != "get"; tries++) {
    text = x_.Clipboard();
    if (text != "get") usleep(100000);
  }
  ASSERT_EQ(text, "get");
  Keys(invoice, "Home");
  ASSERT_TRUE(EditMenuItem(invoice, 97)) << Log();
  x_.Xdo("type --delay 30 Z");
  ASSERT_TRUE(EditMenuItem(invoice, 29)) << Log();
  Keys(invoice, "Tab shift+Return");
  ASSERT_TRUE(Watch("rows 1 total 30.00 items IT1")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string rows = StoredFirstRows();
  EXPECT_NE(rows.find("[getWid]"), std::string::npos) << rows;
}

// Edit > Paste into a stored invoice's row cell, then Edit > Undo: the
// cell shows its description again ("get", copied from its end, pasted
// before it and taken back), and OK stores the row as it was.
TEST_F(Invoicing, UndoAfterPasteInARowCellBringsItsTextBack) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("windowfocus --sync " + invoice + " mousemove --window " + invoice + " 240 196 click 1");
  Keys(invoice, "End shift+Left shift+Left shift+Left");
  ASSERT_TRUE(EditMenuItem(invoice, 75)) << Log();
  ASSERT_EQ(ClipboardOnce("get"), "get");
  Keys(invoice, "Home");
  ASSERT_TRUE(EditMenuItem(invoice, 97)) << Log();
  ASSERT_FALSE(Window("Invoice: Changed$").empty()) << Log();
  EXPECT_EQ(EditedText(invoice, "getWidget"), "getWidget");
  ASSERT_TRUE(EditMenuItem(invoice, 29)) << Log();
  EXPECT_EQ(EditedText(invoice, "Widget"), "Widget");
  Keys(invoice, "Tab shift+Return");
  ASSERT_TRUE(Watch("rows 1 total 30.00 items IT1")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string rows = StoredFirstRows();
  EXPECT_NE(rows.find("[Widget]"), std::string::npos) << rows;
}

// Tab from a row's last column puts the cursor in a new row; OK with the
// cursor there stores the rows typed, not that row as one more of 0.00
// (which the printed invoice showed as a line of its own).
TEST_F(Invoicing, ARowTheCursorOnlyReachedIsNotStored) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab Tab Tab shift+Return");
  EXPECT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 30.00")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// OK with a date typed that does not exist ("2-30-27"): the alert names
// it, and the invoice is not stored with the date the field kept (today's)
// in the user's stead; the window keeps it new with the focus in the date,
// and the date typed again is stored with the rest.
TEST_F(Invoicing, OKWithADateThatDoesNotExistStoresNothingUntilTheDateIsTypedAgain) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  // The date field (at 150, 107 in the window) clicked and typed over.
  x_.Xdo("mousemove --window " + invoice + " 150 107 click 1");
  x_.Xdo("key --delay 40 ctrl+a");
  x_.Xdo("type --delay 30 2-30-27");
  x_.Xdo("key --delay 40 shift+Return");
  const std::string alert = Window("^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log();
  EXPECT_NE(Log().find("There is no such date in your date order: 2-30-27"), std::string::npos) << Log();
  Keys(alert, "Return");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();
  // The watcher's next look at the database and the window, after the OK
  // had ended: no invoice of the customer, the one in the window open.
  const size_t from = Watched().size();
  std::string seen;
  for (int tries = 0; tries < 1200; tries++) {
    seen = Watched().substr(std::min(from, Watched().size()));
    if (seen.find("open C1") != std::string::npos) break;
    usleep(50000);
  }
  ASSERT_NE(seen.find("open C1 rows 1 total 30.00"), std::string::npos) << Watched() << Log();
  EXPECT_EQ(seen.substr(0, seen.find("open C1")).find("stored 1"), std::string::npos) << seen << Log();
  EXPECT_FALSE(Window("Invoice: New$").empty()) << Log();
  // The date typed again (the field has the focus, its text chosen).
  x_.Xdo("type --delay 30 2-27-27");
  x_.Xdo("key --delay 40 shift+Return");
  EXPECT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 30.00")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// The invoice list opened: its first row has the focus, not chosen yet,
// and Return opens it as a double-click does (it opened nothing).
TEST_F(Invoicing, ReturnOpensTheListsFocusedRow) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab shift+Return");
  ASSERT_TRUE(StoredAs(1, "rows 1 total 30.00")) << Watched() << Log();
  Keys(invoice, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice:")) << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices:");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Return");
  EXPECT_FALSE(Window("Invoice: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Two stored invoices of one and of three rows: the first opened from the
// list, Next (Page Down) shows the second, whose change is locked with its
// own rows' size, not the first's (it was refused as changed by another
// user), and OK stores it with its three rows.
TEST_F(Invoicing, AnInvoiceSteppedToWithMoreRowsIsChangedAndStoredByOK) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab shift+Return");
  int before = 0;
  ASSERT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 30.00", &before)) << Watched() << Log();
  Keys(invoice, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice:")) << Log();
  // The second: IT1 1, IT2 2 and IT3 1, 115.00 in all.
  invoice = NewInvoice(master, "IT1", "1");
  ASSERT_FALSE(invoice.empty()) << Log();
  for (const char* row : {"IT2 2", "IT3 1"}) {
    const std::string text(row);
    x_.Xdo("key --delay 40 Tab Tab Tab");
    x_.Xdo("type --delay 30 " + text.substr(0, 3));
    x_.Xdo("key --delay 40 Tab Tab");
    x_.Xdo("type --delay 30 " + text.substr(4));
  }
  x_.Xdo("key --delay 40 Tab shift+Return");
  ASSERT_TRUE(StoredAs(2, "name Acme Ltd rows 3 total 115.00")) << Watched() << Log();
  Keys(invoice, "Escape");
  invoice = ReopenFromList(master, before, "Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();
  // The watcher's lines begin anew at each look, so that an open line
  // seen is one of the window as it is now.
  std::filesystem::remove(work_ + "/watch.log");
  ASSERT_TRUE(Watch("open C1 rows 1 total 30.00")) << Watched() << Log();
  std::filesystem::remove(work_ + "/watch.log");
  Keys(invoice, "Next");
  ASSERT_TRUE(Watch("open C1 rows 3 total 115.00")) << Watched() << Log();
  x_.Xdo("windowraise " + invoice + " mousemove --window " + invoice + " 380 157 click 1");
  x_.Xdo("key --delay 40 End");
  x_.Xdo("type --delay 30 ' Oy'");
  ASSERT_FALSE(Window("Invoice: Changed$").empty()) << Log();
  EXPECT_EQ(Log().find("changed by another user"), std::string::npos) << Log();
  x_.Xdo("key --delay 40 shift+Return");
  EXPECT_TRUE(Watch("name Acme Ltd Oy rows 3 total 115.00 items IT1 IT2 IT3")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace

namespace {

// A company named "Quayside Trading" with a customer that has an address
// and three invoices of it: number 1 of two rows on the first day of this
// month, number 2 on the last day of the month before and number 3 on the
// last day of this month, and the items their rows name.
// A stored invoice's row chosen by a click on its number and copied (the
// keys of Edit > Copy) reaches the desktop's clipboard as a line of its
// fields; pasted into the first row of a new invoice of the same customer,
// its fields fill the row's cells, and OK stores the same row and total.
TEST_F(Invoicing, ARowCopiedFromOneInvoiceIsPastedIntoAnother) {
  std::string invoice;
  ReopenStoredInvoice(&invoice);
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("windowfocus --sync " + invoice + " mousemove --window " + invoice + " 30 196 click 1");
  Keys(invoice, "ctrl+c");
  const std::string row = "IT1\tWidget\t3.00\t10.00\t30.00\t\n";
  std::string text;
  for (int tries = 0; tries < 600 && text != row; tries++) {
    text = x_.Clipboard();
    if (text != row) usleep(100000);
  }
  ASSERT_EQ(text, row);
  Keys(invoice, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice:")) << Log();
  const std::string master = Window(": Tarno$");
  Keys(master, "shift+F3");
  const std::string second = Window("Invoice:");
  ASSERT_FALSE(second.empty()) << Log();
  Keys(second, "Tab");
  x_.Xdo("type --delay 30 C1");
  x_.Xdo("key --delay 40 Tab Tab ctrl+v");
  x_.Xdo("key --delay 40 shift+Return");
  EXPECT_TRUE(StoredAs(2, "name Acme Ltd rows 1 total 30.00 items IT1")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Select All (Ctrl+A) in a row cell being edited selects the cell's text:
// what is typed next replaces it, and OK stores the item typed last.
TEST_F(Invoicing, SelectAllInARowCellReplacesItsText) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "shift+F3");
  const std::string invoice = Window("Invoice:");
  ASSERT_FALSE(invoice.empty()) << Log();
  Keys(invoice, "Tab");
  x_.Xdo("type --delay 30 C1");
  x_.Xdo("key --delay 40 Tab Tab");
  x_.Xdo("type --delay 30 IT3");
  // A click into the same cell keeps it in editing, the caret at the click.
  x_.Xdo("mousemove --window " + invoice + " 50 196 click 1");
  x_.Xdo("key --delay 40 ctrl+a");
  x_.Xdo("type --delay 30 IT2");
  x_.Xdo("key --delay 40 Tab shift+Return");
  EXPECT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 2.50 items IT2")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A row chosen by a click on its number and the Delete key: the row goes
// (Edit > Clear) and nothing is typed into the invoice's number; OK
// stores the number with the row that is left.
TEST_F(Invoicing, DeleteOnAChosenRowRemovesIt) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  const std::string invoice = NewInvoice(master, "IT1", "3");
  ASSERT_FALSE(invoice.empty()) << Log();
  x_.Xdo("key --delay 40 Tab Tab Tab");
  x_.Xdo("type --delay 30 IT2");
  x_.Xdo("key --delay 40 Tab Tab");
  x_.Xdo("type --delay 30 2");
  x_.Xdo("mousemove --window " + invoice + " 25 196 click 1");
  x_.Xdo("key --delay 40 Delete shift+Return");
  EXPECT_TRUE(StoredAs(1, "name Acme Ltd rows 1 total 5.00 items IT2")) << Watched() << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

const char kThreeInvoices[] =
    "EXTERNAL UPDATING PROCEDURE VtlSetupNewDatabase();\n"
    "GLOBAL UPDATING PROCEDURE AddRow(RECORD IVVc iv, STRING code, STRING spec, VAL quant, VAL price)\nBEGIN\n"
    "  ROW IVVc ivr;\n  ivr.ArtCode = code;\n  ivr.Spec = spec;\n  ivr.Quant = quant;\n  ivr.Price = price;\n"
    "  MATROWPUT(iv, MATROWCNT(iv), ivr);\nEND;\n"
    "GLOBAL UPDATING PROCEDURE StoreInvoice(LONGINT nr, DATE d, STRING name)\nBEGIN\n"
    "  RECORD IVVc iv;\n  RECORDNEW(iv);\n  iv.SerNr = nr;\n  iv.InvDate = d;\n  iv.CustCode = \"HS1\";\n"
    "  iv.Addr0 = name;\n"
    "  IF nr = 1 BEGIN\n    AddRow(iv, \"BOLT\", \"Steel bolt\", 3, 2.5);\n    AddRow(iv, \"NUT\", \"Brass nut\", 4, 1.25);\n"
    "  END ELSE BEGIN\n    AddRow(iv, \"PIPE\", \"Copper pipe\", 2, 20 * nr);\n  END;\n"
    "  IF RECORDINSERT(iv, false) = false BEGIN LogText(0, \"invoice \" & nr & \" not stored\"); END;\nEND;\n"
    "GLOBAL UPDATING PROCEDURE StoreItem(STRING code)\nBEGIN\n"
    "  RECORD INVc it;\n  RECORDNEW(it);\n  it.Code = code;\n  RECORDINSERT(it, false);\nEND;\n"
    "GLOBAL UPDATING PROCEDURE StoreInvoices()\nBEGIN\n"
    "  RECORD CYBlock cy;\n  RECORD CUVc cu;\n  DATE first;\n"
    "  VtlSetupNewDatabase;\n  BLOCKLOAD(cy);\n  cy.CompName = \"Quayside Trading\";\n  BLOCKSTORE(cy);\n"
    "  RECORDNEW(cu);\n  cu.Code = \"HS1\";\n  cu.Name = \"Harbour Supplies\";\n  cu.InvAddr0 = \"12 Quay Street\";\n"
    "  cu.InvAddr1 = \"Portsmouth\";\n  RECORDINSERT(cu, false);\n"
    "  StoreItem(\"BOLT\");\n  StoreItem(\"NUT\");\n  StoreItem(\"PIPE\");\n"
    "  first = ADDDAY(CURRENTDATE, 1 - GETDAY(CURRENTDATE));\n"
    "  StoreInvoice(1, first, \"Harbour Supplies\");\n"
    "  StoreInvoice(2, ADDDAY(first, -1), \"Last Month Ltd\");\n"
    "  StoreInvoice(3, ADDDAY(ADDMONTH(first, 1), -1), \"Month End Ltd\");\nEND;\n";

class Printing : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zinvoices.qsl") << kThreeInvoices;
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreInvoices"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
    StartWithoutPrinter();
  }
  // The stored customer HS1 opened from the customer list (F1): its
  // window, "" when it did not open.
  std::string OpenStoredCustomer() {
    const std::string master = Window(": Tarno$");
    if (master.empty()) return "";
    Keys(master, "F1");
    const std::string list = Window("Customers:");
    if (list.empty()) return "";
    Keys(list, "Down Return");
    return Window("Customer: Unchanged$");
  }
  // The name the customer HS1 has in the database, once the program has
  // ended, in brackets as a script reads it.
  std::string StoredCustomerName() {
    std::ofstream(work_ + "/qsl/zread.qsl")
        << "GLOBAL PROCEDURE ReadHarbour()\nBEGIN\n  RECORD CUVc cu;\n"
           "  IF SETCOMPANY(1, false) BEGIN\n    cu.Code = \"HS1\";\n"
           "    IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"read.log\", \"[\" & cu.Name & \"]\"); END;\n"
           "  END;\nEND;\n";
    RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadHarbour"});
    EXPECT_EQ(read.status, 0) << read.err << Log();
    return ReadWholeFile(work_ + "/read.log");
  }
};

// Eighty invoices of this month more than the three: the invoices report
// is longer than its window.
class LongReport : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zinvoices.qsl")
        << kThreeInvoices
        << "GLOBAL UPDATING PROCEDURE StoreManyInvoices()\nBEGIN\n  LONGINT nr;\n  DATE first;\n  StoreInvoices;\n"
           "  first = ADDDAY(CURRENTDATE, 1 - GETDAY(CURRENTDATE));\n  nr = 4;\n"
           "  WHILE nr <= 83 BEGIN\n    StoreInvoice(nr, first, \"Many Ltd\");\n    nr = nr + 1;\n  END;\nEND;\n";
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreManyInvoices"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
    Start();
  }
  // The report window's pixels once they differ from before in the rows
  // of its body (at most some hundred looks); what it showed last
  // otherwise.
  WindowPixels Moved(const std::string& window, const WindowPixels& before) {
    WindowPixels shown = before;
    for (int looks = 0; looks < 600 && SameRows(shown, before, 80, 300); looks++)
      shown = ReadWindowPixels(x_.Name(), window);
    return shown;
  }
};

// The wheel over the report's body and Page Down scroll the report, as its
// scroll bar does.
TEST_F(LongReport, TheWheelAndPageDownScrollTheReportWindow) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  Keys(spec, "shift+Return");
  const std::string report = Window(": Invoices$");
  ASSERT_FALSE(report.empty()) << Log();
  const WindowPixels first = PaintedWindow(x_, report);
  ASSERT_GE(first.height, 300);
  x_.Xdo("windowfocus --sync " + report + " mousemove --window " + report + " 200 200 click --repeat 3 5");
  const WindowPixels wheeled = Moved(report, first);
  EXPECT_FALSE(SameRows(wheeled, first, 80, 300)) << "the wheel did not scroll the report";
  Keys(report, "Next");
  const WindowPixels paged = Moved(report, wheeled);
  EXPECT_FALSE(SameRows(paged, wheeled, 80, 300)) << "Page Down did not scroll the report";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// The three invoices with HTML reports switched on by their marker file.
class HtmlReports : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zinvoices.qsl") << kThreeInvoices;
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreInvoices"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
    std::ofstream(work_ + "/EnHTMLReport") << "";
    Start();
  }
  static bool Dark(const WindowPixels& shown, int x, int y) {
    const size_t i = (size_t(y) * size_t(shown.width) + size_t(x)) * 3;
    return shown.rgb[i] < 100 && shown.rgb[i + 1] < 100 && shown.rgb[i + 2] < 100;
  }
  // Whether the window's body (below its tool bar) shows a page: mostly
  // light, with text on it (a window not yet drawn reads dark).
  static bool ShowsAPage(const WindowPixels& shown) {
    size_t dark = 0, all = 0;
    for (int y = 60; y < shown.height - 4; y++)
      for (int x = 4; x < shown.width - 4; x++, all++)
        if (Dark(shown, x, y)) dark++;
    return dark >= 200 && dark * 2 < all;
  }
  // Whether some line of the body has text both at its left edge and at
  // its right edge (short of a scroll bar's place): a line's cells side by
  // side, as the report's style sheet lays them out (without it each cell
  // takes a line of its own).
  static bool CellsSideBySide(const WindowPixels& shown) {
    for (int y = 60; y < shown.height - 4; y++) {
      bool left = false, right = false;
      for (int x = 4; x < shown.width / 6; x++) left = left || Dark(shown, x, y);
      for (int x = shown.width * 5 / 6; x < shown.width - 20; x++) right = right || Dark(shown, x, y);
      if (left && right) return true;
    }
    return false;
  }
};

// The invoices report run on the screen shows its report in the report
// view of the report window: the body holds the report's text (once its
// page has loaded), not a blank area under the window's header band, and
// its lines are laid out by the report's style sheet.
TEST_F(HtmlReports, TheInvoicesReportShowsInItsWindow) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  Keys(spec, "shift+Return");
  const std::string report = Window(": Invoices$");
  ASSERT_FALSE(report.empty()) << Log();
  // The page loads in the web engine's own process: the body is looked at
  // until it shows the text, a minute at most.
  WindowPixels shown = PaintedWindow(x_, report);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(shown.height >= 100 && ShowsAPage(shown) && CellsSideBySide(shown)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const WindowPixels again = ReadWindowPixels(x_.Name(), report);
    if (again.height > 0) shown = again;
  }
  ASSERT_GE(shown.height, 100);
  EXPECT_TRUE(ShowsAPage(shown)) << "the report window's body stays blank";
  EXPECT_TRUE(CellsSideBySide(shown)) << "the report's lines are not laid out by its style sheet";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A stored invoice opened from the list and printed with its window's
// print tool: the company, the number, the customer with the address the customer
// register holds, each row with its quantity, price and sum, and the
// total.
TEST_F(Printing, AnInvoicePrintedFromItsWindowShowsTheCustomerRowsAndTotal) {
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices:");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down Return");
  const std::string invoice = Window("Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();
  // The print tool, after the browse buttons.
  x_.Xdo("windowfocus --sync " + invoice + " mousemove --window " + invoice + " 78 37 click 1");
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* expected : {"Quayside Trading", "Invoice 1", "Customer HS1", "Name Harbour Supplies",
                               "Address 12 Quay Street", " Portsmouth", "BOLT Steel bolt 3.00 2.50 7.50",
                               "NUT Brass nut 4.00 1.25 5.00", "Total 12.50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("PIPE"), std::string::npos) << text;
  // The print leaves the invoice as it was: unchanged, and a quit asks
  // nothing of its fields.
  EXPECT_FALSE(Window("Invoice: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(Log().find("This field can be changed only in a new record"), std::string::npos) << Log();
}

// Run with a "From" date that does not exist: the alert names it, and the
// report of the period the field kept (this month) is not run in its
// stead; the window stays with the focus in the date, and the date typed
// again runs the report from that day, so that it lists last month's
// invoice as well.
TEST_F(Printing, RunWithADateThatDoesNotExistRunsNothingUntilTheDateIsTypedAgain) {
  const std::string period = InvoicesReportPeriodWindow();
  ASSERT_FALSE(period.empty()) << tarno_->Err() << Log();
  // "From" has the focus, its text chosen: typed over.
  x_.Xdo("windowfocus --sync " + period + " type --delay 30 2-30-26");
  x_.Xdo("key --delay 40 shift+Return");
  const std::string alert = Window("^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log();
  EXPECT_NE(Log().find("There is no such date in your date order: 2-30-26"), std::string::npos) << Log();
  Keys(alert, "Return");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();
  x_.Xdo("type --delay 30 1-1-20");
  x_.Xdo("key --delay 40 shift+Return");
  const std::string report = Window(": Invoices$");
  ASSERT_FALSE(report.empty()) << Log();
  x_.Xdo("windowfocus --sync " + report + " mousemove --window " + report + " 17 37 click 1");
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  EXPECT_NE(text.find("Period 1-1-20"), std::string::npos) << text;
  EXPECT_NE(text.find("Last Month Ltd"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// File > Print of an invoice window with the mouse: the window names the
// form it prints (it has no print routine of its own), so the menu's item
// is on as its Ctrl+P and print tool are, and the click prints the invoice.
TEST_F(Printing, FilePrintFromTheMenuOfAWindowThatNamesAFormPrintsIt) {
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices:");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down Return");
  const std::string invoice = Window("Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();
  // The menu bar's "File", then its second item, "Print".
  ASSERT_TRUE(MenuItem(invoice, 100, 130, 51)) << Log();
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  EXPECT_NE(text.find("Total 12.50"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// The invoices report from the master window (F5) over its first period,
// this month: Run (Shift+Return) shows the invoices of its first and last day, not the
// one of the day before, and their total; the report window's print
// tool prints the same.
TEST_F(Printing, TheInvoicesReportOfThisMonthListsItsInvoicesAndTotal) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  Keys(spec, "shift+Return");
  const std::string report = Window(": Invoices$");
  ASSERT_FALSE(report.empty()) << Log();
  x_.Xdo("windowfocus --sync " + report + " mousemove --window " + report + " 17 37 click 1");
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* expected : {"1 ", " HS1 Harbour Supplies 12.50", "3 ", " HS1 Month End Ltd 120.00", "Total 132.50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("Last Month Ltd"), std::string::npos) << text;
  EXPECT_EQ(text.find("80.00"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// The invoices report sent to an export file: a click on "Export file" in
// the period window's output choice, Run, and a file name in the save
// window: the file holds the month's invoices and their total a column
// each, the one of the month before left out.
TEST_F(Printing, TheInvoicesReportChosenForAnExportFileIsWrittenToIt) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // The third button of the choice's first column, below the period.
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 36 184 click 1");
  Keys(spec, "shift+Return");
  const std::string save = Window("^Save As$");
  ASSERT_FALSE(save.empty()) << Log();
  const std::string file = dir_.file("month.txt");
  Keys(save, "ctrl+a");
  x_.Xdo("type --delay 20 '" + file + "'");
  x_.Xdo("key --delay 40 Return");
  ASSERT_TRUE(tarno_->WaitForText(file, "Total", 60000)) << Log();
  const std::string text = ReadWholeFile(file);
  for (const char* expected : {"\tHS1\tHarbour Supplies\t12.50\t", "\tHS1\tMonth End Ltd\t120.00\t", "Total\t132.50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("Last Month Ltd"), std::string::npos) << text;
  // Nothing went to the screen instead.
  EXPECT_TRUE(x_.Window(tarno_->Pid(), ": Invoices$", 1).empty());
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// "Clipboard" in the period window: the report's rows reach the desktop's
// clipboard a line each, ended as another program on this desktop reads a
// line (a line feed): an editor or a spreadsheet pasting them gets one row
// a line, not all in one.
TEST_F(Printing, TheInvoicesReportChosenForTheClipboardPastesARowALine) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // The fourth button of the choice's first column.
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 36 200 click 1");
  Keys(spec, "shift+Return");
  std::string text;
  for (int tries = 0; tries < 600 && text.find("Total\t132.50") == std::string::npos; tries++) {
    text = x_.Clipboard();
    if (text.find("Total\t132.50") == std::string::npos) usleep(100000);
  }
  EXPECT_NE(text.find("\tHS1\tHarbour Supplies\t12.50\t\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTotal\t132.50"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A click on a radio button ends the field's editing; a click back into
// the same field edits it again: Select All and Copy take its date, which
// Select All and Paste put into the other field. The report of that one
// day lists the invoice of the month's first day and not the one of its
// last.
TEST_F(Printing, AFieldEnteredAgainAfterARadioButtonTakesTheEditKeys) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // "Clipboard", then "From", then "To".
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 36 200 click 1");
  x_.Xdo("mousemove --window " + spec + " 180 79 click 1");
  Keys(spec, "ctrl+a ctrl+c");
  x_.Xdo("mousemove --window " + spec + " 180 104 click 1");
  Keys(spec, "ctrl+a ctrl+v shift+Return");
  std::string text;
  for (int tries = 0; tries < 600 && text.find("Total\t") == std::string::npos; tries++) {
    text = x_.Clipboard();
    if (text.find("Total\t") == std::string::npos) usleep(100000);
  }
  EXPECT_NE(text.find("\tHS1\tHarbour Supplies\t12.50\t\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Month End Ltd"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTotal\t12.50"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Copy in the customers list puts the chosen customer's address on the
// desktop's clipboard a line each (name, contact, the address lines, a
// blank), and Edit > Copy in a record window copies the field's selected
// text: another program pastes both.
TEST_F(Printing, CopyInTheCustomersListAndFromTheEditMenuReachesTheDesktopsClipboard) {
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F1");
  const std::string list = Window("Customers:");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down ctrl+c");
  const std::string label = "Harbour Supplies\n\n12 Quay Street\nPortsmouth\n\n\n\n \n";
  std::string text;
  for (int tries = 0; tries < 600 && text != label; tries++) {
    text = x_.Clipboard();
    if (text != label) usleep(100000);
  }
  EXPECT_EQ(text, label);
  Keys(list, "Return");
  const std::string customer = Window("Customer: ");
  ASSERT_FALSE(customer.empty()) << Log();
  Keys(customer, "Tab ctrl+a");
  // The Edit menu's Copy.
  ASSERT_TRUE(EditMenuItem(customer, 75)) << Log();
  for (int tries = 0; tries < 600 && text != "Harbour Supplies"; tries++) {
    text = x_.Clipboard();
    if (text != "Harbour Supplies") usleep(100000);
  }
  EXPECT_EQ(text, "Harbour Supplies");
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// Edit > Clear in a stored customer's name, chosen from the menu, deletes
// the selected word only: the window shows the record changed, and OK
// stores the rest of the name (the blank before the word with it), as a
// script reads it after the run.
TEST_F(Printing, ClearFromTheEditMenuDeletesTheSelectedWordOfAStoredName) {
  const std::string customer = OpenStoredCustomer();
  ASSERT_FALSE(customer.empty()) << tarno_->Err() << Log();
  // The caret after the name, the last word chosen by the keys.
  x_.Xdo("windowfocus --sync " + customer + " mousemove --window " + customer + " 400 107 click 1");
  Keys(customer, "shift+ctrl+Left");
  // The Edit menu's Clear.
  ASSERT_TRUE(EditMenuItem(customer, 119)) << Log();
  ASSERT_FALSE(Window("Customer: Changed$").empty()) << Log();
  Keys(customer, "shift+Return");
  ASSERT_FALSE(Window("Customer: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string stored = StoredCustomerName();
  EXPECT_NE(stored.find("[Harbour ]"), std::string::npos) << stored;
}

// The Edit menu in a stored customer's name, before anything is typed:
// Cut takes the last word (chosen with End and Shift+Ctrl+Left) and shows
// the record changed, Home and Paste put it first, a letter typed goes
// again by Undo, and OK stores the name as the field showed it.
TEST_F(Printing, CutPasteAndUndoFromTheEditMenuInAStoredNameAreStoredByOK) {
  const std::string customer = OpenStoredCustomer();
  ASSERT_FALSE(customer.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + customer + " mousemove --window " + customer + " 200 107 click 1");
  Keys(customer, "End shift+ctrl+Left");
  ASSERT_TRUE(EditMenuItem(customer, 53)) << Log();
  ASSERT_FALSE(Window("Customer: Changed$").empty()) << Log();
  std::string text;
  for (int tries = 0; tries < 600 && text != "Supplies"; tries++) {
    text = x_.Clipboard();
    if (text != "Supplies") usleep(100000);
  }
  ASSERT_EQ(text, "Supplies");
  Keys(customer, "Home");
  ASSERT_TRUE(EditMenuItem(customer, 97)) << Log();
  x_.Xdo("type --delay 30 Z");
  ASSERT_TRUE(EditMenuItem(customer, 29)) << Log();
  Keys(customer, "shift+Return");
  ASSERT_FALSE(Window("Customer: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string stored = StoredCustomerName();
  EXPECT_NE(stored.find("[SuppliesHarbour ]"), std::string::npos) << stored;
}

// Edit > Paste into a stored customer's name, then Edit > Undo: the name
// shows as stored again (its last word, copied and pasted before it, is
// taken back), and OK stores it so.
TEST_F(Printing, UndoAfterPasteInAStoredNameBringsTheNameBack) {
  const std::string customer = OpenStoredCustomer();
  ASSERT_FALSE(customer.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + customer + " mousemove --window " + customer + " 200 107 click 1");
  Keys(customer, "End shift+ctrl+Left");
  ASSERT_TRUE(EditMenuItem(customer, 75)) << Log();
  ASSERT_EQ(ClipboardOnce("Supplies"), "Supplies");
  Keys(customer, "Home");
  ASSERT_TRUE(EditMenuItem(customer, 97)) << Log();
  ASSERT_FALSE(Window("Customer: Changed$").empty()) << Log();
  EXPECT_EQ(EditedText(customer, "SuppliesHarbour Supplies"), "SuppliesHarbour Supplies");
  ASSERT_TRUE(EditMenuItem(customer, 29)) << Log();
  EXPECT_EQ(EditedText(customer, "Harbour Supplies"), "Harbour Supplies");
  Keys(customer, "shift+Return");
  ASSERT_FALSE(Window("Customer: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string stored = StoredCustomerName();
  EXPECT_NE(stored.find("[Harbour Supplies]"), std::string::npos) << stored;
}

// "PDF by e-mail" in the period window: the starter application's mails
// carry no attachments, so the report's PDF stays in the data folder and
// an alert says so and where, rather than nothing at all.
TEST_F(Printing, TheInvoicesReportChosenForMailSaysWhereItsPdfStays) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // The second button of the choice's second column.
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 186 170 click 1");
  Keys(spec, "shift+Return");
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log",
                                  "No mail is sent from here; the PDF is kept in the data folder as Invoices.pdf", 60000))
      << Log();
  const std::string text = CommandOutput("pdftotext -layout '" + work_ + "/Invoices.pdf' -");
  EXPECT_NE(text.find("132.50"), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// "Landscape" of the period window's PDF orientation reaches the PDF: the
// report sent by mail (its PDF stays in the data folder) has pages wider
// than high.
TEST_F(Printing, TheOrientationChosenInThePeriodWindowTurnsThePdfsPages) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // "PDF by e-mail", then the second button of the orientation's frame.
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 186 170 click 1");
  x_.Xdo("mousemove --window " + spec + " 36 284 click 1");
  Keys(spec, "shift+Return");
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "the PDF is kept in the data folder as Invoices.pdf", 60000))
      << Log();
  static const std::regex size("Page size: +([0-9.]+) x ([0-9.]+) pts");
  std::smatch found;
  const std::string info = CommandOutput("pdfinfo '" + work_ + "/Invoices.pdf'");
  ASSERT_TRUE(std::regex_search(info, found, size)) << info;
  EXPECT_GT(std::stod(found[1].str()), std::stod(found[2].str())) << info;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// "HTML attachment" from a period window has no record to attach the
// report to: the person is told so, not only the log.
TEST_F(Printing, AnHtmlAttachmentWithoutARecordSaysWhy) {
  const std::string spec = InvoicesReportPeriodWindow();
  ASSERT_FALSE(spec.empty()) << tarno_->Err() << Log();
  // The third button of the choice's second column.
  x_.Xdo("windowfocus --sync " + spec + " mousemove --window " + spec + " 186 184 click 1");
  Keys(spec, "shift+Return");
  EXPECT_TRUE(tarno_->WaitForText(work_ + "/tarno.log",
                                  "An HTML attachment goes to the record the report runs from, and this report runs "
                                  "from none: IVRn.html",
                                  60000))
      << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A customer opened from the list and printed with File > Print (Ctrl+P):
// the customer window names no form, so the starter application's print
// routine of the window prints its card, and without a printer the pages
// go to a PDF that holds the record's fields.
TEST_F(Printing, FilePrintOfARecordWindowWithoutAFormRunsItsPrintRoutine) {
  const std::string customer = OpenStoredCustomer();
  ASSERT_FALSE(customer.empty()) << tarno_->Err() << Log();
  // A click into the window's empty part first: the key goes to the
  // window the pointer chose, not to the list that opened it.
  x_.Xdo("windowfocus --sync " + customer + " mousemove --window " + customer + " 420 240 click 1 key ctrl+p");
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* expected : {"Customer HS1", "Code HS1", "Name Harbour Supplies", "Address 12 Quay Street"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_FALSE(Window("Customer: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// A stored mail and the mails listed after the program ended ("mails.log":
// number, subject and text, the text's line ends shown as "|").
const char kMailScripts[] =
    "GLOBAL UPDATING PROCEDURE StoreOrderMail()\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD MailVc m;\n  ROW MailVc mr;\n"
    "  BLOCKLOAD(cb);\n"
    "  IF MATROWCNT(cb) = 0 BEGIN\n"
    "    cr.CompCode = \"1\";\n    cr.CompName = \"My company\";\n    cr.ShortName = \"1\";\n"
    "    MATROWPUT(cb, 0, cr);\n    BLOCKSTORE(cb);\n  END;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(m);\n    m.SerNr = 7;\n    m.Header = \"Order for March\";\n    m.TransDate = CURRENTDATE;\n"
    "    mr.RowTyp = 1;\n    mr.AddrCode = \"Carl <carl@example.test>\";\n    MATROWPUT(m, 0, mr);\n"
    "    mr.RowTyp = 0;\n    mr.AddrCode = \"desk@example.test\";\n    MATROWPUT(m, 1, mr);\n"
    "    SetTextField(m, \"Please send ten chairs.\" & chr(13) & \"Carl\");\n"
    "    RECORDINSERT(m, false);\n"
    "  END;\nEND;\n"
    "GLOBAL PROCEDURE ListMails()\nBEGIN\n  RECORD MailVc m;\n  STRING 255 t;\n  STRING 255 shown;\n  INTEGER i;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(m, 1, true) BEGIN\n"
    "      t = GetTextField(m);\n      shown = \"\";\n"
    "      FOR (i = 0; i < len(t); i = i + 1) BEGIN\n"
    "        IF mid(t, i, 1) = chr(13) OR mid(t, i, 1) = chr(10) BEGIN shown = shown & \"|\"; END\n"
    "        ELSE BEGIN shown = shown & mid(t, i, 1); END;\n"
    "      END;\n"
    "      LogTextToFile(\"mails.log\", \"mail \" & m.SerNr & \" [\" & m.Header & \"] [\" & shown & \"]\");\n"
    "    END;\n"
    "    LogTextToFile(\"mails.log\", \"listed\");\n  END;\nEND;\n";

// The mail register of the starter application, with one mail stored.
class MailDesk : public DesktopUse {
 protected:
  void SetUp() override {
    DesktopUse::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(work_ + "/qsl/zmails.qsl") << kMailScripts;
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreOrderMail"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
  }
  std::string Mails() {
    std::filesystem::remove(work_ + "/mails.log");
    RunResult listed = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ListMails"});
    EXPECT_EQ(listed.status, 0) << listed.err << Log();
    return ReadWholeFile(work_ + "/mails.log");
  }
};

// How many dark pixels (text) a picture of a window shows in the rows from
// top to bottom and the columns from left to right.
int DarkPixels(const WindowPixels& shown, int left, int top, int right, int bottom) {
  int dark = 0;
  for (int y = top; y < bottom && y < shown.height; y++)
    for (int x = left; x < right && x < shown.width; x++) {
      const size_t at = (size_t(y) * size_t(shown.width) + size_t(x)) * 3;
      if (shown.rgb[at] < 100 && shown.rgb[at + 1] < 100 && shown.rgb[at + 2] < 100) dark++;
    }
  return dark;
}

// The mail list from the master window (F6); its mail opened by the keys
// shows the mail's text in its text area at once; a click into the area
// below the text and words typed there change the mail, and OK stores
// the text with them.
TEST_F(MailDesk, AMailShowsItsTextAndWordsTypedIntoItsTextAreaAreStored) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F6");
  const std::string list = Window("Mails:");
  ASSERT_FALSE(list.empty()) << Log();
  x_.Xdo("windowfocus --sync " + list + " mousemove --window " + list + " 200 250 click 1");
  Keys(list, "Down Return");
  const std::string mail = Window("Mail: Unchanged$");
  ASSERT_FALSE(mail.empty()) << Log();
#if TARNO_TEST_XCB
  // The text's first lines, below the subject, before anything is clicked.
  int dark = 0;
  for (int looks = 0; looks < 600 && dark == 0; looks++)
    dark = DarkPixels(ReadWindowPixels(x_.Name(), mail), 15, 272, 300, 310);
  EXPECT_GT(dark, 0) << "the text area shows nothing of the mail's text";
#endif
  x_.Xdo("mousemove --window " + mail + " 300 480 click 1");
  x_.Xdo("key --delay 40 ctrl+End");
  x_.Xdo("type --delay 30 ' Thanks'");
  ASSERT_FALSE(Window("Mail: Changed$").empty()) << "the text area took no typing: " << Log();
  // OK, the window's button at the top, left of its attachment icons.
  x_.Xdo("mousemove --window " + mail + " 416 37 click 1");
  ASSERT_FALSE(Window("Mail: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  const std::string mails = Mails();
  EXPECT_NE(mails.find("mail 7 [Order for March] [Please send ten chairs.|Carl"), std::string::npos) << mails;
  EXPECT_NE(mails.find(" Thanks]"), std::string::npos) << mails;
}

}  // namespace
