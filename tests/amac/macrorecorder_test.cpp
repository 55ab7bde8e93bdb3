// The macro recorder and player as a developer uses them, through the real
// binary on a private X display with the starter application and a macro
// window of his own (its buttons run the record, stop and play tool
// actions, its label shows the recorder's status): a click that opens the
// mail list and the list's closing are recorded, played back, and the
// status label follows each change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

// Where the macro window's buttons and its status label are, inside the
// window as the display shows it.
constexpr int kButtonY = 52, kRecordX = 65, kStopX = 165, kPlayX = 265;
constexpr int kLabelTop = 66, kLabelBottom = 100, kLabelRight = 320;

class MacroRecorder : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1280x900x24")) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
    // The master window gets a button that opens the macro window.
    const std::string master = work_ + "/qsl/master.qsl";
    std::string text = ReadWholeFile(master);
    const std::string anchor = "  QSLPUSHBUTTON(20, 270, 240, 294, \"OpenAccessGroups\"";
    ASSERT_NE(text.find(anchor), std::string::npos);
    text.insert(text.find(anchor), "  QSLPUSHBUTTON(20, 235, 240, 259, \"OpenMacro\", \"Macro\");\n");
    std::ofstream(master) << text;
    // The macro window stands right of the master window: the pixels of
    // its label are read from the display, where the master window must
    // not cover them.
    std::ofstream(work_ + "/qsl/macro.qsl")
        << "WINDOW MacroWClass BEGIN\n"
           "  WINDOWBEGIN(\"Macro\", MacroWClass, 0, \"\");\n"
           "  SETWRECT(920, 40, 1240, 200);\n"
           "  PushButton(20, 20, 110, 44, 194, \"Record\");\n"
           "  PushButton(120, 20, 210, 44, 195, \"Stop\");\n"
           "  PushButton(220, 20, 310, 44, 196, \"Play\");\n"
           "  StaticText(20, 60, \"$macrostatus\", 0);\n"
           "  EndWindow;\n"
           "END;\n"
           "GLOBAL PROCEDURE OpenMacro()\n"
           "BEGIN\n"
           "  RECORD RcVc none;\n"
           "  IF FINDWINDOW(\"MacroWClass\") = 0 BEGIN\n"
           "    OPENWINDOW(\"MacroWClass\", 1, FINDWINDOW(\"MasterWClass\"), \"\", \"\", none);\n"
           "  END;\n"
           "END;\n";
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  std::string Macro() const { return ReadWholeFile(work_ + "/macro.txt"); }
  std::string Window(const std::string& pattern) { return x_.Window(tarno_->Pid(), pattern, 90); }
  void Click(const std::string& window, int x, int y) {
    x_.Xdo("windowraise " + window + " mousemove --window " + window + " " + std::to_string(x) + " " +
           std::to_string(y) + " click 1");
  }
  // Dark pixels where the status label stands: its text.
  int LabelInk(const std::string& window) const {
    const WindowPixels shown = ReadWindowPixels(x_.Name(), window);
    int ink = 0;
    for (int y = kLabelTop; y < kLabelBottom && y < shown.height; y++)
      for (int x = 0; x < kLabelRight && x < shown.width; x++) {
        const size_t at = (size_t(y) * size_t(shown.width) + size_t(x)) * 3;
        if (shown.rgb[at] < 90 && shown.rgb[at + 1] < 90 && shown.rgb[at + 2] < 90) ink++;
      }
    return ink;
  }
  // Whether the label shows text (or none) within some hundred looks; the
  // window is raised first, so that no other window (the master window,
  // opened again by the playing) hides the label's pixels.
  bool LabelShows(const std::string& window, bool text) const {
    x_.Xdo("windowraise " + window);
    for (int looks = 0; looks < 600; looks++) {
      if ((LabelInk(window) > 0) == text) return true;
      usleep(50000);
    }
    return false;
  }
  // Whether macro.txt holds the text within some hundred looks.
  bool MacroHolds(const std::string& text) const {
    for (int looks = 0; looks < 600; looks++) {
      if (Macro().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};

TEST_F(MacroRecorder, RecordsAndPlaysBackAndItsLabelFollowsTheStatus) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
  const std::string welcome = Window("^Welcome to Tarno$");
  ASSERT_FALSE(welcome.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + welcome + " key --delay 40 shift+Return");
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << Log();
  Click(master, 130, 300);
  std::string macro = Window("Macro$");
  ASSERT_FALSE(macro.empty()) << Log();
  EXPECT_TRUE(LabelShows(macro, false)) << "the label shows a status before anything was recorded";

  Click(macro, kRecordX, kButtonY);
  ASSERT_TRUE(MacroHolds("\tinitmodule")) << Macro() << Log();
  EXPECT_TRUE(LabelShows(macro, true)) << "the label does not show the recording";
  // Mail (F6) of the master window, then the mail list closed by its key.
  Click(master, 130, 370);
  const std::string mails = Window("Mails: Browse$");
  ASSERT_FALSE(mails.empty()) << Macro() << Log();
  x_.Xdo("windowfocus --sync " + mails + " key ctrl+w");
  ASSERT_TRUE(MacroHolds("\tclosewindow\tMailLClass\t")) << Macro() << Log();
  Click(macro, kStopX, kButtonY);
  EXPECT_TRUE(LabelShows(macro, false)) << "the label still shows the recording after Stop";
  const std::string recorded = Macro();
  EXPECT_NE(recorded.find("\tclick\tMasterWClass\t"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("\tclick\tMacroWClass"), std::string::npos) << "the macro window's own buttons: " << recorded;

  // Playing closes the windows and opens the recorded ones again, opens
  // the mail list by the recorded click and closes it.
  Click(macro, kPlayX, kButtonY);
  EXPECT_FALSE(Window("Mails: Browse$").empty()) << Log();
  EXPECT_TRUE(x_.WaitGone(tarno_->Pid(), "Mails: Browse$")) << Log();
  macro = Window("Macro$");
  ASSERT_FALSE(macro.empty()) << Log();
  EXPECT_TRUE(LabelShows(macro, false)) << "the label still shows the playing after the macro ended";
  EXPECT_FALSE(Window(": Tarno$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace
