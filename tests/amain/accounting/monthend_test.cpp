// The starter application's month and year end at a real `tarno`: a
// customer's figures as of a day and for a period inside a month, across
// the year end and for a fiscal year by its code; the fiscal years' rows
// with their year code numbers; the balances made again by the maintenance
// run after a wrong posting, the same when run twice; the balances report
// of a period; the history of the invoices changed and deleted, as a
// report and as an export; and at two clients of one server
// storing invoices at once, the balance and each invoice's history whole,
// and a client's rebuild run at the server giving the same balance.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace monthend_test {

constexpr char kBooks[] = R"(FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;
  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;
EXTERNAL UPDATING PROCEDURE KeepBookkeepingHistory();
EXTERNAL PROCEDURE NextFiscalYear(RECORD YearBlock);
EXTERNAL PROCEDURE ReadPeriodText(STRING, RECORD RcVc);
EXTERNAL FUNCTION STRING 20 FiscalYearOf(DATE);
EXTERNAL FUNCTION VAL CustomerFigureAt(STRING, STRING, DATE);
EXTERNAL FUNCTION VAL CustomerTurnover(STRING, STRING, DATE, DATE);
GLOBAL UPDATING FUNCTION LONGINT Invoice(STRING cust, DATE d, VAL price)
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  RECORDNEW(iv);
  iv.CustCode = cust; iv.InvDate = d;
  ivr.Quant = 1; ivr.Price = price;
  MATROWPUT(iv, 0, ivr);
  Invoice = -1;
  IF RECORDINSERT(iv, false) BEGIN Invoice = iv.SerNr; END;
END;
GLOBAL UPDATING PROCEDURE Pay(LONGINT nr, DATE d, VAL amount)
BEGIN
  RECORD IPVc ip;
  RECORDNEW(ip);
  ip.InvoiceNr = nr; ip.PayDate = d; ip.Amount = amount;
  RECORDINSERT(ip, false);
END;
// C1's figures: owed at days around the year end, the year's and a named
// period's sales and payments.
GLOBAL PROCEDURE Figures(STRING f, STRING what)
BEGIN
  RECORD RcVc rc;
  STRING 255 t;
  t = what & ": owed";
  t = t & " " & CustomerFigureAt("C1", "balance", MkDate(2026, 12, 20));
  t = t & " " & CustomerFigureAt("C1", "balance", MkDate(2026, 12, 31));
  t = t & " " & CustomerFigureAt("C1", "balance", MkDate(2027, 1, 15));
  t = t & " " & CustomerFigureAt("C1", "balance", MkDate(2027, 1, 31));
  ReadPeriodText("2026", rc);
  t = t & "; 2026 sales " & CustomerTurnover("C1", "salesinclvat", rc.FromDate, rc.ToDate);
  ReadPeriodText("2027", rc);
  t = t & "; 2027 sales " & CustomerTurnover("C1", "salesinclvat", rc.FromDate, rc.ToDate)
    & " paid " & CustomerTurnover("C1", "paidvalue", rc.FromDate, rc.ToDate);
  ReadPeriodText("jan-first-half", rc);
  t = t & "; half " & CustomerTurnover("C1", "salesinclvat", rc.FromDate, rc.ToDate)
    & " paid " & CustomerTurnover("C1", "paidvalue", rc.FromDate, rc.ToDate);
  LogTextToFile(f, t);
END;
// The entries of the history of invoice nr: their actions in order and
// whether their serial numbers rise.
GLOBAL PROCEDURE History(STRING f, LONGINT nr)
BEGIN
  RECORD IVVc iv;
  RECORD RHistVc h;
  STRING 255 id;
  STRING 255 t;
  LONGINT last;
  BOOLEAN more;
  BOOLEAN rising;
  iv.SerNr = nr;
  id = BUILDRECORDIDSTR(iv, CURRENTCOMPANY);
  h.RecidStr = id;
  t = "";
  last = 0;
  rising = true;
  more = true;
  WHILE more BEGIN
    more = LOOPKEY("RecidStr", h, 1, true);
    IF more BEGIN
      IF h.RecidStr <> id BEGIN more = false; END ELSE BEGIN
        t = t & " " & h.accode;
        IF h.SerNr <= last BEGIN rising = false; END;
        last = h.SerNr;
      END;
    END;
  END;
  LogTextToFile(f, "history of " & nr & ":" & t & " rising " & rising);
