// Saves that must never vanish, on a private X display through the real
// binary with the starter application: a customer whose window shows it
// stored is in the register after the program is killed (SIGKILL) that
// very moment, and the next start opens the company at once without a
// word of a broken backup; a customer still being typed when the program
// is killed is not in the register.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

// Every second the customer window's record (code and name) as the
// window holds it; and the customers as the register holds them, listed
// once the program has ended.
const char kWatch[] =
    "EVENT STARTUP BEGIN NEWPERIODICTASK(\"watch\", \"Watch\", \"WatchCustomer\", \"\", 1, \"\"); END;\n"
    "GLOBAL FUNCTION BOOLEAN WatchCustomer(STRING arg)\nBEGIN\n  RECORD CUVc cu;\n  INTEGER wn;\n"
    "  wn = FINDWINDOW(\"CUDClass\");\n"
    "  IF wn <> 0 BEGIN\n    GETWINDOWRECORD(wn, cu);\n"
    "    LogTextToFile(\"watch.log\", \"typed \" & cu.Code & \" \" & cu.Name);\n  END;\n"
    "  WatchCustomer = true;\nEND;\n"
    "GLOBAL PROCEDURE ListCustomers()\nBEGIN\n  RECORD CUVc cu;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n    cu.Code = \"\";\n"
    "    WHILE LOOPMAIN(cu, 1, true) BEGIN\n"
    "      LogTextToFile(\"list.log\", \"customer \" & cu.Code & \" \" & cu.Name);\n    END;\n  END;\nEND;\n";

class SaveKill : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1024x768x24")) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
    std::ofstream(work_ + "/qsl/zwatch.qsl") << kWatch;
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  std::string Start() {
    tarno_.reset();
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
    return x_.Window(tarno_->Pid(), ": Tarno$|^Welcome to Tarno$", 90);
  }
  // A new customer from the master window (Shift+F1), its code and (after
  // Tab) its name typed: its window, "" when none came.
  std::string NewCustomer(const std::string& master, const std::string& code, const std::string& name) {
    x_.Xdo("windowfocus --sync " + master + " key shift+F1");
    const std::string customer = x_.Window(tarno_->Pid(), "Customer: New$", 60);
    if (customer.empty()) return customer;
    x_.Xdo("windowfocus --sync " + customer + " type --delay 20 " + code);
    x_.Xdo("key Tab");
    x_.Xdo("type --delay 20 '" + name + "'");
    return customer;
  }
  // The customers the register holds, listed by a run after the program.
  std::string Listed() {
    std::filesystem::remove(work_ + "/list.log");
    const RunResult listed = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ListCustomers"});
    EXPECT_EQ(listed.status, 0) << listed.err << Log();
    return ReadWholeFile(work_ + "/list.log");
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};

TEST_F(SaveKill, AStoredRecordOutlivesAKillAndOneBeingTypedIsNotStored) {
  // The first start: the company made here, a customer stored by OK and
  // the program killed as soon as its window shows it stored.
  std::string first = Start();
  ASSERT_FALSE(first.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + first + " key shift+Return");
  std::string master = x_.Window(tarno_->Pid(), ": Tarno$", 90);
  ASSERT_FALSE(master.empty()) << Log();
  std::string customer = NewCustomer(master, "C1", "Acme Ltd");
  ASSERT_FALSE(customer.empty()) << Log();
  x_.Xdo("key shift+Return");
  ASSERT_FALSE(x_.Window(tarno_->Pid(), "Customer: Unchanged$", 60).empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGKILL), -1);
  const size_t firstRun = Log().size();

  // The next start opens the company without the first window; a second
  // customer is typed and the program killed before its OK.
  master = Start();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  ASSERT_NE(x_.Xdo("getwindowname " + master).find(": Tarno"), std::string::npos) << "the company was asked for again";
  customer = NewCustomer(master, "C2", "Never stored");
  ASSERT_FALSE(customer.empty()) << Log();
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/watch.log", "typed C2 ", 60000))
      << ReadWholeFile(work_ + "/watch.log") << Log();
  EXPECT_EQ(tarno_->Stop(SIGKILL), -1);

  const std::string listed = Listed();
  EXPECT_NE(listed.find("customer C1 Acme Ltd"), std::string::npos) << listed << Log();
  EXPECT_EQ(listed.find("C2"), std::string::npos) << listed;
  EXPECT_EQ(Log().find("The last backup of the database did not end", firstRun), std::string::npos) << Log();
}

}  // namespace
