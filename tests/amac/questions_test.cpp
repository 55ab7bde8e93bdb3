// The desktop's questions as a person meets them, through the real binary
// on a private X display (Xvfb) with the starter application: closing an
// invoice with a change asks whether to save it, and that question holds
// the keys until it is answered; answered Cancel, the invoice window takes
// the keys again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

class Questions : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1024x768x24")) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  std::string Window(const std::string& pattern) { return x_.Window(tarno_->Pid(), pattern, 90); }
  // Keys typed into the window (given the keyboard first).
  void Keys(const std::string& window, const std::string& keys) {
    x_.Xdo("windowfocus --sync " + window + " key --delay 40 " + keys);
  }
  // The program started, its first window left by its OK, a new invoice
  // from the master window (Shift+F3) with a name typed, and Ctrl+W: the
  // question whether to save it; "" when a step failed.
  std::string AskAboutANewInvoice() {
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
    const std::string welcome = Window("^Welcome to Tarno$");
    if (welcome.empty()) return std::string();
    Keys(welcome, "shift+Return");
    master_ = Window(": Tarno$");
    if (master_.empty()) return std::string();
    Keys(master_, "shift+F3");
    invoice_ = Window("Invoice: New$");
    if (invoice_.empty()) return std::string();
    Keys(invoice_, "Tab Tab C 1 ctrl+w");
    return Question();
  }
  // The question or alert in front (its title is the program's name alone).
  std::string Question() { return Window("^Tarno$"); }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
  std::string master_, invoice_;
};

// While the question waits, keys given to the master window (F1 opens the
// customers there) and to the invoice window land nowhere; Escape answers
// the question Cancel, and the invoice window has the keyboard again: a
// Ctrl+W typed at no window in particular asks once more.
TEST_F(Questions, KeysTypedAtOtherWindowsWhileAQuestionWaitsLandNowhere) {
  std::string question = AskAboutANewInvoice();
  ASSERT_FALSE(question.empty()) << Log();
  Keys(master_, "F1");
  Keys(invoice_, "x");
  Keys(question, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();
  EXPECT_TRUE(x_.SearchFindsNone(tarno_->Pid(), "Customers:")) << "F1 reached the master window behind the question";
  EXPECT_FALSE(Window("Invoice: New$").empty()) << Log();
  x_.Xdo("key ctrl+w");
  question = Question();
  EXPECT_FALSE(question.empty()) << "the invoice window did not get the keyboard back";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace
