// Through the program as a user starts it: a data folder with a form in
// "DocVc" and a document routine prints an invoice of 30 rows on a form of
// 20 rows per page into a PDF; the rows go 0..19 on page 1 and 20..29 on
// page 2, and the page sums are printed and carried.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"
#include "testtext.h"

namespace {

const std::string kFormDefs = std::string(servertest::kRLinkVcDataDef) +
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
    "RecordField(\"repname\", 1, 20, \"\");\n"
    "RecordField(\"Media\", 10, 0, \"\");\n"
    "RecordField(\"MultiPageJob\", 10, 0, \"\");\n"
    "MainKeyBegin(\"repname\", 0);\n"
    "KeySegment(\"repname\");\n"
    "EndRecord;\n"
    "RecordBegin(\"DocVc\", \"-\", \"docvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"RowsPerPage\", 10, 0, \"\");\n"
    "RecordField(\"Copies\", 10, 0, \"\");\n"
    "RecordField(\"FirstRows\", 10, 0, \"\");\n"
    "RecordField(\"MiddleRows\", 10, 0, \"\");\n"
    "RecordField(\"LastRows\", 10, 0, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"Math\", \"Rows\", 1);\n"
    "ArrayField(\"unitType\", 10, 0, \"\");\n"
    "ArrayField(\"unitH1\", 2, 0, \"\");\n"
    "ArrayField(\"unitV1\", 2, 0, \"\");\n"
    "ArrayField(\"unitH2\", 2, 0, \"\");\n"
    "ArrayField(\"unitV2\", 2, 0, \"\");\n"
    "ArrayField(\"unitText\", 1, 100, \"\");\n"
    "ArrayField(\"unitStyle\", 1, 60, \"\");\n"
    "ArrayField(\"unitSize\", 10, 0, \"\");\n"
    "ArrayField(\"unitField\", 10, 0, \"\");\n"
    "ArrayField(\"unitRepeat\", 10, 0, \"\");\n"
    "ArrayField(\"unitPageSum\", 10, 0, \"\");\n"
    "ArrayField(\"unitNotSingle\", 10, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"StyleVc\", \"-\", \"stylevc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "RecordField(\"MacFont\", 1, 60, \"\");\n"
    "RecordField(\"WinFont\", 1, 60, \"\");\n"
    "RecordField(\"LinuxFont\", 1, 60, \"\");\n"
    "RecordField(\"PdfFontFile\", 1, 60, \"\");\n"
    "RecordField(\"MacSize\", 10, 0, \"\");\n"
    "RecordField(\"MacFace\", 10, 0, \"\");\n"
    "RecordField(\"WinSize\", 10, 0, \"\");\n"
    "RecordField(\"WinFace\", 10, 0, \"\");\n"
    "RecordField(\"AnsiChar\", 10, 0, \"\");\n"
    "RecordField(\"LinuxSize\", 10, 0, \"\");\n"
    "RecordField(\"LinuxFace\", 10, 0, \"\");\n"
    "RecordField(\"BinaryFont\", 10, 0, \"\");\n"
    "RecordField(\"PdfSize\", 10, 0, \"\");\n"
    "RecordField(\"PdfFace\", 10, 0, \"\");\n"
    "RecordField(\"PdfFont\", 10, 0, \"\");\n"
    "RecordField(\"BarcodeType\", 10, 0, \"\");\n"
    "RecordField(\"BarcodeVersion\", 10, 0, \"\");\n"
    "RecordField(\"BarcodeECLevel\", 10, 0, \"\");\n"
    "RecordField(\"Rotation\", 10, 0, \"\");\n"
    "RecordField(\"CharSpacing\", 2, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"Attach2Vc\", \"-\", \"attach2vc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"FileName\", 1, 60, \"\");\n"
    "RecordField(\"FileSize\", 5, 0, \"\");\n"
    "RecordField(\"PackTyp\", 10, 0, \"\");\n"
    "RecordField(\"Uploading\", 10, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "RecordBegin(\"IVVc\", \"-\", \"ivvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Customer\", 1, 40, \"\");\n"
    "RecordField(\"Lines\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// One form row: kind, field number, name or text, repeat, page-sum kind,
// box (left, top, right, bottom), flag "not on the only page".
std::string FormRow(int n, int type, int field, const char* text, int repeat, int pageSum, int h1, int v1, int h2,
                    int v2, int notSingle = 0, const char* style = "") {
  return "  fr.unitType = " + std::to_string(type) + "; fr.unitField = " + std::to_string(field) +
         "; fr.unitText = \"" + text + "\"; fr.unitRepeat = " + std::to_string(repeat) +
         "; fr.unitPageSum = " + std::to_string(pageSum) + "; fr.unitH1 = " + std::to_string(h1) +
         "; fr.unitV1 = " + std::to_string(v1) + "; fr.unitH2 = " + std::to_string(h2) +
         "; fr.unitV2 = " + std::to_string(v2) + "; fr.unitSize = 14; fr.unitNotSingle = " +
         std::to_string(notSingle) + "; fr.unitStyle = \"" + style + "\"; MATROWPUT(f, " + std::to_string(n) +
         ", fr);\n";
}

std::string FormScripts() {
  std::string s =
      "GLOBAL PROCEDURE DoInvoice(RECORD RcVc rc, RECORD IVVc iv) BEGIN\n"
      "  LONGINT i;\n"
      "  IF OPENFORM(\"INV\") BEGIN\n"
      "    OUTFORMFIELD(\"Customer\", iv.Customer);\n"
      "    OUTFORMFIELD(\"PageNo\", \"\");\n"
      "    OUTFORMFIELD(\"EanCode\", \"400638133393\");\n"
      "    OUTFORMFIELD(\"QrCode\", \"INV-7 ACME Ltd\");\n"
      "    i = 0;\n"
      "    WHILE i < iv.Lines BEGIN\n"
      "      OUTFORMFIELD(\"Item\", \"item\" & i & \"x\");\n"
      "      OUTFORMFIELD(\"Amount\", \"\" & (i + 1));\n"
      "      ENDFORMROW;\n"
      "      i = i + 1;\n"
      "    END;\n"
      "    CLOSEFORM;\n"
      "  END ELSE BEGIN\n"
      "    LogText(0, \"form not opened\");\n"
      "  END;\n"
      "END;\n"
      "GLOBAL PROCEDURE DoEndless(RECORD RcVc rc, RECORD IVVc iv) BEGIN\n"
      "  LONGINT i;\n"
      "  IF OPENFORM(\"ENDLESS\") BEGIN\n"
      "    i = 0;\n"
      "    WHILE i < iv.Lines BEGIN OUTFORMFIELD(\"Item\", \"item\" & i & \"x\"); ENDFORMROW; i = i + 1; END;\n"
      "    CLOSEFORM;\n"
      "  END;\n"
      "END;\n"
      "GLOBAL PROCEDURE DoMissing(RECORD RcVc rc, RECORD IVVc iv) BEGIN\n"
      "  IF OPENFORM(\"NOPE\") = false BEGIN LogText(0, \"missing form not opened\"); END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE PrintInvoice(STRING pdfname, STRING rowcount, STRING docname) BEGIN\n"
      "  RECORD DocVc f;\n"
      "  ROW DocVc fr;\n"
      "  RECORD IVVc iv;\n"
      "  RECORD RcVc rc;\n"
      "  RECORD StyleVc st;\n"
      "  IF SETCOMPANY(1, false) = false BEGIN LogText(0, \"no company 1\"); END;\n"
      "  RECORDNEW(st); st.Code = \"A\"; st.PdfSize = 10; IF RECORDINSERT(st, false) = false BEGIN LogText(0, \"style kept\"); END;\n"
      "  RECORDNEW(st); st.Code = \"EAN\"; st.BarcodeType = 3; IF RECORDINSERT(st, false) = false BEGIN LogText(0, \"style kept\"); END;\n"
      "  RECORDNEW(st); st.Code = \"QR\"; st.BarcodeType = 4; st.BarcodeVersion = 3; st.BarcodeECLevel = 1;\n"
      "  IF RECORDINSERT(st, false) = false BEGIN LogText(0, \"style kept\"); END;\n"
      "  RECORDNEW(f);\n"
      "  f.Code = \"INV\";\n"
      "  f.RowsPerPage = 20;\n";
  s += FormRow(0, 6, 20, "Amount", 0, 2, 420, 40, 520, 60);   // carried from the pages before
  s += FormRow(1, 6, 20, "Amount", 0, 0, 420, 420, 520, 440);  // this page
  s += FormRow(2, 4, 20, "Amount", 1, 0, 420, 100, 520, 400);
  s += FormRow(3, 4, 21, "Item", 1, 0, 60, 100, 300, 400);
  s += FormRow(4, 1, 0, "INVOICE", 0, 0, 60, 20, 300, 40);
  s += FormRow(5, 4, 22, "Customer", 0, 0, 60, 50, 300, 70);
  s += FormRow(6, 4, 64, "PageNo", 0, 0, 60, 460, 200, 480);
  s += FormRow(7, 1, 0, "NotOnOnlyPage", 0, 0, 300, 20, 400, 40, 1);
  s += FormRow(8, 4, 30, "EanCode", 0, 0, 250, 480, 500, 540, 0, "EAN");
  s += FormRow(9, 4, 31, "QrCode", 0, 0, 60, 560, 260, 760, 0, "QR");
  s +=
      "  IF RECORDINSERT(f, false) = false BEGIN LogText(0, \"form not stored\"); END;\n"
      "  f.Code = \"ENDLESS\"; f.FirstRows = 20; f.MiddleRows = -1; f.LastRows = -1;\n"
      "  IF RECORDINSERT(f, false) = false BEGIN LogText(0, \"form not stored\"); END;\n"
      "  iv.SerNr = 7;\n"
      "  iv.Customer = \"ACME Ltd\";\n"
      "  iv.Lines = STRINGTOLONGINT(rowcount);\n"
      "  IF pdfname = \"attach\" BEGIN\n"
      "    IF RECORDINSERT(iv, false) = false BEGIN LogText(0, \"invoice kept\"); END;\n"
      "    CREATEANDATTACHPDF(iv, iv, docname, \"\");\n"
      "  END ELSE BEGIN\n"
      "    rc.Media = 22;\n"
      "    SETDOCUMENTFILENAME(pdfname);\n"
      "    IF PrintDocumentWithSpec(iv, docname, false, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
      "  END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE PrintOnServer(STRING pdfname, STRING rowcount, STRING docname) BEGIN\n"
      "  RECORD IVVc iv;\n"
      "  RECORD RcVc rc;\n"
      "  iv.SerNr = 7;\n"
      "  iv.Customer = \"ACME Ltd\";\n"
      "  iv.Lines = STRINGTOLONGINT(rowcount);\n"
      "  rc.Media = 22;\n"
      "  SETDOCUMENTFILENAME(pdfname);\n"
      "  IF PrintDocumentWithSpec(iv, docname, false, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE PreviewOnServer(STRING rowcount, STRING docname) BEGIN\n"
      "  RECORD IVVc iv;\n"
      "  RECORD RcVc rc;\n"
      "  INTEGER w;\n"
      "  iv.SerNr = 7;\n"
      "  iv.Customer = \"ACME Ltd\";\n"
      "  iv.Lines = STRINGTOLONGINT(rowcount);\n"
      "  rc.Media = 1;\n"
      "  IF PrintDocumentWithSpec(iv, docname, true, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
      "  w = FINDWINDOW(\"DocPreWClass\");\n"
      "  IF w > 0 BEGIN LogText(0, \"preview [\" & GETWINDOWNAMEARG(w) & \"]\"); END;\n"
      "END;\n"
      "WINDOW DocPreWClass BEGIN\n"
      "  WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\");\n"
      "  SETWRECT(0, 0, 640, 860);\n"
      "  USEVIEW(RcVc);\n"
      "  EndWindow;\n"
      "END;\n"
      "GLOBAL PROCEDURE ListAttachments() BEGIN\n"
      "  RECORD Attach2Vc a;\n"
      "  RECORD RLinkVc l;\n"
      "  IF SETCOMPANY(1, false) = false BEGIN LogText(0, \"no company 1\"); END;\n"
      "  WHILE LOOPMAIN(a, 1, true) BEGIN LogText(0, \"attached [\" & a.FileName & \"] \" & a.FileSize); END;\n"
      "  WHILE LOOPMAIN(l, 1, true) BEGIN LogText(0, \"linked [\" & l.Comment & \"]\"); END;\n"
      "END;\n"
      "GLOBAL PROCEDURE TryAsANewUser() BEGIN\n"
      "  AREA a;\n"
      "  INTEGER k;\n"
      "  k = 7;\n"
      "  IF CreateSignedDigiDocFileWithCard(a, \"inv.xml\", \"text/xml\", \"1234\", \"c.bdoc\", k) = false BEGIN\n"
      "    LogText(0, \"signing code \" & k);\n"
      "  END;\n"
      "  IF SetInSet(\"A,,B\", \"A,B\") = false AND SetInSet(\"A,\", \"A\") AND SetInSet(\" A\", \"A,B\") = false BEGIN\n"
      "    LogText(0, \"sets follow the element rules\");\n"
      "  END;\n"
      "END;\n";
  return s;
}

void WriteFormFolder(const std::string& d) {
  ASSERT_EQ(mkdir((d + "/qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/qsl").c_str(), 0755), 0);
  WriteFile(d + "/qslcust/datadef.qsl", kFormDefs);
  WriteFile(d + "/qsl/invoice.qsl", FormScripts());
}

std::string PageText(const std::string& file, int page) {
  return CommandOutput("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + file +
                       " -");
}

TEST(FormDocumentRun, AnInvoiceOfThirtyRowsPagesAtTwentyWithItsSums) {
  TempFolder dir;
  WriteFormFolder(dir.path());
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                                      "inv.pdf", "30", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  const std::string file = dir.file("inv.pdf");
  const std::string info = CommandOutput("pdfinfo " + file + " 2>&1");
  ASSERT_NE(info.find("Pages:           2\n"), std::string::npos) << info << log;
  const std::string p1 = PageText(file, 1), p2 = PageText(file, 2);
  for (int i = 0; i < 30; i++) {
    const std::string item = "item" + std::to_string(i) + "x";
    EXPECT_EQ(p1.find(item) != std::string::npos, i < 20) << item << "\n" << p1;
    EXPECT_EQ(p2.find(item) != std::string::npos, i >= 20) << item << "\n" << p2;
  }
  EXPECT_NE(p1.find("INVOICE"), std::string::npos) << p1;
  EXPECT_NE(p1.find("ACME Ltd"), std::string::npos) << p1;
  // A row kept off the only page shows on a document of two pages.
  EXPECT_NE(p1.find("NotOnOnlyPage"), std::string::npos) << p1;
  // Page sums: 1..20 is 210 on page 1; 21..30 is 255 on page 2, which
  // carries 210 from page 1.
  EXPECT_NE(p1.find("210.00"), std::string::npos) << p1;
  EXPECT_NE(p2.find("255.00"), std::string::npos) << p2;
  EXPECT_NE(p2.find("210.00"), std::string::npos) << p2;
  // The form's EAN-13 and QR code scan to their payloads.
  ASSERT_EQ(CommandOutput("pdftoppm -r 200 -gray -png -f 1 -l 1 " + file + " " + dir.file("page") + " 2>&1"), "");
  const std::string scanned = CommandOutput("zbarimg --raw -q " + dir.file("page-1.png"));
  EXPECT_NE(scanned.find("4006381333931\n"), std::string::npos) << scanned;
  EXPECT_NE(scanned.find("INV-7 ACME Ltd\n"), std::string::npos) << scanned;
  // The page-number field.
  EXPECT_NE(p2.find("2\n"), std::string::npos) << p2;

  // A short invoice is one page of the "only page" kind; a form that does
  // not exist prints nothing and says so.
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3", "short.pdf",
                            "3", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  const std::string shortText = CommandOutput("pdftotext -layout " + dir.file("short.pdf") + " -");
  EXPECT_NE(shortText.find("item2x"), std::string::npos) << shortText;
  EXPECT_EQ(shortText.find("NotOnOnlyPage"), std::string::npos) << shortText;
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3", "none.pdf",
                            "3", "Nothing"});
  ASSERT_FALSE(r.timedOut);
  struct stat st;
  EXPECT_NE(stat(dir.file("none.pdf").c_str(), &st), 0);
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("not printed"), std::string::npos);

