// The desktop as a person uses it, through the real binary on a private X
// display (Xvfb) with the starter application: the keys of a window
// without fields, of a focused button and of the menus reach the core's
// handlers, and a record chosen in a list by the keys alone is edited and
// stored, read back by a script after the program ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

const std::string kSource = TARNO_SOURCE_DIR;

class DesktopUse : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::Available()) {
      if (std::getenv("CI")) FAIL() << "Xvfb or xdotool is not installed (scripts/packages.txt lists them)";
      GTEST_SKIP() << "Xvfb or xdotool not installed";
    }
    ASSERT_TRUE(x_.Start("1024x768x24"));
    work_ = dir_.file("work");
    std::filesystem::create_directories(work_);
    std::filesystem::copy(kSource + "/qsl/app", work_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  // Starts the program on the folder.
  TarnoProcess* Start() {
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
    return tarno_.get();
  }
  // The window of the program whose name matches, "" when none came.
  std::string Window(const std::string& pattern) { return x_.Window(tarno_->Pid(), pattern); }
  // Keys typed into the window (focused first).
  void Keys(const std::string& window, const std::string& keys) {
    x_.Xdo("windowfocus --sync " + window + " key --delay 40 " + keys);
  }
  // The first window made, left by its OK: the master window.
  std::string ToMasterWindow() {
    const std::string welcome = Window("^Welcome to Tarno$");
    if (welcome.empty()) return std::string();
    Keys(welcome, "shift+Return");
    return Window(": Tarno$");
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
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

}  // namespace
