// The starter application's bookkeeping at a real `tarno`: invoices take
// their numbers from the invoices' number series at their store, a stored,
// changed or removed invoice moves its customer's balance and turnover, a
// payment lowers the balance and what is open of its invoice; and two
// clients of one server storing invoices at once get distinct numbers and
// the balance of them all, which a client's change, removal and payment
// then move once each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace starterbooks_test {

// A date from its numbers; the invoices' number series of 2026 (100 to
// 102, then 500 to 599) and from 2027 on (1000 to 1999); an invoice of a
// customer with one row.
constexpr char kHelpers[] = R"(FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;
  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;
GLOBAL UPDATING PROCEDURE SetSeries()
BEGIN
  RECORD IVSerBlock sb;
  ROW IVSerBlock sr;
  BLOCKLOAD(sb);
  sr.TSerStart = 100; sr.TSerEnd = 102; sr.StartDate = MkDate(2026, 1, 1); sr.EndDate = MkDate(2026, 12, 31);
  sr.TSerCom = "2026"; MATROWPUT(sb, 0, sr);
  sr.TSerStart = 500; sr.TSerEnd = 599; sr.TSerCom = "2026 more"; MATROWPUT(sb, 1, sr);
  sr.TSerStart = 1000; sr.TSerEnd = 1999; sr.StartDate = MkDate(2027, 1, 1); sr.EndDate = MkDate(0, 0, 0);
  sr.TSerCom = "2027"; MATROWPUT(sb, 2, sr);
  BLOCKSTORE(sb);
END;
GLOBAL UPDATING PROCEDURE AddCustomer(STRING code)
BEGIN
  RECORD CUVc cu;
  RECORDNEW(cu);
  cu.Code = code; cu.Name = "Customer " & code;
  RECORDINSERT(cu, false);
END;
GLOBAL UPDATING FUNCTION LONGINT Invoice(STRING f, STRING cust, DATE d, VAL price)
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  RECORDNEW(iv);
  iv.CustCode = cust;
  iv.InvDate = d;
  ivr.Quant = 1; ivr.Price = price;
  MATROWPUT(iv, 0, ivr);
  Invoice = -1;
  IF RECORDINSERT(iv, false) BEGIN
    Invoice = iv.SerNr;
  END ELSE BEGIN
    LogTextToFile(f, "refused " & RECORDCHECKLASTERRORNO);
  END;
END;
)";

// The day: a series row that runs backwards refused, invoices of March
// 2026, one of 2027, one of a year without a series; the balance and March's sales of each customer after each
// change, a payment, one too large and the removal of a paid invoice.
constexpr char kDay[] = R"(GLOBAL PROCEDURE Books(STRING f, STRING what)
BEGIN
  RECORD CUVc cu;
  cu.Code = "C1";
  LogTextToFile(f, what & ": C1 " & GETBALANCE(cu, "balance", MkDate(2026, 12, 31)) & " march "
    & GETTURNOVER(cu, "salesinclvat", MkDate(2026, 3, 1), MkDate(2026, 3, 31)) & " april "
    & GETTURNOVER(cu, "salesinclvat", MkDate(2026, 4, 1), MkDate(2026, 4, 30)) & " paid "
    & GETTURNOVER(cu, "paidvalue", MkDate(2026, 1, 1), MkDate(2026, 12, 31)));
  cu.Code = "C2";
  LogTextToFile(f, what & ": C2 " & GETBALANCE(cu, "balance", MkDate(2026, 12, 31)));
END;
GLOBAL UPDATING PROCEDURE Change(STRING f, LONGINT nr, STRING cust, DATE d, VAL price)
BEGIN
  RECORD IVVc iv;
  RECORD IVVc was;
  ROW IVVc ivr;
  iv.SerNr = nr;
  IF READFIRSTMAIN(iv, 1, true) BEGIN
    RECORDCOPY(was, iv);
    iv.CustCode = cust;
    iv.InvDate = d;
    MATROWGET(iv, 0, ivr);
    ivr.Price = price;
    MATROWPUT(iv, 0, ivr);
    IF RECORDUPDATE(was, iv, true) <> 0 BEGIN LogTextToFile(f, "change refused " & RECORDCHECKLASTERRORNO); END;
  END;
END;
GLOBAL UPDATING PROCEDURE Pay(STRING f, LONGINT nr, VAL amount)
BEGIN
  RECORD IPVc ip;
  RECORDNEW(ip);
  ip.InvoiceNr = nr;
  ip.PayDate = MkDate(2026, 3, 20);
  ip.Amount = amount;
  IF RECORDINSERT(ip, false) BEGIN
    LogTextToFile(f, "payment " & ip.SerNr & " of " & ip.CustCode);
  END ELSE BEGIN
    LogTextToFile(f, "payment refused " & RECORDCHECKLASTERRORNO);
  END;