END;
GLOBAL UPDATING PROCEDURE MonthEnd(STRING f)
BEGIN
  RECORD YearBlock yb;
  ROW YearBlock yr;
  RECORD PeriodBlock pb;
  ROW PeriodBlock pr;
  RECORD CUVc cu;
  RECORD IVVc iv;
  RECORD IVVc was;
  RECORD RcVc rc;
  ROW IVVc ivr;
  LONGINT first;
  LONGINT second;
  INTEGER i;
  KeepBookkeepingHistory;
  // The year 2026 typed, 2027 added as the next year; a year that
  // overlaps 2027 is refused.
  yr.YearCode = "2026"; yr.StartDate = MkDate(2026, 1, 1); yr.EndDate = MkDate(2026, 12, 31);
  MATROWPUT(yb, 0, yr);
  NextFiscalYear(yb);
  BLOCKSTORE(yb);
  BLOCKLOAD(yb);
  FOR (i = 0; i < MATROWCNT(yb); i = i + 1) BEGIN
    MATROWGET(yb, i, yr);
    LogTextToFile(f, "year " & yr.YearCode & " " & yr.IntYc & " " & STRTRCODE(yr.IntYc) & " "
      & GETYEAR(yr.StartDate) & "-" & GETMONTH(yr.EndDate) & "-" & GETDAY(yr.EndDate) & "-" & GETYEAR(yr.EndDate));
  END;
  yr.YearCode = "2027b"; yr.StartDate = MkDate(2027, 6, 1); yr.EndDate = MkDate(2028, 5, 31);
  MATROWPUT(yb, 2, yr);
  BLOCKSTORE(yb);
  BLOCKLOAD(yb);
  LogTextToFile(f, "years after an overlapping one " & MATROWCNT(yb));
  LogTextToFile(f, "fiscal years " & FiscalYearOf(MkDate(2026, 12, 31)) & " " & FiscalYearOf(MkDate(2027, 1, 1))
    & " [" & FiscalYearOf(MkDate(2028, 1, 1)) & "]");
  pr.StartDate = MkDate(2027, 1, 1); pr.EndDate = MkDate(2027, 1, 15); pr.CodeStr = "JAN-FIRST-HALF";
  MATROWPUT(pb, 0, pr);
  pr.StartDate = MkDate(2026, 12, 1); pr.EndDate = MkDate(2026, 12, 20); pr.CodeStr = "DEC-20";
  MATROWPUT(pb, 1, pr);
  BLOCKSTORE(pb);
  RECORDNEW(cu); cu.Code = "C1"; RECORDINSERT(cu, false);
  first = Invoice("C1", MkDate(2026, 12, 15), 10);
  Invoice("C1", MkDate(2026, 12, 31), 20);
  Invoice("C1", MkDate(2027, 1, 1), 40);
  second = Invoice("C1", MkDate(2027, 1, 20), 80);
  Pay(first, MkDate(2027, 1, 10), 5);
  Figures(f, "posted");
  // A wrong sum: 999 more owed than the invoices give, and a balance of a
  // customer with none; the rebuild gives what the postings gave, twice.
  cu.Code = "C1";
  ADDBALANCE(cu, MkDate(2026, 12, 5), "balance", 999, "salesinclvat", 999, "", 0, "", 0, "", 0, "", 0);
  cu.Code = "C9";
  ADDBALANCE(cu, MkDate(2026, 12, 5), "balance", 7, "", 0, "", 0, "", 0, "", 0, "", 0);
  Figures(f, "wrong");
  rc.repname = "RebuildBalancesMn";
  RUNMAINTENANCE(rc);
  Figures(f, "rebuilt");
  RUNMAINTENANCE(rc);
  Figures(f, "rebuilt again");
  LogTextToFile(f, "C9 owed " & CustomerFigureAt("C9", "balance", MkDate(2027, 1, 31)));
  // The first invoice changed, the last deleted.
  iv.SerNr = first;
  IF READFIRSTMAIN(iv, 1, true) BEGIN
    RECORDCOPY(was, iv);
    MATROWGET(iv, 0, ivr); ivr.Price = 12; MATROWPUT(iv, 0, ivr);
    RECORDUPDATE(was, iv, true);
  END;
  iv.SerNr = second;
  IF READFIRSTMAIN(iv, 1, true) BEGIN RECORDREMOVE(iv); END;
  Figures(f, "changed");
  History(f, first);
  History(f, second);
  // The record history report of each invoice, and of the customer,
  // whose register keeps no history, into text files.
  rc.repname = "RHistRn";
  rc.Media = 2;
  CREATEFILE("hist1.txt");
  iv.SerNr = first;
  rc.f1 = BUILDRECORDIDSTR(iv, CURRENTCOMPANY);
  RUNREPORT(rc, 0);
  CREATEFILE("hist4.txt");
  iv.SerNr = second;
  rc.f1 = BUILDRECORDIDSTR(iv, CURRENTCOMPANY);
  RUNREPORT(rc, 0);
  CREATEFILE("histc.txt");
  cu.Code = "C1";
  rc.f1 = BUILDRECORDIDSTR(cu, CURRENTCOMPANY);
  RUNREPORT(rc, 0);
  // The balances report of the year 2027 by its code, for C1 alone and
  // for every customer, and of a named period inside December, into text
  // files.
  RECORDNEW(cu); cu.Code = "C2"; RECORDINSERT(cu, false);
  Invoice("C2", MkDate(2027, 2, 1), 9);
  rc.repname = "CUBalRn";
  rc.Period2Str = "2027";
  rc.f1 = "C1";
  CREATEFILE("balc1.txt");
  RUNREPORT(rc, 0);
  rc.f1 = "";
  CREATEFILE("balall.txt");
  RUNREPORT(rc, 0);
  rc.Period2Str = "dec-20";
  rc.f1 = "C1";
  CREATEFILE("baldec.txt");
  RUNREPORT(rc, 0);
  rc.repname = "RHistRn";
  rc.Period2Str = "";
  // The whole history as a list, by the export.
  CREATEFILE("history.txt");
  rc.repname = "RHistEn";
  RUNEXPORT(rc, false);
  CLOSEFILE;
  rc.repname = "RHistRn";
  // As report objects, which keep the rows' links.
  rc.Media = 23;
  iv.SerNr = first;
  rc.f1 = BUILDRECORDIDSTR(iv, CURRENTCOMPANY);
  RUNREPORT(rc, 0);
