// Records read from and written to text files by a person at the desktop,
// through the real binary on a private X display with the starter
// application: the master window's "Import / export" opens the imports and
// the exports lists; the exports list writes the items register into the
// file chosen in the save panel, the imports list reads the customers of a
// file chosen in the open panel into the customers register, and a line
// that cannot be stored is named in the log by its place in the file while
// the others are stored and the stored record it collides with is kept.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"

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

  // The panel answered with the path: typed once, then Return again while
  // the panel stays (the first may go to the name field's completion, or
  // come before the panel takes keys). True once it is gone.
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

  const std::string items = work_ + "/items.txt";
  ASSERT_TRUE(RunFirstRow("Exports$", "^Save As$", items)) << Log();

  const std::string customers = work_ + "/customers.txt";
  std::ofstream(customers) << "cuvc\t\rC2\tBeta Oy\tAnna\tMain St 1\t\t555 12\tanna@beta.example\t\rC3\tGamma Ltd\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", customers)) << Log();
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "imported " + customers + ": 2 records", 60000)) << Log();

  // The second line collides with the stored C1, which stays as it was;
  // the log names where the line begins in the file (byte 16), and the
  // line before it is stored.
  const std::string bad = work_ + "/bad.txt";
  std::ofstream(bad) << "cuvc\t\rC4\tDelta\t\rC1\tNot Acme\t\r\r";
  ASSERT_TRUE(RunFirstRow("Imports$", "^Open$", bad)) << Log();
  ASSERT_TRUE(tarno_->WaitForText(work_ + "/tarno.log", "imported " + bad + ": 1 records, 1 records not stored", 60000))
      << Log();
  EXPECT_NE(Log().find("failed to import a record of type CUVc pos 16"), std::string::npos) << Log();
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

}  // namespace