END;
GLOBAL UPDATING PROCEDURE Day(STRING f)
BEGIN
  RECORD IVVc iv;
  RECORD IVSerBlock sb;
  ROW IVSerBlock sr;
  LONGINT i;
  sr.TSerStart = 500; sr.TSerEnd = 100; MATROWPUT(sb, 0, sr);
  BLOCKSTORE(sb);
  BLOCKLOAD(sb);
  LogTextToFile(f, "backwards series rows " & MATROWCNT(sb));
  SetSeries;
  AddCustomer("C1");
  AddCustomer("C2");
  FOR (i = 1; i <= 4; i = i + 1) BEGIN
    LogTextToFile(f, "invoice " & Invoice(f, "C1", MkDate(2026, 3, 10), 10 * i));
  END;
  LogTextToFile(f, "invoice " & Invoice(f, "C2", MkDate(2027, 1, 5), 7));
  LogTextToFile(f, "invoice " & Invoice(f, "C2", MkDate(2025, 6, 1), 7));
  Books(f, "stored");
  Change(f, 101, "C1", MkDate(2026, 3, 10), 25);
  Books(f, "101 at 25");
  Change(f, 101, "C1", MkDate(2026, 4, 2), 25);
  Books(f, "101 in april");
  Change(f, 102, "C2", MkDate(2026, 3, 10), 30);
  Books(f, "102 to C2");
  Pay(f, 100, 4);
  Pay(f, 100, 7);
  Pay(f, 100, 6);
  Change(f, 100, "C2", MkDate(2026, 3, 10), 10);
  Change(f, 100, "C1", MkDate(2026, 3, 10), 9);
  Books(f, "paid");
  iv.SerNr = 100;
  IF READFIRSTMAIN(iv, 1, true) BEGIN RECORDREMOVE(iv); END;
  iv.SerNr = 500;
  IF READFIRSTMAIN(iv, 1, true) BEGIN RECORDREMOVE(iv); END;
  Books(f, "500 removed");
  iv.SerNr = 100;
  IF READFIRSTMAIN(iv, 1, true) BEGIN LogTextToFile(f, "paid 100 kept"); END;
END;
)";