END;
)";

TEST(MonthEnd, FiguresByTheDayAcrossTheYearEndTheRebuildAndTheHistory) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/ztest.qsl"), kBooks);
  const RunResult r = RunRoutine(dir.path(), "MonthEnd", {"out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  // Owed on 20 December is the invoice of the 15th alone, on 15 January
  // without the invoice of the 20th; the year 2027 and its first half
  // month count from 1 January.
  EXPECT_EQ(LoggedTexts(dir.file("out.log")),
            "year 2026 2 2026 2026-12-31-2026\n"
            "year 2027 3 2027 2027-12-31-2027\n"
            "years after an overlapping one 2\n"
            "fiscal years 2026 2027 []\n"
            "posted: owed 10.00 30.00 65.00 145.00; 2026 sales 30.00; 2027 sales 120.00 paid 5.00; half 40.00 paid 5.00\n"
            "wrong: owed 1009.00 1029.00 1064.00 1144.00; 2026 sales 1029.00; 2027 sales 120.00 paid 5.00; half 40.00 paid 5.00\n"
            "rebuilt: owed 10.00 30.00 65.00 145.00; 2026 sales 30.00; 2027 sales 120.00 paid 5.00; half 40.00 paid 5.00\n"
            "rebuilt again: owed 10.00 30.00 65.00 145.00; 2026 sales 30.00; 2027 sales 120.00 paid 5.00; half 40.00 paid 5.00\n"
            "C9 owed 0.00\n"
            "changed: owed 12.00 32.00 67.00 67.00; 2026 sales 32.00; 2027 sales 40.00 paid 5.00; half 40.00 paid 5.00\n"
            "history of 1: 0 1 rising 1\n"
            "history of 4: 0 2 rising 1\n")
      << ReadWholeFile(dir.file("tarno.log"));
  // Each line of a history report after its date and time: the user (none
  // here), the change and the compare link.
  auto changes = [&](const char* file) {
    std::string out;
    std::istringstream lines(ReadWholeFile(dir.file(file)));
    for (std::string line; std::getline(lines, line, '\r');) {
      std::vector<std::string> cells;
      std::istringstream split(line);
      for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
      for (size_t k = cells.size() > 2 ? 2 : 0; k < cells.size(); k++) out += cells[k] + "|";
      out += ";";
    }
    return out;
  };
  EXPECT_EQ(changes("hist1.txt"), "|Stored|Compare|;|Changed|Compare|;");
  EXPECT_EQ(changes("hist4.txt"), "|Stored|Compare|;|Deleted|Compare|;");
  // The first invoice's entries are the history's first (stored) and
  // sixth (changed, after three invoices and a payment): each compare link
  // names its entry and the one before, the first none (-1).
  const std::string objects = ReadWholeFile(dir.file("tmp/RHistRn.obj"));
  for (const char* link : {"DblRHistCompare", "1,-1", "6,1"})
    EXPECT_NE(objects.find(link), std::string::npos) << link;
  // The balances report's customer lines (code, name, invoiced, paid,
  // owed) and its total.
  auto customers = [&](const char* file) {
    std::string out;
    std::istringstream lines(ReadWholeFile(dir.file(file)));
    for (std::string line; std::getline(lines, line, '\r');)
      for (const char* start : {"C1\t", "C2\t", "Total\t"})
        if (line.rfind(start, 0) == 0) out += line + ";";
    return out;
  };
  EXPECT_EQ(customers("balc1.txt"), "C1\t\t40.00\t5.00\t67.00\t;Total\t40.00\t5.00\t67.00\t;");
  EXPECT_EQ(customers("balall.txt"),
            "C1\t\t40.00\t5.00\t67.00\t;C2\t\t9.00\t0.00\t9.00\t;Total\t49.00\t5.00\t76.00\t;");
  // 1 to 20 December holds the invoice of the 15th, not the one of the
  // 31st of the same month.
  EXPECT_EQ(customers("baldec.txt"), "C1\t\t12.00\t0.00\t12.00\t;Total\t12.00\t0.00\t12.00\t;");
  // The history's list: each entry's serial number, user (none), change
  // and what record it was, in the order of the changes; the deleted
  // invoice's number was given again to C2's.
  std::string exported;
  {
    std::istringstream lines(ReadWholeFile(dir.file("history.txt")));
    for (std::string line; std::getline(lines, line, '\r');) {
      std::vector<std::string> cells;
      std::istringstream split(line);
      for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
      if (cells.size() >= 6) exported += cells[0] + "|" + cells[3] + "|" + cells[4] + "|" + cells[5] + ";";
    }
  }
  EXPECT_EQ(exported,
            "1||0|Invoices: 1;2||0|Invoices: 2;3||0|Invoices: 3;4||0|Invoices: 4;5||0|IPVc: 1;"
            "6||1|Invoices: 1;7||2|Invoices: 4;8||0|Invoices: 4;");
  EXPECT_EQ(changes("histc.txt"),
            "This register keeps no history of its changes:|;a row for it in the change-log settings starts one.|;");
}

// Each client stores kEach invoices of 1.00 dated across the year end,
// half in December and half in January; then the server's figures and
// the users of the first invoices' histories.
constexpr int kEach = 30;
const std::string kClient = std::string(kBooks) +
    "GLOBAL UPDATING PROCEDURE Many(STRING f)\nBEGIN\n"
    "  LONGINT i;\n  LONGINT stored;\n"
    "  stored = 0;\n"
    "  FOR (i = 1; i <= " + std::to_string(kEach) + "; i = i + 1) BEGIN\n"
    "    IF Invoice(\"C1\", MkDate(2026 + MOD(i, 2), 12 - 11 * MOD(i, 2), 28 - 27 * MOD(i, 2)), 1) > 0 BEGIN\n"
    "      stored = stored + 1;\n    END;\n"
    "  END;\n"
    "  LogTextToFile(f, \"stored \" & stored);\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE Rebuild(STRING f)\nBEGIN\n"
    "  RECORD RcVc rc;\n  RECORD CUVc cu;\n"
    "  cu.Code = \"C1\";\n"
    "  ADDBALANCE(cu, MkDate(2026, 12, 5), \"balance\", 999, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
    "  rc.repname = \"RebuildBalancesMn\";\n  RUNMAINTENANCE(rc);\n"
    "  LogTextToFile(f, \"owed \" & CustomerFigureAt(\"C1\", \"balance\", MkDate(2026, 12, 31)) & \" \"\n"
    "    & CustomerFigureAt(\"C1\", \"balance\", MkDate(2027, 1, 31)));\n"
    "END;\n"
    "EXTERNAL UPDATING PROCEDURE VtlSetupNewDatabase();\n"
    "GLOBAL UPDATING PROCEDURE Seed()\nBEGIN\n  RECORD CUVc cu;\n"
    "  VtlSetupNewDatabase;\n"
    "  RECORDNEW(cu); cu.Code = \"C1\"; RECORDINSERT(cu, false);\nEND;\n"
    "GLOBAL PROCEDURE Users(STRING f)\nBEGIN\n  RECORD RHistVc h;\n  STRING 255 t;\n  LONGINT n;\n"
    "  n = 0;\n  t = \"\";\n"
    "  WHILE LOOPMAIN(h, 1, true) BEGIN\n    n = n + 1;\n"
    "    IF h.User <> \"A\" AND h.User <> \"B\" BEGIN t = t & \" \" & h.User; END;\n  END;\n"
    "  LogTextToFile(f, \"history entries \" & n & \" of others:\" & t);\n"
    "  Figures(f, \"server\");\n"
    "  LogTextToFile(f, \"owed \" & CustomerFigureAt(\"C1\", \"balance\", MkDate(2026, 12, 31)) & \" \"\n"
    "    & CustomerFigureAt(\"C1\", \"balance\", MkDate(2027, 1, 31)));\n"
    "END;\n";

TEST(MonthEnd, TwoClientsPostingAcrossTheYearEndAndARebuildAtTheServer) {
  TempFolder server;
  CopyStarterApplication(server.path());
  WriteFile(server.file("qsl/ztest.qsl"), kClient);
  const RunResult seeded = RunRoutine(server.path(), "Seed");
  ASSERT_EQ(seeded.status, 0) << seeded.err << ReadWholeFile(server.file("tarno.log"));
  int port = nettest::free_port();
  ListeningProcess serving = StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--noemail", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(serving.listening) << serving.failures;
  TempFolder first, second;
  auto clientArgs = [&](const TempFolder& folder, const char* user, const char* routine, const char* out) {
    return std::vector<std::string>{"--workdir", folder.path(), "--autoserver", "127.0.0.1", "--autoport",
                                    std::to_string(port), "--autouser", user, "--autocompany", "1",
                                    "--autoqsl", routine, "--qslparameters", "1", out};
  };
  std::vector<std::unique_ptr<TarnoProcess>> clients;
  for (const auto& [folder, user] : {std::pair<const TempFolder*, const char*>{&first, "A"}, {&second, "B"}}) {
    CopyStarterApplication(folder->path());
    WriteFile(folder->file("qsl/ztest.qsl"), kClient);
    clients.push_back(std::make_unique<TarnoProcess>(folder->path(), clientArgs(*folder, user, "Many", "out.log")));
  }
  for (size_t k = 0; k < clients.size(); k++) {
    const TempFolder& folder = k == 0 ? first : second;
    ASSERT_EQ(clients[k]->Wait(180000), 0) << clients[k]->Err() << ReadWholeFile(folder.file("tarno.log"));
    EXPECT_EQ(LoggedTexts(folder.file("out.log")), "stored " + std::to_string(kEach) + "\n")
        << ReadWholeFile(folder.file("tarno.log"));
  }
  // A wrong posting, then the rebuild asked by a client: it runs at the
  // server, and the client reads the balance it made.
  const RunResult rebuilt = RunTarno(first.path(), clientArgs(first, "A", "Rebuild", "rebuild.log"));
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err << ReadWholeFile(first.file("tarno.log"));
  const std::string half = std::to_string(kEach) + ".00";
  const std::string all = std::to_string(2 * kEach) + ".00";
  EXPECT_EQ(LoggedTexts(first.file("rebuild.log")), "owed " + half + " " + all + "\n")
      << ReadWholeFile(first.file("tarno.log")) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(serving->Stop(SIGTERM, 10000), 0) << ReadWholeFile(server.file("tarno.log"));
  const RunResult counted = RunRoutine(server.path(), "Users", {"users.log"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  const std::string users = LoggedTexts(server.file("users.log"));
  EXPECT_NE(users.find("history entries " + std::to_string(2 * kEach) + " of others:\n"), std::string::npos) << users;
  EXPECT_NE(users.find("owed " + half + " " + all + "\n"), std::string::npos) << users;
}

}  // namespace monthend_test
