// The backup a person makes from the desktop and the way back, through the
// real binary on a private X display (Xvfb) with the starter application:
// the master window's Backup opens the backup window, whose Run asks for
// the file in the save panel under the name the window proposes, writes
// the whole database there and says so; a folder that cannot be written
// is named in an alert and nothing is written; the file read into a fresh
// data folder gives back every record, the invoice with its rows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// Company 1 with a customer, two items and an invoice of two rows, stored
// before the program starts; and the listing of every record of them, as
// a script reads them from the folder given.
const char kShop[] =
    "GLOBAL UPDATING PROCEDURE StoreShop()\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD CUVc cu;\n  RECORD INVc it;\n"
    "  RECORD IVVc iv;\n  ROW IVVc ivr;\n"
    "  BLOCKLOAD(cb);\n"
    "  cr.CompCode = \"1\";\n  cr.CompName = \"My company\";\n  cr.ShortName = \"1\";\n"
    "  MATROWPUT(cb, 0, cr);\n  BLOCKSTORE(cb);\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(cu);\n    cu.Code = \"C1\";\n    cu.Name = \"Acme Ltd\";\n    RECORDINSERT(cu, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT1\";\n    it.Name = \"Widget\";\n    it.UPrice1 = 10;\n"
    "    RECORDINSERT(it, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT2\";\n    it.Name = \"Gadget\";\n    it.UPrice1 = 2.5;\n"
    "    RECORDINSERT(it, false);\n"
    "    RECORDNEW(iv);\n    iv.SerNr = 7;\n    iv.CustCode = \"C1\";\n    iv.Addr0 = \"Acme Ltd\";\n"
    "    ivr.ArtCode = \"IT1\";\n    ivr.Spec = \"Widget\";\n    ivr.Quant = 3;\n    ivr.Price = 10;\n"
    "    ivr.Sum = 30;\n    MATROWPUT(iv, 0, ivr);\n"
    "    ivr.ArtCode = \"IT2\";\n    ivr.Spec = \"Gadget\";\n    ivr.Quant = 4;\n    ivr.Price = 2.5;\n"
    "    ivr.Sum = 10;\n    MATROWPUT(iv, 1, ivr);\n"
    "    iv.Sum4 = 40;\n    RECORDINSERT(iv, false);\n"
    "  END;\nEND;\n"
    "GLOBAL PROCEDURE ListShop()\nBEGIN\n"
    "  RECORD CUVc cu;\n  RECORD INVc it;\n  RECORD IVVc iv;\n  ROW IVVc ivr;\n  INTEGER i;\n  STRING 255 rows;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(cu, 1, true) BEGIN LogTextToFile(\"shop.log\", \"customer \" & cu.Code & \" \" & cu.Name); "
    "END;\n"
    "    WHILE LOOPMAIN(it, 1, true) BEGIN LogTextToFile(\"shop.log\", \"item \" & it.Code & \" \" & it.Name & \" \" & "
    "it.UPrice1); END;\n"
    "    WHILE LOOPMAIN(iv, 1, true) BEGIN\n"
    "      rows = \"\";\n      i = 0;\n"
    "      WHILE i < MATROWCNT(iv) BEGIN\n"
    "        MATROWGET(iv, i, ivr);\n        rows = rows & \" \" & ivr.ArtCode & \"x\" & ivr.Quant & \"=\" & ivr.Sum;\n        i = i + 1;\n"
    "      END;\n"
    "      LogTextToFile(\"shop.log\", \"invoice \" & iv.SerNr & \" \" & iv.CustCode & \" total \" & iv.Sum4 & rows);\n"
    "    END;\n"
    "  END;\nEND;\n";

class BackupWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1024x768x24")) return;
    work_ = Folder("work");
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreShop"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log(work_);
  }
  // A fresh data folder with the starter application and the shop's
  // scripts.
  std::string Folder(const std::string& name) {
    const std::string folder = dir_.file(name);
    CopyStarterApplication(folder);
    std::ofstream(folder + "/qsl/zshop.qsl") << kShop;
    return folder;
  }
  static std::string Log(const std::string& folder) { return ReadWholeFile(folder + "/tarno.log"); }
  // The master window's Backup pressed and the backup window's Run: the
  // save panel that follows, "" when a step failed.
  std::string AskForBackup(const std::string& master) {
    // The button's place in the master window: its last, below the mail
    // accounts.
    x_.Xdo("windowraise " + master + " mousemove --window " + master + " 130 476 click 1");
    const std::string window = x_.Window(tarno_->Pid(), "Backup$", 60);
    if (window.empty()) return window;
    x_.Xdo("windowfocus --sync " + window + " key Return");
    return x_.Window(tarno_->Pid(), "^Save As", 60);
  }
  // The panel answered with the path typed (none: the proposed name kept).
  // Keys that come before the panel takes them are lost (it may still be
  // reading its folder): the answer is given again while it stays.
  bool AnswerPanel(const std::string& panel, const std::string& typed) {
    for (int tries = 0; tries < 6; tries++) {
      x_.Xdo("windowfocus --sync " + panel + " key ctrl+a");
      if (!typed.empty()) x_.Xdo("type --delay 20 '" + typed + "'");
      x_.Xdo("key Return");
      if (x_.WaitGone(tarno_->Pid(), "^Save As", 10)) return true;
    }
    return false;
  }

  // Whether the alert stands over the window: its centre inside the
  // window's rectangle (a box without its window stands at the screen's
  // corner).
  bool Over(const std::string& alert, const std::string& window) const {
    static const std::regex geometry("Position: ([0-9-]+),([0-9-]+).*\\n.*Geometry: ([0-9]+)x([0-9]+)");
    auto rect = [&](const std::string& w, int r[4]) {
      std::smatch found;
      const std::string text = x_.Xdo("getwindowgeometry " + w);
      if (!std::regex_search(text, found, geometry)) return false;
      for (int i = 0; i < 4; i++) r[i] = std::stoi(found[i + 1].str());
      return true;
    };
    int a[4], w[4];
    if (!rect(alert, a) || !rect(window, w)) return false;
    const int cx = a[0] + a[2] / 2, cy = a[1] + a[3] / 2;
    return cx > w[0] && cx < w[0] + w[2] && cy > w[1] && cy < w[1] + w[3];
  }

  // The backup file read into a fresh data folder of the name: it gives
  // back the customer, both items and the invoice with its two rows.
  void ExpectRestoredWhole(const std::string& backup, const std::string& name) {
    const std::string fresh = Folder(name);
    RunResult restored = RunTarno(fresh, {"--workdir", fresh, "--exit-after-import", backup});
    ASSERT_EQ(restored.status, 0) << restored.err << Log(fresh);
    RunResult listed = RunTarno(fresh, {"--workdir", fresh, "--autoqsl", "ListShop"});
    ASSERT_EQ(listed.status, 0) << listed.err << Log(fresh);
    // Each line of the listing after its time and "SYSTEM".
    std::vector<std::string> shop;
    std::istringstream lines(ReadWholeFile(fresh + "/shop.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(" SYSTEM ");
      shop.push_back(at == std::string::npos ? line : line.substr(at + 8));
    }
    EXPECT_EQ(shop, (std::vector<std::string>{"customer C1 Acme Ltd", "item IT1 Widget 10.00", "item IT2 Gadget 2.50",
                                              "invoice 7 C1 total 40.00 IT1x3.00=30.00 IT2x4.00=10.00"}));
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};

// The backup window proposes "TB" and today's date: the panel's answer
// with that name keeps it, in the folder the panel opened in (the data
// folder), and the end names the file. A folder that cannot be written
// (a file's name taken for a folder) is named in an alert with the
// reason, and no backup is made there. Read into a fresh folder, the file gives back the customer,
// both items and the invoice with its two rows.
TEST_F(BackupWindow, TheMastersBackupIsWrittenToTheFileChosenAndReadBackWhole) {
  tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
  const std::string master = x_.Window(tarno_->Pid(), ": Tarno$", 90);
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log(work_);

  std::string panel = AskForBackup(master);
  ASSERT_FALSE(panel.empty()) << Log(work_);
  ASSERT_TRUE(AnswerPanel(panel, "")) << Log(work_);
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "The backup is written to " + work_ + "/TB", 60000))
      << Log(work_);
  // The end is said in an alert over the master window, which Return
  // answers.
  const std::string said = x_.Window(tarno_->Pid(), "^Tarno$", 60);
  ASSERT_FALSE(said.empty()) << Log(work_);
  EXPECT_TRUE(Over(said, master)) << x_.Xdo("getwindowgeometry " + said);
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), said, "^Tarno$")) << Log(work_);
  const std::string log = Log(work_);
  std::smatch named;
  ASSERT_TRUE(std::regex_search(log, named, std::regex("The backup is written to (" + work_ + "/TB[0-9]{6}\\.TXT)")))
      << log;
  const std::string backup = named[1];
  EXPECT_LT(log.find("Wait: Writing the backup into " + backup), log.find("The backup is written to")) << log;

  panel = AskForBackup(master);
  ASSERT_FALSE(panel.empty()) << Log(work_);
  const std::string unwritable = work_ + "/qslcust/datadef.qsl/backup.txt";
  ASSERT_TRUE(AnswerPanel(panel, unwritable)) << Log(work_);
  ASSERT_TRUE(
      tarno_->WaitForText(work_ + "/tarno.log", "No backup was written: " + unwritable + ": Not a directory", 60000))
      << Log(work_);
  const std::string refused = x_.Window(tarno_->Pid(), "^Tarno$", 60);
  ASSERT_FALSE(refused.empty()) << Log(work_);
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), refused, "^Tarno$")) << Log(work_);
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  // The way back: the file imported into a fresh folder at its start.
  ExpectRestoredWhole(backup, "fresh");
}

