// The starter application's registers at a real single-user `tarno`: a
// customer and an item need a code, and an invoice is stored only when
// its customer code, where it has one, names a stored customer and each
// row's item code, where a row has one, names a stored item; a refused one
// says which field and leaves nothing stored. A customer with invoices is
// not deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kStoreInvoices[] = R"(GLOBAL UPDATING PROCEDURE TryInvoice(STRING f, STRING what, STRING cust, STRING art)
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  RECORDNEW(iv);
  iv.CustCode = cust;
  ivr.ArtCode = "";
  ivr.Spec = "Free text";
  ivr.Quant = 1;
  ivr.Price = 5;
  MATROWPUT(iv, 0, ivr);
  ivr.ArtCode = art;
  ivr.Spec = "";
  MATROWPUT(iv, 1, ivr);
  IF RECORDINSERT(iv, false) BEGIN
    LogTextToFile(f, what & " stored " & iv.SerNr);
  END ELSE BEGIN
    LogTextToFile(f, what & " refused " & RECORDCHECKLASTERRORNO);
  END;
END;
GLOBAL UPDATING PROCEDURE StoreInvoices(STRING f)
BEGIN
  RECORD CUVc cu;
  RECORD INVc it;
  RECORD IVVc iv;
  LONGINT n;
  cu.Name = "No code";
  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile(f, "customer refused " & RECORDCHECKLASTERRORNO); END;
  it.Name = "No code";
  IF RECORDINSERT(it, false) = false BEGIN LogTextToFile(f, "item refused " & RECORDCHECKLASTERRORNO); END;
  cu.Code = "C1"; cu.Name = "First customer";
  RECORDINSERT(cu, false);
  it.Code = "I1"; it.Name = "An item"; it.UPrice1 = 7;
  RECORDINSERT(it, false);
  TryInvoice(f, "no customer", "", "I1");
  TryInvoice(f, "unknown customer", "NOPE", "I1");
  TryInvoice(f, "unknown item", "C1", "ZZ");
  TryInvoice(f, "good", "C1", "I1");
  TryInvoice(f, "free rows", "C1", "");
  cu.Code = "C2"; cu.Name = "Second customer";
  RECORDINSERT(cu, false);
  cu.Code = "C1";
  IF READFIRSTMAIN(cu, 1, true) BEGIN RECORDREMOVE(cu); END;
  cu.Code = "C2";
  IF READFIRSTMAIN(cu, 1, true) BEGIN RECORDREMOVE(cu); END;
  cu.Code = "C1";
  IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(f, "C1 kept"); END;
  cu.Code = "C2";
  IF READFIRSTMAIN(cu, 1, true) = false BEGIN LogTextToFile(f, "C2 removed"); END;
  n = 0;
  WHILE LOOPMAIN(iv, 1, true) BEGIN
    n = n + 1;
  END;
  LogTextToFile(f, "invoices " & n);
END;
)";

TEST(StarterInvoices, CodesAreGivenAnInvoiceNamesAStoredCustomerAndStoredItemsAndACustomerWithInvoicesStays) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/ztest.qsl"), kStoreInvoices);
  const RunResult r = RunRoutine(dir.path(), "StoreInvoices", {"out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LoggedTexts(dir.file("out.log")),
            "customer refused 40121\n"
            "item refused 40122\n"
            "no customer stored 1\n"
            "unknown customer refused 40119\n"
            "unknown item refused 40120\n"
            "good stored 2\n"
            "free rows stored 3\n"
            "C1 kept\n"
            "C2 removed\n"
            "invoices 3\n");
}

}  // namespace

// Each row's sum is rounded to the cent (a half away from zero), so that
// the total is the sum of the row sums the invoice shows and prints: three
// rows of 1.25 at 0.99 (1.2375 each) are 1.24 each and 3.72 together, not
// 3.7125 shown as 3.71; a row of -1.25 (a credit) is -1.24.
constexpr char kRoundedRows[] = R"(GLOBAL UPDATING PROCEDURE StoreRoundedRows(STRING f)
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  INTEGER i;
  RECORDNEW(iv);
  ivr.Quant = 1.25;
  ivr.Price = 0.99;
  MATROWPUT(iv, 0, ivr);
  MATROWPUT(iv, 1, ivr);
  MATROWPUT(iv, 2, ivr);
  ivr.Quant = -1.25;
  MATROWPUT(iv, 3, ivr);
  IF RECORDINSERT(iv, false) BEGIN
    iv.SerNr = 0;
    WHILE LOOPMAIN(iv, 1, true) BEGIN
      i = 0;
      WHILE i < MATROWCNT(iv) BEGIN
        MATROWGET(iv, i, ivr);
        LogTextToFile(f, "row " & i & " " & (ivr.Sum * 10000));
        i = i + 1;
      END;
      LogTextToFile(f, "total " & (iv.Sum4 * 10000));
    END;
  END;
END;
)";

TEST(StarterInvoices, RowSumsAreRoundedToTheCentAndTheTotalIsTheirSum) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/ztest.qsl"), kRoundedRows);
  const RunResult r = RunRoutine(dir.path(), "StoreRoundedRows", {"out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LoggedTexts(dir.file("out.log")),
            "row 0 12400.00\n"
            "row 1 12400.00\n"
            "row 2 12400.00\n"
            "row 3 -12400.00\n"
            "total 24800.00\n");
}
