// A clerk at a desktop client of a server, with the rights his access
// group leaves him: the real binary on a private X display, the starter
// application at both ends. What the group gives him no right to is
// refused at the server, and the client tells him so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"

namespace {

// Company 1 with the administrator "admin" (a group with every right and
// both the users' and the groups' registers) and the clerk "clerk", whose
// group closes the users' register, the invoices and every settings
// window. The
// passwords are those of the file named.
const char kUsers[] =
    "GLOBAL UPDATING PROCEDURE StoreClerkAndAdmin(STRING passwordfile)\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n"
    "  RECORD AccessVc ac;\n  ROW AccessVc ar;\n  RECORD UserVc usr;\n"
    "  BLOCKLOAD(cb);\n"
    "  cr.CompCode = \"1\";\n  cr.CompName = \"My company\";\n  cr.ShortName = \"1\";\n"
    "  MATROWPUT(cb, 0, cr);\n  BLOCKSTORE(cb);\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(ac);\n    ac.Code = \"ADMIN\";\n"
    "    ar.AccType = 9;\n    ar.AccName = \"AdminClient\";\n    ar.AccLevel = 1;\n    MATROWPUT(ac, 0, ar);\n"
    "    ar.AccType = 2;\n    ar.AccName = \"UserVc\";\n    ar.AccLevel = 1;\n    MATROWPUT(ac, 1, ar);\n"
    "    ar.AccType = 2;\n    ar.AccName = \"AccessVc\";\n    ar.AccLevel = 1;\n    MATROWPUT(ac, 2, ar);\n"
    "    RECORDINSERT(ac, false);\n"
    "    RECORDNEW(ac);\n    ac.Code = \"CLERK\";\n"
    "    ar.AccType = 2;\n    ar.AccName = \"UserVc\";\n    ar.AccLevel = 5;\n    MATROWPUT(ac, 0, ar);\n"
    "    ar.AccType = 3;\n    ar.AccName = \"\";\n    ar.AccLevel = 5;\n    MATROWPUT(ac, 1, ar);\n"
    "    ar.AccType = 2;\n    ar.AccName = \"IVVc\";\n    ar.AccLevel = 5;\n    MATROWPUT(ac, 2, ar);\n"
    "    RECORDINSERT(ac, false);\n"
    "    RECORDNEW(usr);\n    usr.Code = \"admin\";\n    usr.Name = \"admin\";\n    usr.AccessGroup = \"ADMIN\";\n"
    "    usr.NewPassWord = CALCPASSWORD(\"admin\", ReadFileToString(passwordfile), 0);\n"
    "    RECORDINSERT(usr, false);\n"
    "    RECORDNEW(usr);\n    usr.Code = \"clerk\";\n    usr.Name = \"clerk\";\n    usr.AccessGroup = \"CLERK\";\n"
    "    usr.NewPassWord = CALCPASSWORD(\"clerk\", ReadFileToString(passwordfile), 0);\n"
    "    RECORDINSERT(usr, false);\n"
    "  END;\nEND;\n"
    // An invoice of this month to a customer, which the clerk may not see.
    "GLOBAL UPDATING PROCEDURE StoreInvoice()\nBEGIN\n"
    "  RECORD CUVc cu;\n  RECORD IVVc iv;\n  ROW IVVc ivr;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(cu);\n    cu.Code = \"C1\";\n    cu.Name = \"Acme Ltd\";\n    RECORDINSERT(cu, false);\n"
    "    RECORDNEW(iv);\n    iv.SerNr = 7;\n    iv.InvDate = CURRENTDATE;\n    iv.CustCode = \"C1\";\n"
    "    iv.Addr0 = \"Acme Ltd secret\";\n"
    "    ivr.ArtCode = \"IT1\";\n    ivr.Spec = \"Widget\";\n    ivr.Quant = 3;\n    ivr.Price = 10;\n"
    "    ivr.Sum = 30;\n    MATROWPUT(iv, 0, ivr);\n    iv.Sum4 = 30;\n    RECORDINSERT(iv, false);\n"
    "  END;\nEND;\n"
    // The users as a script at the server reads them, one line each.
    "GLOBAL PROCEDURE ListUsers()\nBEGIN\n"
    "  RECORD UserVc usr;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(usr, 1, true) BEGIN LogTextToFile(\"users.log\", \"user \" & usr.Code & \" \" & "
    "usr.AccessGroup); END;\n"
    "  END;\nEND;\n";

class ClerkDesk : public StarterDesktop {
 protected:
  void SetUp() override {
    StarterDesktop::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    shop_ = server_dir_.path();
    CopyStarterApplication(shop_);
    std::ofstream(shop_ + "/qsl/zusers.qsl") << kUsers;
    std::ofstream(shop_ + "/password") << "Change-Me-1";
    ASSERT_EQ(chmod((shop_ + "/password").c_str(), 0600), 0);
    std::ofstream(dir_.file("secrets")) << "autopassword=Change-Me-1\n";
    ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
    const RunResult made = procfix::RunRoutine(shop_, "StoreClerkAndAdmin", {"password"}, {"--noemail"});
    ASSERT_EQ(made.status, 0) << made.err << made.out << ReadWholeFile(shop_ + "/tarno.log");
  }
  std::string ShopLog() const { return ReadWholeFile(shop_ + "/tarno.log"); }
  std::string DeskLog() const { return ReadWholeFile(work_ + "/tarno.log"); }
  // The users stored at the server, as "user CODE GROUP" lines.
  std::vector<std::string> Users() const {
    std::remove((shop_ + "/users.log").c_str());
    const RunResult listed = RunTarno(shop_, {"--workdir", shop_, "--noemail", "--autoqsl", "ListUsers"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> users;
    std::istringstream lines(ReadWholeFile(shop_ + "/users.log"));
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const size_t at = line.find("user ");
      if (at != std::string::npos) users.push_back(line.substr(at));
    }
    return users;
  }
  // The alert over the client's windows, answered; its text is the
  // client log's last line of that alert.
  bool AnswerAlert() {
    const std::string alert = x_.Window(tarno_->Pid(), "^Tarno$", 60);
    return !alert.empty() && x_.Answer(tarno_->Pid(), alert, "^Tarno$");
  }
  // The panel answered with the path, as a person types it.
  bool AnswerPanel(const std::string& title, const std::string& path) {
    const std::string panel = Window(title);
    if (panel.empty()) return false;
    x_.Xdo("windowfocus --sync " + panel + " key ctrl+a");
    x_.Xdo("type --delay 20 '" + path + "'");
    for (int tries = 0; tries < 8; tries++) {
      x_.Xdo("windowfocus --sync " + panel + " key Return");
      if (x_.WaitGone(tarno_->Pid(), title, 5)) return true;
    }
    return false;
  }

  // The shop's server on a free port of loopback; false when it does not
  // come to listen (server_.failures says why).
  bool StartShopServer() {
    port_ = nettest::free_port();
    server_ = procfix::StartListening(server_dir_, &port_, [&](int p) {
      return std::vector<std::string>{"--workdir", shop_, "--server", "--noemail", "--port", std::to_string(p),
                                      "--disable-qobcheck", "--allow-legacy-login"};
    });
    return server_.listening;
  }
  // The clerk's desktop client of that server, logged in: its master
  // window (empty when none came).
  std::string StartClerk() {
    tarno_ = std::make_unique<TarnoProcess>(
        work_,
        std::vector<std::string>{"--workdir", work_, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                                 "127.0.0.1", "--autoport", std::to_string(port_), "--autouser", "clerk"},
        x_.Env(dir_.path()));
    return Window(": Tarno$");
  }

  TempFolder server_dir_;
  std::string shop_;
  int port_ = 0;
  // Ends before the client (the base's), as a server of the test body did.
  procfix::ListeningProcess server_;
};

// The clerk opens the mail server's settings, whose block his group
// closes: an alert says he may not, and no window opens. The sales analysis over the invoices he
// may not see shows no figures and says why. His import of a file that adds a user and
// puts him into the administrators' group (the old user list) is stored
// only as far as he may write: the server names what it passed over, and
// the users are as they were.
TEST_F(ClerkDesk, WhatTheClerksGroupClosesIsRefusedAtTheServerAndTold) {
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(StartShopServer()) << server_.failures;
  const std::string master = StartClerk();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << DeskLog();

  // "Mail server (send)": the first column's eighth button. The block is
  // closed to the clerk: the window says so and does not open (it opened
  // blank, its block refused by the server).
  Click(master, 130, 404);
  ASSERT_TRUE(AnswerAlert()) << DeskLog();
  EXPECT_NE(DeskLog().find("You have no right to do this: Mail server (send)"), std::string::npos) << DeskLog();
  EXPECT_TRUE(x_.Window(tarno_->Pid(), "Mail server \\(send\\)", 1).empty()) << DeskLog();

  // "Import / export": the second column's fifth button.
  const std::string file = work_ + "/users.txt";
  std::ofstream(file) << "uservc\t\revil\tEvil\t\r\ranv\t\rclerk\tclerk\tpw\tADMIN\t\r\r";
  Click(master, 370, 264);
  const std::string imports = Window("Imports$");
  ASSERT_FALSE(imports.empty()) << DeskLog();
  Keys(imports, "Return");
  ASSERT_TRUE(AnswerPanel("^Open$", file)) << DeskLog();
  // The upload carries a tag of its own before the file's name.
  ASSERT_TRUE(tarno_->WaitForText(shop_ + "/tarno.log", "-users.txt: 0 records, 2 records not stored", 60000))
      << ShopLog();
  EXPECT_NE(ShopLog().find("may not add records to register UserVc (access level 5)"), std::string::npos)
      << ShopLog();
  EXPECT_NE(ShopLog().find("may not change the users' register; the old user list is passed over"),
            std::string::npos)
      << ShopLog();

  // The clerk is told what came of it.
  ASSERT_TRUE(AnswerAlert()) << DeskLog();
  EXPECT_NE(DeskLog().find("users.txt: 2 records read, 0 stored, 2 refused"), std::string::npos) << DeskLog();

  // The lists close, uncovering the master window's second column.
  for (const char* list : {"Imports$", "Exports$"}) {
    Keys(Window(list), "Escape");
    ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), list)) << DeskLog();
  }

  // "Sales analysis": the second column's third button. The invoices'
  // sums are refused, and the empty chart is said to have no figures.
  Click(master, 370, 194);
  const std::string chart = Window("Sales analysis$");
  ASSERT_FALSE(chart.empty()) << DeskLog();
  ASSERT_TRUE(AnswerAlert()) << DeskLog();
  EXPECT_NE(DeskLog().find("The figures cannot be shown: the server refused the request (status 13, not allowed)."),
            std::string::npos)
      << DeskLog();
  EXPECT_NE(ShopLog().find("refused: no access to the register summed"), std::string::npos) << ShopLog();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(server_->Stop(SIGTERM), 0) << server_->Err();
  EXPECT_EQ(Users(), (std::vector<std::string>{"user admin ADMIN", "user clerk CLERK"}));
}

