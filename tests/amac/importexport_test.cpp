// Records read from and written to text files by a person at the desktop,
// through the real binary on a private X display with the starter
// application: the master window's "Import / export" opens the imports and
// the exports lists; the exports list writes the items register into the
// file chosen in the save panel, the imports list reads the customers of a
// file chosen in the open panel into the customers register, and a line
// that cannot be stored is named in the log by its place in the file while
// the others are stored and the stored record it collides with is kept;
// each import ends with a message that tells the records read, stored and
// refused and the first refused by its line, or why the file was refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <errno.h>
#include <sys/stat.h>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"

namespace {

// Company 1, and the same with a customer and two items, stored before
// the program starts; and the listing of both registers, one line a record.
const char kShop[] =
    "GLOBAL UPDATING PROCEDURE StoreCompany()\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n"
    "  BLOCKLOAD(cb);\n"
    "  cr.CompCode = \"1\";\n  cr.CompName = \"My company\";\n  cr.ShortName = \"1\";\n"
    "  MATROWPUT(cb, 0, cr);\n  BLOCKSTORE(cb);\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE StoreShop()\nBEGIN\n"
    "  RECORD CUVc cu;\n  RECORD INVc it;\n"
    "  StoreCompany;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(cu);\n    cu.Code = \"C1\";\n    cu.Name = \"Acme Ltd\";\n    RECORDINSERT(cu, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT1\";\n    it.Name = \"Widget\";\n    it.UPrice1 = 10;\n"
    "    RECORDINSERT(it, false);\n"
    "    RECORDNEW(it);\n    it.Code = \"IT2\";\n    it.Name = \"Gadget\";\n    it.UPrice1 = 2.5;\n"
    "    RECORDINSERT(it, false);\n"
    "  END;\nEND;\n"
    "GLOBAL PROCEDURE ListShop()\nBEGIN\n"
    "  RECORD CUVc cu;\n  RECORD INVc it;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(cu, 1, true) BEGIN LogTextToFile(\"shop.log\", \"customer \" & cu.Code & \" \" & cu.Name & "
    "\" \" & cu.Phone); END;\n"
    "    WHILE LOOPMAIN(it, 1, true) BEGIN LogTextToFile(\"shop.log\", \"item \" & it.Code & \" \" & it.Name & \" \" & "
    "it.UPrice1); END;\n"
    "  END;\nEND;\n";

// The server's user "admin", of a group that may do anything; his
// password is that of the file named.
const char kAdmin[] =
    "GLOBAL UPDATING PROCEDURE StoreAdmin(STRING passwordfile)\nBEGIN\n"
    "  RECORD AccessVc ac;\n  ROW AccessVc ar;\n  RECORD UserVc usr;\n"
    "  RECORDNEW(ac);\n  ac.Code = \"ADMIN\";\n  ar.AccType = 9;\n  ar.AccName = \"AdminClient\";\n"
    "  ar.AccLevel = 1;\n  MATROWPUT(ac, 0, ar);\n  RECORDINSERT(ac, false);\n"
    "  RECORDNEW(usr);\n  usr.Code = \"admin\";\n  usr.Name = \"admin\";\n  usr.AccessGroup = \"ADMIN\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"admin\", ReadFileToString(passwordfile), 0);\n  RECORDINSERT(usr, false);\n"
    "END;\n";

class ImportExport : public StarterDesktop {
 protected:
  void SetUp() override {
    StarterDesktop::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Prepare(work_);
    RunResult stored = RunTarno(work_, {"--workdir", work_, "--autoqsl", "StoreShop"});
    ASSERT_EQ(stored.status, 0) << stored.err << Log();
  }
  static void Prepare(const std::string& folder) { std::ofstream(folder + "/qsl/zshop.qsl") << kShop; }

