// The bookkeeper's year end at the desktop, through the real binary on a
// private X display (Xvfb) with the starter application: the next fiscal
// year opened from the Bookkeeping window (once more while the fiscal
// years' window is open: the year lands in its rows, stored by its OK), an
// invoice typed, the period window's "Last month" filling its dates, the
// customers' balances report of "This year" printed with the fiscal
// year's code, the balances rebuilt, the invoice's history and the balance
// chart opened; the fiscal years and the invoice's history read back by a
// script once the program ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "testenv.h"

namespace {

class MonthEndDesktop : public StarterDesktop {
 protected:
  MonthEndDesktop() : StarterDesktop("1280x900x24") {}
  // The whole text of the field at x, y, clicked, chosen and copied, as
  // another program pastes it once it is what is wanted (or what it was
  // last when a minute went by first).
  std::string FieldText(const std::string& window, int x, int y, const std::string& want) {
    Click(window, x, y);
    std::string text;
    for (int tries = 0; tries < 600 && text != want; tries++) {
      Keys(window, "ctrl+a ctrl+c");
      text = x_.Clipboard();
      if (text != want) usleep(100000);
    }
    return text;
  }
  // The window a click of the button at x, y opens, clicked again while it
  // has not come: a window opened just before (the balance chart, whose
  // web page loads in the engine's own time) may still come up over the
  // one clicked and take the click.
  std::string ClickOpens(const std::string& window, int x, int y, const std::string& pattern) {
    std::string opened;
    for (int tries = 0; tries < 4 && opened.empty(); tries++) {
      Click(window, x, y);
      opened = x_.Window(tarno_->Pid(), pattern, tries < 3 ? 20 : 60);
    }
    return opened;
  }
};

// A date as the period window shows it: month-day-year of two digits.
std::string ShownDate(const std::tm& d) {
  return std::to_string(d.tm_mon + 1) + "-" + std::to_string(d.tm_mday) + "-" +
         std::to_string(1900 + d.tm_year).substr(2);
}

// The fiscal years (each code and first day's year as years after this
// one) and the actions of invoice 1's history, as a script reads them
// once the program ended.
constexpr char kReadBack[] = R"(GLOBAL PROCEDURE ReadYears()
BEGIN
  RECORD YearBlock yb;
  ROW YearBlock yr;
  RECORD IVVc iv;
  RECORD RHistVc h;
  STRING 255 t;
  STRING 255 id;
  INTEGER i;
  BOOLEAN more;
  BLOCKLOAD(yb);
  t = "years";
  FOR (i = 0; i < MATROWCNT(yb); i = i + 1) BEGIN
    MATROWGET(yb, i, yr);
    t = t & " " & (STRINGTOINT(yr.YearCode) - GETYEAR(CURRENTDATE)) & "/" & (GETYEAR(yr.StartDate) - GETYEAR(CURRENTDATE));
  END;
  iv.SerNr = 1;
  id = BUILDRECORDIDSTR(iv, CURRENTCOMPANY);
  h.RecidStr = id;
  t = t & " history";
  more = true;
  WHILE more BEGIN
    more = LOOPKEY("RecidStr", h, 1, true);
    IF more BEGIN
      IF h.RecidStr <> id BEGIN more = false; END ELSE BEGIN t = t & " " & h.accode; END;
    END;
  END;
  LogTextToFile("years.log", t);
END;
)";