// The clerk runs the invoices report, which the server runs for him: it
// reads the invoices his group closes, so the server stops it and an
// alert tells him the report is not his to run, where he was shown the
// invoice he may not see.
TEST_F(ClerkDesk, AReportOverARegisterTheClerksGroupClosesIsRefusedAndTold) {
  if (HasFatalFailure() || IsSkipped()) return;
  const RunResult stored = procfix::RunRoutine(shop_, "StoreInvoice", {}, {"--noemail"});
  ASSERT_EQ(stored.status, 0) << stored.err << ShopLog();
  ASSERT_TRUE(StartShopServer()) << server_.failures;
  const std::string master = StartClerk();
  ASSERT_FALSE(master.empty()) << tarno_->Err() << DeskLog();

  // "Invoices report": the first column's fifth button; Shift+Return runs
  // the report of this month at the server.
  Click(master, 130, 264);
  const std::string period = Window("Invoices report$");
  ASSERT_FALSE(period.empty()) << DeskLog();
  Keys(period, "shift+Return");
  ASSERT_TRUE(tarno_->WaitForText(shop_ + "/tarno.log", "refused: the report IVRn read what the user's access rights close",
                                  60000))
      << ShopLog();
  EXPECT_NE(ShopLog().find("may not read register IVVc (access level 5)"), std::string::npos) << ShopLog();
  ASSERT_TRUE(AnswerAlert()) << DeskLog();
  EXPECT_NE(DeskLog().find("You have no right to do this: Invoices"), std::string::npos) << DeskLog();
  EXPECT_EQ(DeskLog().find("Acme Ltd secret"), std::string::npos);
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(server_->Stop(SIGTERM), 0) << server_->Err();
}

}  // namespace