  // A form that does not exist is said and not opened.
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3", "miss.pdf",
                            "3", "Missing"});
  ASSERT_FALSE(r.timedOut);
  std::string logText = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(logText.find("Form not found: NOPE"), std::string::npos) << logText;
  EXPECT_NE(logText.find("missing form not opened"), std::string::npos) << logText;

  // Middle and last pages of -1 rows take no rows: the run ends instead of
  // paging for ever, and says so once.
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                            "endless.pdf", "30", "Endless"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  logText = ReadWholeFile(dir.file("tarno.log"));
  const size_t first = logText.find("Form pages end");
  ASSERT_NE(first, std::string::npos) << logText;
  EXPECT_EQ(logText.find("Form pages end", first + 1), std::string::npos);
  EXPECT_NE(CommandOutput("pdftotext " + dir.file("endless.pdf") + " -").find("item19x"), std::string::npos);
}

// CREATEANDATTACHPDF prints the record's document to the first numbered
// temporary PDF and, in a one-shot run that has no idle pass, attaches it
// to the record at once under the register's name and the record's code.
TEST(FormDocumentRun, CreateAndAttachPdfAttachesItsPdfInAOneShotRun) {
  TempFolder dir;
  WriteFormFolder(dir.path());
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                                      "attach", "3", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = CommandOutput("pdftotext -layout " + dir.file("tmp/temp1.pdf") + " - 2>&1");
  EXPECT_NE(text.find("ACME Ltd"), std::string::npos) << text << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(text.find("item2x"), std::string::npos) << text;
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "ListAttachments"});
  ASSERT_FALSE(r.timedOut);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  const size_t at = log.find("attached [");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(" 7.pdf] ", at), std::string::npos) << log;
  EXPECT_EQ(log.find("attached [", at + 1), std::string::npos) << log;
  EXPECT_NE(log.find("linked [", at), std::string::npos) << log;
  EXPECT_EQ(log.find("PDF not attached"), std::string::npos) << log;
}