TEST_F(MonthEndDesktop, TheYearEndFromTheBookkeepingWindow) {
  StartWithoutPrinter();
  const std::string welcome = Window("^Welcome to Tarno$");
  ASSERT_FALSE(welcome.empty()) << tarno_->Err() << Log();
  Keys(welcome, "shift+Return");
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << Log();
  Click(master, 130, 544);
  const std::string books = Window(": Bookkeeping$");
  ASSERT_FALSE(books.empty()) << Log();

  // The first fiscal year (this calendar year) and the next, each with
  // its notice; the fiscal years' window shows them.
  for (int year = 0; year < 2; year++) {
    Click(books, 130, 297);
    const std::string notice = Window("^Tarno$");
    ASSERT_FALSE(notice.empty()) << Log();
    Keys(notice, "Return");
    ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();
    const std::string years = Window("Fiscal years: ");
    ASSERT_FALSE(years.empty()) << Log();
    Keys(years, "Escape");
    ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Fiscal years")) << Log();
  }
  // With the fiscal years' window open, the third year goes into its rows
  // (the window shows itself changed) and is stored by its OK.
  Click(books, 130, 157);
  const std::string years = Window("Fiscal years: Unchanged$");
  ASSERT_FALSE(years.empty()) << Log();
  Click(books, 130, 297);
  ASSERT_FALSE(Window("Fiscal years: Changed$").empty()) << Log();
  Keys(years, "shift+Return");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Fiscal years")) << Log();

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
  Keys(master, "shift+F3");
  const std::string invoice = Window("Invoice: New$");
  ASSERT_FALSE(invoice.empty()) << Log();
  Keys(invoice, "Tab");
  Type(invoice, "C1");
  Keys(invoice, "Tab Tab Tab");
  Type(invoice, "Work");
  Keys(invoice, "Tab");
  Type(invoice, "2");
  Keys(invoice, "Tab");
  Type(invoice, "150");
  Keys(invoice, "Tab shift+Return");
  ASSERT_FALSE(Window("Invoice: Unchanged$").empty()) << Log();
  Keys(invoice, "Escape");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Invoice: ")) << Log();

  // The balances rebuilt: a notice says so.
  Click(books, 130, 192);
  const std::string rebuilt = Window("^Tarno$");
  ASSERT_FALSE(rebuilt.empty()) << Log();
  Keys(rebuilt, "Return");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^Tarno$")) << Log();

  // The invoice's history on the screen.
  Click(books, 130, 227);
  const std::string history = Window("Invoice history");
  ASSERT_FALSE(history.empty()) << Log();
  Type(history, "1");
  Keys(history, "Tab");
  Click(history, 185, 98);
  ASSERT_FALSE(Window(": Record history$").empty()) << Log();

  // The balance chart opens on this fiscal year.
  Click(books, 130, 262);
  ASSERT_FALSE(Window("Balance chart").empty()) << Log();

  // "Last month" fills the period window's dates with last month's first
  // and last day.
  const std::string period = ClickOpens(books, 130, 87, "Customer balances report$");
  ASSERT_FALSE(period.empty()) << Log();
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  std::tm first = today, last = today;
  first.tm_mday = 1;
  first.tm_mon -= 1;
  last.tm_mday = 0;  // the day before this month's first
  std::mktime(&first);
  std::mktime(&last);
  Click(period, 350, 105);
  EXPECT_EQ(FieldText(period, 180, 80, ShownDate(first)), ShownDate(first)) << Log();
  EXPECT_EQ(FieldText(period, 180, 105, ShownDate(last)), ShownDate(last)) << Log();

  // The report of this fiscal year from the period window's "This year"
  // and its Run, printed: its header gives the year's days and names it.
  Click(period, 350, 130);
  const std::string year = std::to_string(1900 + today.tm_year), yy = year.substr(2);
  EXPECT_EQ(FieldText(period, 180, 105, "12-31-" + yy), "12-31-" + yy) << Log();
  Keys(period, "shift+Return");
  const std::string report = Window(": Customer balances$");
  ASSERT_FALSE(report.empty()) << Log();
  Click(report, 17, 37);
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* line : {"C1 Acme Ltd 300.00 0.00 300.00", "Invoice 1", "Total 300.00 0.00 300.00"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("Period 1-1-" + yy + " : 12-31-" + yy + " Fiscal year " + year), std::string::npos) << text;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  WriteFile(work_ + "/qsl/zyears.qsl", kReadBack);
  const RunResult read = RunTarno(work_, {"--workdir", work_, "--autoqsl", "ReadYears"});
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/years.log").find("years 0/0 1/1 2/2 history 0"), std::string::npos)
      << ReadWholeFile(work_ + "/years.log");
}

}  // namespace