// The server's users for the client's backups: "admin" of a group with
// the right "AdminClient", "clerk" of a group that leaves exports open
// but does not list that right. The passwords are those of the file
// named.
const char kUsers[] =
    "GLOBAL UPDATING PROCEDURE StoreBackupUsers(STRING passwordfile)\nBEGIN\n"
    "  RECORD AccessVc ac;\n  ROW AccessVc ar;\n  RECORD UserVc usr;\n"
    "  RECORDNEW(ac);\n  ac.Code = \"ADMIN\";\n  ar.AccType = 9;\n  ar.AccName = \"AdminClient\";\n"
    "  ar.AccLevel = 1;\n  MATROWPUT(ac, 0, ar);\n  RECORDINSERT(ac, false);\n"
    "  RECORDNEW(ac);\n  ac.Code = \"CLERK\";\n  ar.AccType = 4;\n  ar.AccName = \"NoSuchRn\";\n"
    "  ar.AccLevel = 5;\n  MATROWPUT(ac, 0, ar);\n  RECORDINSERT(ac, false);\n"
    "  RECORDNEW(usr);\n  usr.Code = \"admin\";\n  usr.Name = \"admin\";\n  usr.AccessGroup = \"ADMIN\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"admin\", ReadFileToString(passwordfile), 0);\n  RECORDINSERT(usr, false);\n"
    "  RECORDNEW(usr);\n  usr.Code = \"clerk\";\n  usr.Name = \"clerk\";\n  usr.AccessGroup = \"CLERK\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"clerk\", ReadFileToString(passwordfile), 0);\n  RECORDINSERT(usr, false);\n"
    "END;\n";

// The hidden ".part" files of the folder: what a backup left half-written.
std::vector<std::string> HiddenFiles(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      hidden.push_back(name);
  }
  return hidden;
}