TEST(StarterBooks, InvoicesAreNumberedFromTheirSeriesAndMoveTheirCustomersBalance) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/ztest.qsl"), std::string(kHelpers) + kDay);
  const RunResult r = RunRoutine(dir.path(), "Day", {"out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  // Invoice 100 (10.00) is paid with 4 and 6: the 7 between was more than
  // the 6 still open; the paid invoice keeps its customer and a total not
  // below the 10 paid, and stays.
  EXPECT_EQ(LoggedTexts(dir.file("out.log")),
            "backwards series rows 0\n"
            "invoice 100\n"
            "invoice 101\n"
            "invoice 102\n"
            "invoice 500\n"
            "invoice 1000\n"
            "refused 40279\n"
            "invoice -1\n"
            "stored: C1 100.00 march 100.00 april 0.00 paid 0.00\n"
            "stored: C2 0.00\n"
            "101 at 25: C1 105.00 march 105.00 april 0.00 paid 0.00\n"
            "101 at 25: C2 0.00\n"
            "101 in april: C1 105.00 march 80.00 april 25.00 paid 0.00\n"
            "101 in april: C2 0.00\n"
            "102 to C2: C1 75.00 march 50.00 april 25.00 paid 0.00\n"
            "102 to C2: C2 30.00\n"
            "payment 1 of C1\n"
            "payment refused 40272\n"
            "payment 2 of C1\n"
            "change refused 40281\n"
            "change refused 40282\n"
            "paid: C1 65.00 march 50.00 april 25.00 paid 10.00\n"
            "paid: C2 30.00\n"
            "500 removed: C1 25.00 march 10.00 april 25.00 paid 10.00\n"
            "500 removed: C2 30.00\n"
            "paid 100 kept\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

// Each client stores kEach invoices of 1.00 for C1 and logs how many
// were stored and the numbers of those refused.
constexpr int kEach = 40;
const std::string kClientRun =
    "GLOBAL UPDATING PROCEDURE Many(STRING f)\nBEGIN\n"
    "  LONGINT i;\n  LONGINT stored;\n  LONGINT nr;\n"
    "  stored = 0;\n"
    "  FOR (i = 1; i <= " + std::to_string(kEach) + "; i = i + 1) BEGIN\n"
    "    nr = Invoice(f, \"C1\", MkDate(2026, 3, 10), 1);\n"
    "    IF nr > 0 BEGIN stored = stored + 1; END;\n"
    "  END;\n"
    "  LogTextToFile(f, \"stored \" & stored);\n"
    "END;\n"
    // Invoice 100 removed, 101 raised from 1.00 to 5.00 and 102 paid by a
    // client.
    "GLOBAL UPDATING PROCEDURE Amend(STRING f)\nBEGIN\n"
    "  RECORD IVVc iv;\n  RECORD IVVc was;\n  ROW IVVc ivr;\n  RECORD IPVc ip;\n"
    "  iv.SerNr = 100;\n"
    "  IF READFIRSTMAIN(iv, 1, true) BEGIN RECORDREMOVE(iv); END;\n"
    "  iv.SerNr = 101;\n"
    "  IF READFIRSTMAIN(iv, 1, true) BEGIN\n"
    "    RECORDCOPY(was, iv);\n    MATROWGET(iv, 0, ivr);\n    ivr.Price = 5;\n    MATROWPUT(iv, 0, ivr);\n"
    "    LogTextToFile(f, \"amended \" & RECORDUPDATE(was, iv, true));\n"
    "  END;\n"
    "  RECORDNEW(ip);\n  ip.InvoiceNr = 102;\n  ip.PayDate = MkDate(2026, 3, 20);\n  ip.Amount = 1;\n"
    "  IF RECORDINSERT(ip, false) BEGIN LogTextToFile(f, \"paid by \" & ip.CustCode); END;\n"
    "END;\n";

// The server's company 1 with its series and C1; what the server's folder
// holds once its server stopped: the number of invoices, whether their
// numbers are 101 to 102 and 500 on (100 was removed), and C1's balance.
constexpr char kCount[] = R"(EXTERNAL UPDATING PROCEDURE VtlSetupNewDatabase();
GLOBAL PROCEDURE Count(STRING f)
BEGIN
  RECORD IVVc iv;
  RECORD CUVc cu;
  LONGINT n;
  LONGINT expected;
  BOOLEAN inOrder;
  n = 0;
  expected = 101;
  inOrder = true;
  WHILE LOOPMAIN(iv, 1, true) BEGIN
    IF iv.SerNr <> expected BEGIN inOrder = false; END;
    n = n + 1;
    expected = expected + 1;
    IF expected = 103 BEGIN expected = 500; END;
  END;
  cu.Code = "C1";
  LogTextToFile(f, "invoices " & n & " in order " & inOrder & " balance " & GETBALANCE(cu, "balance", MkDate(2026, 3, 31)));
END;
GLOBAL UPDATING PROCEDURE Seed()
BEGIN
  VtlSetupNewDatabase;
  SetSeries;
  AddCustomer("C1");
END;
)";

TEST(StarterBooks, TwoClientsStoringInvoicesAtOnceGetDistinctNumbersAndTheirWholeBalance) {
  TempFolder server;
  CopyStarterApplication(server.path());
  // A client's scripts are the server's.
  const std::string scripts = std::string(kHelpers) + kCount + kClientRun;
  WriteFile(server.file("qsl/ztest.qsl"), scripts);
  const RunResult seeded = RunRoutine(server.path(), "Seed");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  int port = nettest::free_port();
  ListeningProcess serving = StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--noemail", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(serving.listening) << serving.failures;
  TempFolder first, second;
  std::vector<std::unique_ptr<TarnoProcess>> clients;
  for (const auto& [folder, user] : {std::pair<const TempFolder*, const char*>{&first, "A"}, {&second, "B"}}) {
    CopyStarterApplication(folder->path());
    WriteFile(folder->file("qsl/ztest.qsl"), scripts);
    clients.push_back(std::make_unique<TarnoProcess>(
        folder->path(), std::vector<std::string>{"--workdir", folder->path(), "--autoserver", "127.0.0.1", "--autoport",
                                                 std::to_string(port), "--autouser", user, "--autocompany", "1",
                                                 "--autoqsl", "Many", "--qslparameters", "1", "out.log"}));
  }
  for (size_t k = 0; k < clients.size(); k++) {
    const TempFolder& folder = k == 0 ? first : second;
    ASSERT_EQ(clients[k]->Wait(180000), 0) << clients[k]->Err() << ReadWholeFile(folder.file("tarno.log"));
    EXPECT_EQ(LoggedTexts(folder.file("out.log")), "stored " + std::to_string(kEach) + "\n")
        << ReadWholeFile(folder.file("tarno.log"));
  }
  // A client's change, removal and payment move the balance at the server
  // once each: less 1, plus 4, less 1.
  const RunResult amended = RunTarno(first.path(), {"--workdir", first.path(), "--autoserver", "127.0.0.1", "--autoport",
                                                    std::to_string(port), "--autouser", "A", "--autocompany", "1",
                                                    "--autoqsl", "Amend", "--qslparameters", "1", "amend.log"});
  ASSERT_EQ(amended.status, 0) << amended.err << ReadWholeFile(first.file("tarno.log"));
  EXPECT_EQ(LoggedTexts(first.file("amend.log")), "amended 0\npaid by C1\n") << ReadWholeFile(first.file("tarno.log"));
  EXPECT_EQ(serving->Stop(SIGTERM, 10000), 0) << ReadWholeFile(server.file("tarno.log"));
  const RunResult counted = RunRoutine(server.path(), "Count", {"count.log"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(LoggedTexts(server.file("count.log")),
            "invoices " + std::to_string(2 * kEach - 1) + " in order 1 balance " + std::to_string(2 * kEach + 2) +
                ".00\n")
      << ReadWholeFile(server.file("tarno.log"));
}

}  // namespace starterbooks_test