  // The listing of the folder's records, each line after its time and
  // "SYSTEM".
  static std::vector<std::string> Listed(const std::string& folder) {
    RunResult listed = RunTarno(folder, {"--workdir", folder, "--autoqsl", "ListShop"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> shop;
    std::istringstream lines(ReadWholeFile(folder + "/shop.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(" SYSTEM ");
      shop.push_back(at == std::string::npos ? line : line.substr(at + 8));
    }
    return shop;
  }

  // The panel answered with the path (none: the name it proposes kept):
  // typed once, then Return again while the panel stays (the first may go
  // to the name field's completion, or come before the panel takes keys).
  // True once it is gone.
  bool AnswerPanel(const std::string& title, const std::string& path) {
    const std::string panel = Window(title);
    if (panel.empty()) return false;
    if (!path.empty()) {
      x_.Xdo("windowfocus --sync " + panel + " key ctrl+a");
      x_.Xdo("type --delay 20 '" + path + "'");
    }
    for (int tries = 0; tries < 8; tries++) {
      x_.Xdo("windowfocus --sync " + panel + " key Return");
      if (x_.WaitGone(tarno_->Pid(), title, 5)) return true;
    }
    return false;
  }

  // The message that tells what the import did: its text in the log, and
  // its box answered (OK) as a person does. True once it is gone.
  bool Told(const std::string& log, const std::string& text) {
    if (!tarno_->WaitForText(log, text, 60000)) return false;
    const std::string box = Window("^Tarno$");
    if (box.empty()) return false;
    x_.Xdo("windowfocus --sync " + box + " key Return");
    return x_.WaitGone(tarno_->Pid(), "^Tarno$", 30);
  }

  // The list's OK (Return) on its first row, and the file given in the
  // panel that follows.
  bool RunFirstRow(const std::string& list, const std::string& panelTitle, const std::string& path) {
    const std::string window = Window(list);
    if (window.empty()) return false;
    Keys(window, "Return");
    return AnswerPanel(panelTitle, path);
  }
};

TEST_F(ImportExport, ItemsGoToAFileAndCustomersComeFromOne) {
  ASSERT_NE(Start(), nullptr);
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  // "Import / export": the second column's button beside the invoices
  // report's.
  Click(master, 370, 264);
  ASSERT_FALSE(Window("Imports$").empty()) << Log();

  // The panel proposes "Items.txt" in the data folder, kept as it is.
  const std::string items = work_ + "/Items.txt";
  ASSERT_TRUE(RunFirstRow("Exports$", "^Save As$", "")) << Log();
  ASSERT_TRUE(tarno_->WaitForText(items, "IT2\tGadget\t2.50", 60000)) << Log();

  const std::string customers = work_ + "/customers.txt";
  std::ofstream(customers) << "cuvc\t\rC2\tBeta Oy\tAnna\tMain St 1\t\t555 12\tanna@beta.example\t\rC3\tGamma Ltd\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", customers)) << Log();
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "imported " + customers + ": 2 records", 60000)) << Log();
  // The person is told what the import did.
  ASSERT_TRUE(Told(work_ + "/tarno.log",
                   "The import is done: customers.txt: 2 records read, 2 stored, 0 refused"))
      << Log();

  // The second line collides with the stored C1, which stays as it was;
  // the log names where the line begins in the file (byte 16), and the
  // line before it is stored.
  const std::string bad = work_ + "/bad.txt";
  std::ofstream(bad) << "cuvc\t\rC4\tDelta\t\rC1\tNot Acme\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", bad)) << Log();
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "imported " + bad + ": 1 records, 1 records not stored", 60000))
      << Log();
  EXPECT_NE(Log().find("failed to import a record of type CUVc pos 16"), std::string::npos) << Log();
  // On the screen: the counts and the first record refused, by its line.
  ASSERT_TRUE(Told(work_ + "/tarno.log",
                   "The import did not store all of the file: bad.txt: 2 records read, 1 stored, 1 refused; line 3: "
                   "a record of CUVc was not stored"))
      << Log();
  // A file that cannot be read is refused, and the screen says so.
  const std::string pipe = work_ + "/pipe.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", pipe)) << Log();
  ASSERT_TRUE(Told(work_ + "/tarno.log", "The file was not imported: pipe.txt: it cannot be read")) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  EXPECT_EQ(Listed(work_), (std::vector<std::string>{"customer C1 Acme Ltd ", "customer C2 Beta Oy 555 12",
                                                     "customer C3 Gamma Ltd ", "customer C4 Delta ",
                                                     "item IT1 Widget 10.00", "item IT2 Gadget 2.50"}));

  // The items file read into a fresh folder gives back both items.
  const std::string fresh = dir_.file("fresh");
  CopyStarterApplication(fresh);
  Prepare(fresh);
  RunResult company = RunTarno(fresh, {"--workdir", fresh, "--autoqsl", "StoreCompany"});
  ASSERT_EQ(company.status, 0) << company.err;
  RunResult read = RunTarno(fresh, {"--workdir", fresh, "--exit-after-import", items});
  ASSERT_EQ(read.status, 0) << read.err << ReadWholeFile(fresh + "/tarno.log");
  EXPECT_EQ(Listed(fresh), (std::vector<std::string>{"item IT1 Widget 10.00", "item IT2 Gadget 2.50"}))
      << ReadWholeFile(items);
}