// At a desktop client of a server the database is the server's: the
// server writes the backup and its text comes back into the file the
// panel was given at the client, readable by its owner only, and the
// person is told so; the file gives back every record, the invoice with
// its rows. A folder that cannot be written is told. A user without the
// right "AdminClient" gets no backup of the whole installation: the
// server logs the refusal, the client tells that none was written, and
// the chosen name holds nothing.
TEST_F(BackupWindow, AClientsBackupOfTheServersDatabaseLandsInTheFileChosenAtTheClient) {
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string desk = Folder("desk");
  // The server's folder, holding the shop as the single-user one does.
  TempFolder server_dir;
  CopyStarterApplication(server_dir.path());
  std::filesystem::copy_file(work_ + "/qsl/zshop.qsl", server_dir.file("qsl/zshop.qsl"));
  std::ofstream(server_dir.file("qsl/zusers.qsl")) << kUsers;
  const std::string shop = server_dir.path();
  const RunResult stored = RunTarno(shop, {"--workdir", shop, "--autoqsl", "StoreShop"});
  ASSERT_EQ(stored.status, 0) << stored.err << Log(shop);
  std::ofstream(shop + "/password") << "Change-Me-1";
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  std::ofstream(dir_.file("secrets")) << "autopassword=Change-Me-1\n";
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  const RunResult made = procfix::RunRoutine(shop, "StoreBackupUsers", {"password"}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << made.out << Log(shop);
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  auto client = [&](const std::string& user) {
    tarno_ = std::make_unique<TarnoProcess>(
        desk,
        std::vector<std::string>{"--workdir", desk, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                                 "127.0.0.1", "--autoport", std::to_string(port), "--autouser", user},
        x_.Env(dir_.path()));
    return x_.Window(tarno_->Pid(), ": Tarno$", 90);
  };
  // The end is said in an alert over the master window, which Return
  // answers.
  std::string master;
  auto answerAlert = [&] {
    const std::string said = x_.Window(tarno_->Pid(), "^Tarno$", 60);
    EXPECT_TRUE(!said.empty() && Over(said, master)) << x_.Xdo("getwindowgeometry " + said);
    return !said.empty() && x_.Answer(tarno_->Pid(), said, "^Tarno$");
  };

  master = client("admin");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log(desk);
  std::string panel = AskForBackup(master);
  ASSERT_FALSE(panel.empty()) << Log(desk);
  const std::string chosen = desk + "/at client.txt";
  ASSERT_TRUE(AnswerPanel(panel, chosen)) << Log(desk);
  ASSERT_TRUE(tarno_->WaitForText(desk + "/tarno.log", "The backup is written to " + chosen, 60000))
      << tarno_->Err() << Log(desk) << Log(shop);
  ASSERT_TRUE(answerAlert()) << Log(desk);
  {
    const std::string log = Log(desk);
    EXPECT_LT(log.find("Wait: Writing the backup into " + chosen), log.find("The backup is written to")) << log;
  }
  struct stat st;
  ASSERT_EQ(stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(HiddenFiles(desk), std::vector<std::string>{});

  panel = AskForBackup(master);
  ASSERT_FALSE(panel.empty()) << Log(desk);
  const std::string unwritable = desk + "/qslcust/datadef.qsl/backup.txt";
  ASSERT_TRUE(AnswerPanel(panel, unwritable)) << Log(desk);
  ASSERT_TRUE(
      tarno_->WaitForText(desk + "/tarno.log", "No backup was written: " + unwritable + ": Not a directory", 60000))
      << Log(desk);
  ASSERT_TRUE(answerAlert()) << Log(desk);
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  // The clerk's backup is refused at the server.
  std::filesystem::remove(desk + "/tarno.log");
  master = client("clerk");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log(desk);
  panel = AskForBackup(master);
  ASSERT_FALSE(panel.empty()) << Log(desk);
  const std::string refused = desk + "/clerk.txt";
  ASSERT_TRUE(AnswerPanel(panel, refused)) << Log(desk);
  ASSERT_TRUE(tarno_->WaitForText(desk + "/tarno.log", "No backup was written: the server did not write it", 60000))
      << Log(desk) << Log(shop);
  ASSERT_TRUE(answerAlert()) << Log(desk);
  EXPECT_NE(Log(shop).find("mpDoExport (24) refused: the text backup DatabaseTBEn of the whole installation without "
                           "the right AdminClient"),
            std::string::npos)
      << Log(shop);
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(HiddenFiles(desk), std::vector<std::string>{});
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err();
  ExpectRestoredWhole(chosen, "fresh");
}

}  // namespace
