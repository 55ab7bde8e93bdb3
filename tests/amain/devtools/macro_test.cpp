// The macro recorder's file and the player's stepping and timing, without
// a desktop (the pointer shell is a recording stand-in).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/osautomate.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

std::vector<int> g_scheduled;

// The lines of the file without their delays (the first field).
std::vector<std::string> EventsOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    out.push_back(line.substr(line.find('\t') + 1));
    at = end + 1;
  }
  return out;
}

TEST(MacroRecorder, WritesItsFilePrivatelyWithTextsEscaped) {
  TarnoTestRuntimeInit();
  TempFolder dir;
  WorkingIn here(dir.path());
  StartRecordingMacro();
  ASSERT_TRUE(MacroRecording());
  RecordMacroTextInput(0, 2, "a\tb\\c\nd", 0, 3);
  RecordMacroOpsMenu(0, "DoThing", 12);
  StopRecordingMacro();
  EXPECT_FALSE(MacroRecording());
  struct stat st {};
  ASSERT_EQ(stat("macro.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<std::string> events = EventsOf(ReadWholeFile("macro.txt"));
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "init");
  EXPECT_EQ(events[events.size() - 2], "textinput\t\t2\ta\\tb\\\\c\\nd\t0\t3");
  EXPECT_EQ(events.back(), "opsmenu\t\t0\tDoThing\t12");
  EXPECT_EQ(UnescapeMacroText(EscapeMacroText("a\tb\\c\nd\r")), "a\tb\\c\nd\r");
  // Nothing is written once recording stopped.
  RecordMacroClick(0, 1);
  EXPECT_EQ(EventsOf(ReadWholeFile("macro.txt")), events);
}

TEST(MacroPlayer, KeepsTheRecordedTimingsAndSkipsWhatIsNotOffered) {
  TarnoTestRuntimeInit();
  TempFolder dir;
  WorkingIn here(dir.path());
  const OSPointerShell saved = gOSPointerShell;
  gOSPointerShell.schedule = [](int ms) { g_scheduled.push_back(ms); };
  gOSPointerShell.opsMenuButton = nullptr;
  g_scheduled.clear();
  WriteFile("macro.txt",
            "1500\tclick\tNoSuchWClass\t4\n"
            "600\tclosewindow\tNoSuchWClass\t3\n"
            "3000\tclosewindow\tNoSuchWClass\t3\n"
            "-40\tokalert\n"
            "700\topsmenu\tNoSuchWClass\t3\tDeleteAll\t12\n"
            "900\trepdbl\tRepWClass\t5\tRemoveEverything\tx\t1\n"
            "250\trl-dblclick\tNoSuchWClass\t2\n");
  ASSERT_TRUE(PlayMacro());
  EXPECT_TRUE(MacroPlaying());
  for (int i = 0; i < 20 && MacroPlaying(); i++) StepMacro();
  EXPECT_FALSE(MacroPlaying());
  // click: two phases; closewindow 600 -> 300 + 0, 3000 -> 500 + 0; a
  // negative delay is 0; the skipped lines keep their delays.
  EXPECT_EQ(g_scheduled, (std::vector<int>{1490, 10, 300, 0, 500, 0, 0, 700, 900, 250}));
  EXPECT_EQ(MacroLinesSkipped(), 2);
  gOSPointerShell = saved;
}

// Each event's fields reach the window operations from their own
// columns; the recorded window number is replaced by the open window of
// the class, and a typed text is cut to 255 characters.
std::vector<std::string> g_ops;

TEST(MacroPlayer, HandsEachEventsFieldsToTheWindowOfItsClass) {
  TarnoTestRuntimeInit();
  TempFolder dir;
  WorkingIn here(dir.path());
  const OSPointerShell savedShell = gOSPointerShell;
  const MacroWindowOps savedOps = gMacroWindowOps;
  gOSPointerShell.schedule = [](int) {};
  gOSPointerShell.screenRect = [](int, int, int, int, int, OSRectF*) { return false; };
  gMacroWindowOps.open = [](int wn) { return wn == 3; };
  gMacroWindowOps.windowClass = [](int) { return "AWClass"; };
  gMacroWindowOps.editorReady = nullptr;
  gMacroWindowOps.focusField = [](int wn, int fn) {
    g_ops.push_back("focus " + std::to_string(wn) + " " + std::to_string(fn));
  };
  gMacroWindowOps.showTab = [](int wn, int tile) {
    g_ops.push_back("tab " + std::to_string(wn) + " " + std::to_string(tile));
  };
  gMacroWindowOps.pasteSpecial = [](int wn) { g_ops.push_back("paste " + std::to_string(wn)); };
  gMacroWindowOps.closeWindow = [](int wn) { g_ops.push_back("close " + std::to_string(wn)); };
  gMacroWindowOps.typeText = [](int wn, int fo, const std::string& text, int start, int end) {
    g_ops.push_back("type " + std::to_string(wn) + " " + std::to_string(fo) + " " + std::to_string(text.size()) + " " +
                    std::to_string(start) + " " + std::to_string(end));
  };
  g_ops.clear();
  WriteFile("macro.txt", "0\thtab\tAWClass\t2\n"
                         "0\tefgoto\tAWClass\t9\t5\n"
                         "0\topenps\tAWClass\t6\n"
                         "0\ttextinput\tAWClass\t2\t" + std::string(300, 'x') + "\t1\t4\n"
                         "0\tclosewindow\tAWClass\t17\n");
  ASSERT_TRUE(PlayMacro());
  for (int i = 0; i < 20 && MacroPlaying(); i++) StepMacro();
  EXPECT_FALSE(MacroPlaying());
  EXPECT_EQ(g_ops, (std::vector<std::string>{"tab 3 2", "focus 3 5", "focus 3 7", "paste 3", "focus 3 3",
                                             "type 3 2 255 1 4", "close 3"}));
  gMacroWindowOps = savedOps;
  gOSPointerShell = savedShell;
}

}  // namespace