// At a desktop client of a server the records are the server's: the
// file chosen at the client goes up to the server, which imports it into
// its customers; the exports list writes the server's items into the
// file chosen at the client.
TEST_F(ImportExport, AtAClientTheServerImportsTheFileAndItsItemsComeDown) {
  TempFolder server_dir;
  const std::string shop = server_dir.path();
  CopyStarterApplication(shop);
  Prepare(shop);
  std::ofstream(shop + "/qsl/zadmin.qsl") << kAdmin;
  ASSERT_EQ(RunTarno(shop, {"--workdir", shop, "--autoqsl", "StoreShop"}).status, 0);
  // A file of the import's name left at the server by an earlier upload
  // is neither in the way nor read.
  ASSERT_EQ(mkdir((shop + "/Attach").c_str(), 0755) == 0 || errno == EEXIST, true);
  std::ofstream(shop + "/Attach/customers.txt") << "cuvc\t\rC9\tStale\t\r\r";
  std::ofstream(shop + "/password") << "Change-Me-1";
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  std::ofstream(dir_.file("secrets")) << "autopassword=Change-Me-1\n";
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  const RunResult made = procfix::RunRoutine(shop, "StoreAdmin", {"password"}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << made.out;
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;

  // The client's own folder holds no records.
  const std::string desk = dir_.file("desk");
  CopyStarterApplication(desk);
  tarno_ = std::make_unique<TarnoProcess>(
      desk,
      std::vector<std::string>{"--workdir", desk, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                               "127.0.0.1", "--autoport", std::to_string(port), "--autouser", "admin"},
      x_.Env(dir_.path()));
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << ReadWholeFile(desk + "/tarno.log");
  Click(master, 370, 264);
  ASSERT_FALSE(Window("Imports$").empty()) << ReadWholeFile(desk + "/tarno.log");

  const std::string customers = desk + "/customers.txt";
  std::ofstream(customers) << "cuvc\t\rC2\tBeta Oy\t\rC3\tGamma Ltd\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", customers)) << ReadWholeFile(desk + "/tarno.log");
  ASSERT_TRUE(tarno_->WaitForText(shop + "/tarno.log", "-customers.txt: 2 records", 60000))
      << ReadWholeFile(desk + "/tarno.log") << ReadWholeFile(shop + "/tarno.log");
  // The server's word on the import is shown at the client.
  ASSERT_TRUE(Told(desk + "/tarno.log", "The import is done: customers.txt: 2 records read, 2 stored, 0 refused"))
      << ReadWholeFile(desk + "/tarno.log") << ReadWholeFile(shop + "/tarno.log");
  // A second file of the same name goes up and is imported in its turn:
  // its own record is stored, nothing of the first file's is read again.
  std::ofstream(customers, std::ios::trunc) << "cuvc\t\rC4\tDelta\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", customers)) << ReadWholeFile(desk + "/tarno.log");
  ASSERT_TRUE(tarno_->WaitForText(shop + "/tarno.log", ": 1 records", 60000))
      << ReadWholeFile(desk + "/tarno.log") << ReadWholeFile(shop + "/tarno.log");
  ASSERT_TRUE(Told(desk + "/tarno.log", "The import is done: customers.txt: 1 records read, 1 stored, 0 refused"))
      << ReadWholeFile(desk + "/tarno.log") << ReadWholeFile(shop + "/tarno.log");

  const std::string items = desk + "/items.txt";
  ASSERT_TRUE(RunFirstRow("Exports$", "^Save As$", items)) << ReadWholeFile(desk + "/tarno.log");
  ASSERT_TRUE(tarno_->WaitForText(items, "IT2\tGadget\t2.50", 60000)) << ReadWholeFile(desk + "/tarno.log");
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err();

  EXPECT_EQ(Listed(shop), (std::vector<std::string>{"customer C1 Acme Ltd ", "customer C2 Beta Oy ",
                                                    "customer C3 Gamma Ltd ", "customer C4 Delta ",
                                                    "item IT1 Widget 10.00",
                                                    "item IT2 Gadget 2.50"}));
}

}  // namespace
