// A person's own report made in the report generator at the desktop,
// through the real binary on a private X display (Xvfb) with the starter
// application: the master window's "Report generator" lists the
// definitions; the one stored loops over the invoices and has its
// sections but no fields yet. In its designer the invoices' record section
// is marked with a click and gets the invoice's number and total, each
// typed into the field's own window; OK stores the definition, Run asks for
// the report and shows it on the screen, and the report window's print
// tool prints the rows it shows.
#include <gtest/gtest.h>

#include <string>

#include "amac/starterdesktop.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// Company 1, the customers and the item of the invoices, invoices 7 and 8
// with one row each, and the definition "INV"
// ("Invoices by number"): a set over the invoices and its four sections.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedInvoiceReport()
BEGIN
  RECORD CUVc cu;
  RECORD INVc it;
  RECORD IVVc iv;
  ROW IVVc ivr;
  RECORD RepGenVc rg;
  ROW RepGenVc rr;
  INTEGER k;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu); cu.Code = "C1"; cu.Name = "Acme Ltd"; RECORDINSERT(cu, false);
    RECORDNEW(cu); cu.Code = "C2"; cu.Name = "Bolt Inc"; RECORDINSERT(cu, false);
    RECORDNEW(it);
    it.Code = "W"; it.Name = "Widget"; it.UPrice1 = 10;
    RECORDINSERT(it, false);
    RECORDNEW(iv);
    iv.SerNr = 7; iv.CustCode = "C1"; iv.Addr0 = "Acme Ltd";
    ivr.ArtCode = "W"; ivr.Quant = 4; ivr.Price = 10; ivr.Sum = 40;
    MATROWPUT(iv, 0, ivr);
    IF RECORDINSERT(iv, false) BEGIN
      LogTextToFile("seed.log", "invoice 7");
    END;
    RECORDNEW(iv);
    iv.SerNr = 8; iv.CustCode = "C2"; iv.Addr0 = "Bolt Inc";
    ivr.ArtCode = "W"; ivr.Quant = 5; ivr.Price = 25.1; ivr.Sum = 125.5;
    MATROWPUT(iv, 0, ivr);
    IF RECORDINSERT(iv, false) BEGIN
      LogTextToFile("seed.log", "invoice 8");
    END;
    RECORDNEW(rg);
    rg.Code = "INV";
    rg.Comment = "Invoices by number";
    rr.Type = 2; rr.Left = 0; rr.Right = 1; rr.Cond2 = "IVVc"; rr.Cond1 = "iv";
    MATROWPUT(rg, 0, rr);
    k = 0;
    WHILE k < 4 BEGIN
      CLEARROW(rg, rr, 1);
      rr.Type = 13; rr.SetNo = 0; rr.Kind = k; rr.SectRowType = -1;
      MATROWPUT(rg, k + 1, rr);
      k = k + 1;
    END;
    IF RECORDINSERT(rg, false) BEGIN
      LogTextToFile("seed.log", "seeded");
    END;
  END;
END;
)";

// The same definition asking for the least invoice number it prints
// (an input of a long integer into "least" and a print condition on the
// set), and a routine that logs the sort key the set was given and the
// names of three value types.
std::string SeedWithInput() {
  std::string seed = kSeed;
  const std::string at = "    IF RECORDINSERT(rg, false) BEGIN";
  seed.replace(seed.find(at), 0,
               "    CLEARROW(rg, rr, 1);\n"
               "    rr.Type = 4; rr.Cond1 = \"From number\"; rr.Cond2 = \"least\"; rr.Kind = 12;\n"
               "    rr.PosH = 150; rr.PosV = 10; rr.Width = 80;\n"
               "    MATROWPUT(rg, 5, rr);\n"
               "    CLEARROW(rg, rr, 1);\n"
               "    rr.Type = 10; rr.SetNo = 0; rr.Cond1 = \"iv.SerNr >= least\";\n"
               "    MATROWPUT(rg, 6, rr);\n");
  return seed + R"(
GLOBAL PROCEDURE LogSortKeyAndTypes()
BEGIN
  RECORD RepGenVc rg;
  ROW RepGenVc rr;
  INTEGER k;
  IF SETCOMPANY(1, false) BEGIN
    rg.Code = "INV";
    IF READFIRSTMAIN(rg, 1, true) BEGIN
      FOR (k = 0; k < MATROWCNT(rg); k = k + 1) BEGIN
        MATROWGET(rg, k, rr);
        IF rr.Type = 2 BEGIN
          LogTextToFile("check.log", "sort " & rr.Key);
        END;
      END;
    END;
  END;
  LogTextToFile("check.log", GetSetFromID(82, 4) & "," & GetSetFromID(82, 12) & "," & GetSetFromID(82, 13));
END;
)";
}

