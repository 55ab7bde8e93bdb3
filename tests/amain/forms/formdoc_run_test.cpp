// Through the program as a user starts it: a data folder with a form in
// "DocVc" and a document routine prints an invoice of 30 rows on a form of
// 20 rows per page into a PDF; the rows go 0..19 on page 1 and 20..29 on
// page 2, and the page sums are printed and carried.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/forms/formfolder.h"
#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"
#include "testtext.h"

namespace {

using formfolder::WriteFormFolder;

std::string PageText(const std::string& file, int page) {
  return CommandOutput("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + file +
                       " -");
}

TEST(FormDocumentRun, AnInvoiceOfThirtyRowsPagesAtTwentyWithItsSums) {
  struct stat st;
  TempFolder dir;
  WriteFormFolder(dir.path());
  // The form's picture row names an EPS file of 96 x 48 points.
  ASSERT_EQ(mkdir(dir.file("Pictures").c_str(), 0700), 0);
  WriteFile(dir.file("Pictures/logo.eps"),
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 96 48\n0 0 1 setrgbcolor 0 0 96 48 rectfill\n");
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
  // The EPS picture on both pages, rendered at 300 dpi into the PDF, and
  // no PostScript file beside it.
  const std::string images = CommandOutput("pdfimages -list " + file);
  EXPECT_EQ(CommandOutput("pdfimages -list " + file + " | grep -c '  400   200 '"), "2\n") << images << log;
  EXPECT_NE(stat((file + ".ps").c_str(), &st), 0);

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

// A document whose PDF cannot be written (its folder is missing) is not
// printed: the script's PrintDocumentWithSpec answers false, as it does
// for a form that does not exist, and true once the file is there.
TEST(FormDocumentRun, ADocumentWhosePdfIsNotWrittenIsNotPrinted) {
  TempFolder dir;
  WriteFormFolder(dir.path());
  const struct {
    const char* name;
    bool written;
  } cases[] = {{"missing/inv.pdf", false}, {"inv.pdf", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.file("tarno.log").c_str());
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                                        c.name, "3", "Invoice"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    struct stat st;
    EXPECT_EQ(stat(dir.file(c.name).c_str(), &st) == 0, c.written);
    EXPECT_EQ(log.find("PDF file not written") != std::string::npos, !c.written) << log;
    EXPECT_EQ(log.find("not printed") != std::string::npos, !c.written) << log;
  }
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

// With multi-document PDFs on ("EnMultiDocPdf") the invoices a report
// prints go into one PDF, which is whole once the report has run.
TEST(FormDocumentRun, TheDocumentsOfAReportShareOnePdfThatEndsWithIt) {
  TempFolder dir;
  WriteFormFolder(dir.path());
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                                      "first.pdf", "3", "Invoice"});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteFile(dir.file("EnMultiDocPdf"), "");
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintTwoInvoices", "--qslparameters", "1", "two.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("report ended, file there 1"), std::string::npos) << log;
  const std::string info = CommandOutput("pdfinfo " + dir.file("two.pdf") + " 2>&1");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info << log;
  EXPECT_NE(PageText(dir.file("two.pdf"), 1).find("First Ltd"), std::string::npos);
  EXPECT_NE(PageText(dir.file("two.pdf"), 2).find("Second Ltd"), std::string::npos);
}

// The print group a script chooses names the document job's port: its
// printer "S" puts a document for the printer on the screen preview, "F"
// gives no output at all.
TEST(FormDocumentRun, APrintGroupsPrinterNameIsTheDocumentsPort) {
  for (const char* printer : {"S", "F"}) {
    SCOPED_TRACE(printer);
    TempFolder dir;
    WriteFormFolder(dir.path());
    // The forms are stored by a first print.
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintInvoice", "--qslparameters", "3",
                                        "first.pdf", "3", "Invoice"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintThroughGroup", "--qslparameters",
                                        "3", printer, "3", "Invoice"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(log.find("preview [IVVc 7]") != std::string::npos, std::string(printer) == "S") << log;
    EXPECT_EQ(log.find("not printed"), std::string::npos) << log;
  }
}

// Two processes: a server folder holding the forms, which prints the
// invoice locally once (local.pdf) and then listens on a free port, and a
// client folder with the same scripts whose runs log in to it. With the
// parameter set the server's module settings print documents in the
// background: on a script thread, which sends the pages and the answer.
class ClientOfFormServer : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WriteFormFolder(server_.path());
    WriteFormFolder(client_.path());
    const RunResult r = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "PrintInvoice",
                                                  "--qslparameters", "3", "local.pdf", "30", "Invoice"});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err << ReadWholeFile(server_.file("tarno.log"));
    if (GetParam()) {
      const RunResult set = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "SetBackgroundDocs"});
      ASSERT_FALSE(set.timedOut);
      ASSERT_EQ(set.status, 0) << set.err << ReadWholeFile(server_.file("tarno.log"));
    }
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
TEST_P(ClientOfFormServer, AClientsDocumentPrintedByTheServerArrivesAsItsPdf) {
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
  EXPECT_EQ(serverLog.find("Failed to queue document"), std::string::npos) << logs;
  EXPECT_NE(serverLog.find(std::string("invoice printed on the main thread ") + (GetParam() ? "0" : "1"), local),
            std::string::npos)
      << logs;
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
TEST_P(ClientOfFormServer, AClientsDocumentPreviewOpensItsWindowOnTheClient) {
  ASSERT_FALSE(HasFailure());
  const RunResult r = RunClient({"PreviewOnServer", "--qslparameters", "2", "30", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  const std::string logs = Logs();
  EXPECT_EQ(r.status, 0) << r.err << logs;
  EXPECT_NE(ClientLog().find("preview [IVVc 7]"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Document preview: no window"), std::string::npos) << logs;
}

INSTANTIATE_TEST_SUITE_P(BackgroundPrinting, ClientOfFormServer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnAScriptThread" : "OnTheMainThread");
                         });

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