// Two processes: a server folder holding the forms, which prints the
// invoice locally once (local.pdf) and then listens on a free port, and a
// client folder with the same scripts whose runs log in to it.
class ClientOfFormServer : public testing::Test {
 protected:
  void SetUp() override {
    WriteFormFolder(server_.path());
    WriteFormFolder(client_.path());
    const RunResult r = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "PrintInvoice",
                                                  "--qslparameters", "3", "local.pdf", "30", "Invoice"});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err << ReadWholeFile(server_.file("tarno.log"));
    port_ = nettest::free_port();
    serving_ = servertest::StartListeningServer(server_, &port_, [&](int p) {
      return std::vector<std::string>{"--workdir", server_.path(), "--server", "--port", std::to_string(p),
                                      "--disable-qobcheck"};
    });
  }
  void TearDown() override {
    if (serving_) serving_->Stop(SIGTERM);
  }
  RunResult RunClient(const std::vector<std::string>& routineAndParameters) {
    std::vector<std::string> args{"--workdir",  client_.path(), "--connecttoserver", "127.0.0.1",
                                  std::to_string(port_), "--autouser", "U", "--autocompany", "1", "--autoqsl"};
    args.insert(args.end(), routineAndParameters.begin(), routineAndParameters.end());
    return RunTarno(client_.path(), args);
  }
  std::string ClientLog() const { return ReadWholeFile(client_.file("tarno.log")); }
  std::string ServerLog() const { return ReadWholeFile(server_.file("tarno.log")); }
  std::string Logs() const { return "--- client log\n" + ClientLog() + "\n--- server log\n" + ServerLog(); }

  TempFolder server_, client_;
  int port_ = 0;
  std::unique_ptr<TarnoProcess> serving_;
};

