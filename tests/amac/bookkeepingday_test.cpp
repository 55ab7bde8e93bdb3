// A day's bookkeeping as a person does it at the desktop, through the real
// binary on a private X display (Xvfb) with the starter application: the
// invoices' number series set in its window, a customer, two invoices
// typed and stored, a payment against the first, and the customers'
// balances report printed; the invoices' numbers and the balance read back
// by a script once the program ended.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "testenv.h"

namespace {

class BookkeepingDay : public StarterDesktop {
 protected:
  BookkeepingDay() : StarterDesktop("1280x900x24") {}
  // A new invoice of C1 with one row of free text, stored with its OK;
  // false when its window did not come or did not store it.
  bool TypeInvoice(const std::string& master, const std::string& what, const std::string& quantity,
                   const std::string& price) {
    Keys(master, "shift+F3");
    const std::string invoice = Window("Invoice: New$");
    if (invoice.empty()) return false;
    // From the date: the customer, past the name into the first row's
    // item, its description, quantity and price.
    Keys(invoice, "Tab");
    Type(invoice, "C1");
    Keys(invoice, "Tab Tab Tab");
    Type(invoice, what);
    Keys(invoice, "Tab");
    Type(invoice, quantity);
    Keys(invoice, "Tab");
    Type(invoice, price);
    Keys(invoice, "Tab shift+Return");
    const bool stored = !Window("Invoice: Unchanged$").empty();
    Keys(invoice, "Escape");
    return stored && x_.WaitGone(tarno_->Pid(), "Invoice: ");
  }
};

// The invoices of the program's run and C1's balance today, as a script
// reads them once the program ended.
constexpr char kReadBack[] = R"(GLOBAL PROCEDURE ReadBooks()
BEGIN
  RECORD IVVc iv;
  RECORD CUVc cu;
  STRING 255 numbers;
  numbers = "";
  WHILE LOOPMAIN(iv, 1, true) BEGIN
    numbers = numbers & " " & iv.SerNr & "=" & iv.Sum4;
  END;
  cu.Code = "C1";
  LogTextToFile("books.log", "invoices" & numbers & " owed " & GETBALANCE(cu, "balance", CURRENTDATE)
    & " paid " & GETTURNOVER(cu, "paidvalue", CURRENTDATE, CURRENTDATE));
END;
)";

TEST_F(BookkeepingDay, InvoicesAreNumberedFromTheSeriesAndTheReportShowsWhatIsOwed) {
  StartWithoutPrinter();
  const std::string welcome = Window("^Welcome to Tarno$");
  ASSERT_FALSE(welcome.empty()) << tarno_->Err() << Log();
  Keys(welcome, "shift+Return");
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << Log();

  // The master window's "Bookkeeping...", then the number series: one row
  // from 2000 to 2999, named "Day".
  Click(master, 130, 544);
  const std::string books = Window(": Bookkeeping$");
  ASSERT_FALSE(books.empty()) << Log();
  Click(books, 130, 122);
  const std::string series = Window("Invoice number series: ");
  ASSERT_FALSE(series.empty()) << Log();
  Click(series, 76, 83);
  Type(series, "2000");
  Keys(series, "Tab");
  Type(series, "2999");
  Keys(series, "Tab Tab Tab");
  Type(series, "Day");
  Keys(series, "Tab");
  Click(series, 515, 36);
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice number series")) << Log();

  Keys(master, "shift+F1");
  const std::string customer = Window("Customer: New$");
  ASSERT_FALSE(customer.empty()) << Log();
  Type(customer, "C1");
  Keys(customer, "Tab");
  Type(customer, "Acme Ltd");
  Keys(customer, "shift+Return");
  ASSERT_FALSE(Window("Customer: Unchanged$").empty()) << Log();
  Keys(customer, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Customer: ")) << Log();

  ASSERT_TRUE(TypeInvoice(master, "Work", "2", "150")) << Log();
  ASSERT_TRUE(TypeInvoice(master, "Parts", "1", "50")) << Log();

  // A payment of 100 on invoice 2000: its number brings the customer and
  // what is open (300), typed over.
  Click(books, 130, 52);
  const std::string payments = Window("Payments received: ");
  ASSERT_FALSE(payments.empty()) << Log();
  Keys(payments, "ctrl+n");
  const std::string payment = Window("Payment: New$");
  ASSERT_FALSE(payment.empty()) << Log();
  Keys(payment, "Tab Tab");
  Type(payment, "2000");
  Keys(payment, "Tab Tab ctrl+a");
  Type(payment, "100");
  Keys(payment, "Tab shift+Return");
  ASSERT_FALSE(Window("Payment: Unchanged$").empty()) << Log();

  // The report of this month, printed from its window's print tool.
  Click(books, 130, 87);
  const std::string period = Window("Customer balances report$");
  ASSERT_FALSE(period.empty()) << Log();
  Keys(period, "shift+Return");
  const std::string report = Window(": Customer balances$");
  ASSERT_FALSE(report.empty()) << Log();
  Click(report, 17, 37);
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* line : {"C1 Acme Ltd 350.00 100.00 250.00", "Invoice 2000", "Invoice 2001", "Total 350.00 100.00 250.00"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  std::istringstream lines(text);
  std::string open;
  for (std::string l; std::getline(lines, l);)
    if (l.find("Invoice 200") != std::string::npos) open += l.substr(l.rfind(' ') + 1) + ";";
  EXPECT_EQ(open, "200.00;50.00;") << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  WriteFile(work_ + "/qsl/zbooks.qsl", kReadBack);
  const RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadBooks"});
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/books.log").find("invoices 2000=300.00 2001=50.00 owed 250.00 paid 100.00"),
            std::string::npos)
      << ReadWholeFile(work_ + "/books.log");
}

}  // namespace
