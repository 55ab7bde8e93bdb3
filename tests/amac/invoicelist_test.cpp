// The invoices list as a bookkeeper uses it, through the real binary on a
// private X display (Xvfb) with the starter application: a click on the
// customer column's header sorts the invoices by customer (again: the
// other way), and the number column's header sorts them back by number.
// The first row is read back as Copy puts it on the clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "procfixture.h"
#include "testenv.h"

namespace invoicelist_test {

// Four invoices whose numbers run in another order than their customers:
// 1 of C3, 2 of C1, 3 of C2 and 4 of C1.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedInvoiceList()
BEGIN
  RECORD CUVc cu;
  RECORD IVVc iv;
  ROW IVVc ivr;
  INTEGER i;
  STRING 20 code;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    FOR (i = 1; i <= 3; i = i + 1) BEGIN
      RECORDNEW(cu);
      cu.Code = "C" & i;
      cu.Name = "Customer " & i;
      RECORDINSERT(cu, false);
    END;
    FOR (i = 1; i <= 4; i = i + 1) BEGIN
      code = "C1";
      IF i = 1 BEGIN code = "C3"; END;
      IF i = 3 BEGIN code = "C2"; END;
      RECORDNEW(iv);
      iv.SerNr = i;
      iv.InvDate = CURRENTDATE;
      iv.CustCode = code;
      iv.Addr0 = "Customer of " & i;
      ivr.Spec = "Work";
      ivr.Quant = 1;
      ivr.Price = 10 * i;
      MATROWPUT(iv, 0, ivr);
      RECORDINSERT(iv, false);
    END;
    LogTextToFile("seed.log", "seeded");
  END;
END;
)";

class InvoiceList : public StarterDesktop {
 protected:
  InvoiceList() : StarterDesktop("1280x900x24") {}
  // The number of the invoice the list has selected, as Copy gives its
  // row (the number first, then a tab); "" when nothing was copied.
  std::string Selected(const std::string& list) {
    x_.Xdo("windowfocus --sync " + list + " key --clearmodifiers ctrl+c");
    std::string row;
    for (int tries = 0; tries < 200 && row.find('\t') == std::string::npos; tries++) {
      row = x_.Clipboard();
      if (row.find('\t') == std::string::npos) usleep(50000);
    }
    x_.Xdo("windowfocus --sync " + list);
    return row.substr(0, row.find('\t'));
  }
  // Copies the selected row until it is the one expected, at most a
  // minute. Each step below expects another number than the step before,
  // so the clipboard left by that step never passes for it.
  std::string SelectedOnceItIs(const std::string& list, const std::string& expected) {
    std::string number;
    for (int tries = 0; tries < 300 && number != expected; tries++) number = Selected(list);
    return number;
  }
};

TEST_F(InvoiceList, TheCustomerAndNumberColumnsSortTheInvoices) {
  if (HasFatalFailure() || IsSkipped()) return;
  WriteSeed("zinvoicelist.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedInvoiceList");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices: Browse$");
  ASSERT_FALSE(list.empty()) << Log();

  // By number: the first row is invoice 1.
  Click(list, 100, 73);
  EXPECT_EQ(SelectedOnceItIs(list, "1"), "1") << Log();

  // The customer column's header: C1's invoices first, 2 before 4; once
  // more, the other way: C3's invoice 1 first.
  Click(list, 190, 57);
  Click(list, 100, 73);
  EXPECT_EQ(SelectedOnceItIs(list, "2"), "2") << Log();
  Click(list, 190, 57);
  Click(list, 100, 73);
  EXPECT_EQ(SelectedOnceItIs(list, "1"), "1") << Log();

  // The number column's header: by number again, 2 in the second row and
  // 4 in the fourth.
  Click(list, 40, 57);
  Click(list, 100, 91);
  EXPECT_EQ(SelectedOnceItIs(list, "2"), "2") << Log();
  Click(list, 100, 127);
  EXPECT_EQ(SelectedOnceItIs(list, "4"), "4") << Log();
  EXPECT_TRUE(tarno_->Running()) << tarno_->Err();
}

}  // namespace invoicelist_test