// The server runs the document routine on its forms and sends the pages
// back as report objects; the client writes them to its own PDF, which
// reads as the PDF the server's folder prints locally.
TEST_F(ClientOfFormServer, AClientsDocumentPrintedByTheServerArrivesAsItsPdf) {
  ASSERT_FALSE(HasFailure());
  const RunResult r = RunClient({"PrintOnServer", "--qslparameters", "3", "remote.pdf", "30", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  const std::string logs = Logs();
  EXPECT_EQ(r.status, 0) << r.err << logs;
  // The server printed it (its log names the document), not the client.
  const std::string serverLog = ServerLog();
  const size_t local = serverLog.find("Document ");
  ASSERT_NE(local, std::string::npos) << logs;
  EXPECT_NE(serverLog.find("Document ", local + 1), std::string::npos) << logs;
  EXPECT_EQ(ClientLog().find("Document "), std::string::npos) << logs;
  const std::string info = CommandOutput("pdfinfo " + client_.file("remote.pdf") + " 2>&1");
  ASSERT_NE(info.find("Pages:           2\n"), std::string::npos) << info << logs;
  for (int page = 1; page <= 2; page++) {
    const std::string here = PageText(server_.file("local.pdf"), page);
    EXPECT_NE(here.find("item"), std::string::npos) << here;
    EXPECT_EQ(PageText(client_.file("remote.pdf"), page), here) << page;
  }
}

// A client's document printed to the screen by its server: the pages come
// back as report objects and open the preview window on the client, under
// the document's title; the server opens no window of its own.
TEST_F(ClientOfFormServer, AClientsDocumentPreviewOpensItsWindowOnTheClient) {
  ASSERT_FALSE(HasFailure());
  const RunResult r = RunClient({"PreviewOnServer", "--qslparameters", "2", "30", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  const std::string logs = Logs();
  EXPECT_EQ(r.status, 0) << r.err << logs;
  EXPECT_NE(ClientLog().find("preview [IVVc 7]"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Document preview: no window"), std::string::npos) << logs;
}

// What a new user meets first: signing with an empty area fails with code
// 1000; sets keep empty middle elements and blanks.
TEST(FormDocumentRun, SigningAnEmptyAreaAndSetElementsThroughTheProgram) {
  TempFolder dir;
  WriteFormFolder(dir.path());
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "TryAsANewUser"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("signing code 1000"), std::string::npos) << log;
  EXPECT_NE(log.find("sets follow the element rules"), std::string::npos) << log;
}

}  // namespace