class ReportGenerator : public StarterDesktop {
 protected:
  ReportGenerator() : StarterDesktop("1280x900x24") {}
  // A field of the invoice added to the record section: the section's bar
  // marked with a click, the Field button, the field's name typed into its
  // window and OK. False when the field's window did not come or stayed.
  bool AddField(const std::string& designer, const std::string& name) {
    Click(designer, 212, 158);
    Click(designer, 251, 109);
    const std::string field = Window("^1: Field$");
    if (field.empty()) return false;
    Type(field, name);
    Keys(field, "shift+Return");
    return x_.WaitGone(tarno_->Pid(), "^1: Field$");
  }
};

TEST_F(ReportGenerator, FieldsAddedInTheDesignerAreStoredRunAndShown) {
  WriteSeed("zseed.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedInvoiceReport");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "invoice 7\ninvoice 8\nseeded\n") << Log();
  StartWithoutPrinter();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 125);
  const std::string list = Window("Report generator: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Return");
  const std::string designer = Window("Report definition: Unchanged$");
  ASSERT_FALSE(designer.empty()) << Log();
  // The Sections tab, then the number and the total on the record line.
  Click(designer, 452, 82);
  ASSERT_TRUE(AddField(designer, "SerNr")) << Log();
  ASSERT_TRUE(AddField(designer, "Sum4")) << Log();
  ASSERT_FALSE(Window("Report definition: Changed$").empty()) << Log();
  // OK in the toolbar stores the definition.
  Click(designer, 761, 37);
  ASSERT_FALSE(Window("Report definition: Unchanged$").empty()) << Log();
  // Run asks for the report; its Run shows it on the screen.
  Click(designer, 775, 109);
  const std::string ask = Window("Specify Invoices by number$");
  ASSERT_FALSE(ask.empty()) << Log();
  Click(ask, 355, 36);
  const std::string report = Window(": Invoices by number$");
  ASSERT_FALSE(report.empty()) << Log();
  Click(report, 17, 37);
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* row : {"7 40.00", "8 125.50"}) EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
}

// The sort key of the set picked from its list with a double click goes
// into the set's window and is stored with the definition; Run in the list
// of definitions asks for the marked report's input, as the designer's Run
// does, and the report prints what the input lets through.
TEST_F(ReportGenerator, APickedSortKeyIsStoredAndTheListsRunAsksForTheInput) {
  WriteSeed("zseed.qsl", SeedWithInput());
  const RunResult seeded = procfix::RunRoutine(work_, "SeedInvoiceReport");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "invoice 7\ninvoice 8\nseeded\n") << Log();
  StartWithoutPrinter();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 125);
  const std::string list = Window("Report generator: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Return");
  const std::string designer = Window("Report definition: Unchanged$");
  ASSERT_FALSE(designer.empty()) << Log();
  // The set's row opens its window; the sort key field's list of names
  // (Ctrl+Return) gives the key fields, the second of which is picked.
  x_.Xdo("windowraise " + designer + " windowfocus --sync " + designer + " mousemove --window " + designer +
         " 150 155 click --repeat 2 1");
  const std::string set = Window("^1: Register$");
  ASSERT_FALSE(set.empty()) << Log();
  Click(set, 200, 92);
  Keys(set, "ctrl+Return");
  const std::string keys = Window("^1: Sort key$");
  ASSERT_FALSE(keys.empty()) << Log();
  x_.Xdo("windowraise " + keys + " windowfocus --sync " + keys + " mousemove --window " + keys +
         " 60 37 click --repeat 2 1");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^1: Sort key$")) << Log();
  Keys(set, "shift+Return");
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "^1: Register$")) << Log();
  Click(designer, 452, 82);
  ASSERT_TRUE(AddField(designer, "SerNr")) << Log();
  ASSERT_TRUE(AddField(designer, "Sum4")) << Log();
  Click(designer, 761, 37);
  ASSERT_FALSE(Window("Report definition: Unchanged$").empty()) << Log();
  // The list's Run on the marked definition: its input asks for the least
  // number, 8 leaves out invoice 7.
  Click(list, 30, 113);
  Click(list, 83, 63);
  const std::string ask = Window("Specify Invoices by number$");
  ASSERT_FALSE(ask.empty()) << Log();
  Click(ask, 200, 69);
  Keys(ask, "ctrl+a");
  Type(ask, "8");
  Click(ask, 355, 36);
  const std::string report = Window(": Invoices by number$");
  ASSERT_FALSE(report.empty()) << Log();
  Click(report, 17, 37);
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  EXPECT_NE(text.find("8 125.50"), std::string::npos) << text;
  EXPECT_EQ(text.find("7 40.00"), std::string::npos) << text;
  tarno_->Stop();
  const RunResult checked = procfix::RunRoutine(work_, "LogSortKeyAndTypes");
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(procfix::LoggedTexts(work_ + "/check.log"), "sort SerNr\nText,Long integer,Date\n");
}

}  // namespace
