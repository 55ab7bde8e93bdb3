// Through the program as a user starts it: a script names the PDF file,
// runs its report on the PDF medium, and the file holds the report's
// pages, fonts and rows; a name outside the data folder writes nothing;
// the pages read their numbers and the program's name in the starter
// application's language; a file that cannot be written is told to the
// user and handed to no fax or mail routine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testenv.h"
#include "testtext.h"

namespace {

void WriteScripts(const TempFolder& dir) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("lang").c_str(), 0755), 0);
  WriteFile(dir.file("lang/eng.qsl"), ReadWholeFile(TARNO_SOURCE_DIR "/qsl/app/lang/eng.qsl"));
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
            "RecordField(\"repname\", 1, 20, \"\");\n"
            "RecordField(\"Media\", 10, 0, \"\");\n"
            "MainKeyBegin(\"repname\", 0);\n"
            "KeySegment(\"repname\");\n"
            "EndRecord;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/rows.qsl"),
            "GLOBAL PROCEDURE RowsRn(RECORD RcVc rc) BEGIN\n"
            "  LONGINT i;\n"
            "  STARTREPORTJOB(\"Rows\");\n"
            "  HEADER(0, \"Row listing\", 0);\n"
            "  ENDHEADER;\n"
            "  i = 1;\n"
            "  WHILE i <= 80 BEGIN\n"
            "    STARTFORMAT(15);\n"
            "    OUTSTRING(0, \"\", \"row \" & i, false);\n"
            "    OUTLONGINT(1, \"\", i * 3, true);\n"
            "    ENDFORMAT;\n"
            "    i = i + 1;\n"
            "  END;\n"
            "  ENDJOB;\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE MakePdf(STRING name) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  SETDOCUMENTFILENAME(name);\n"
            "  rc.repname = \"RowsRn\";\n"
            "  rc.Media = 22;\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE MailPdf() BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = \"RowsRn\";\n"
            "  rc.Media = 27;\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n"
            "GLOBAL FUNCTION BOOLEAN AttachFilePdfAndEmail(STRING pdfname) BEGIN\n"
            "  LogText(0, \"mailing \" & pdfname);\n"
            "  AttachFilePdfAndEmail = true;\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE SendPdf(STRING name, LONGINT medium) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  SETDOCUMENTFILENAME(name);\n"
            "  rc.repname = \"RowsRn\";\n"
            "  rc.Media = medium;\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE MailPdfTo(STRING name) BEGIN SendPdf(name, 27); END;\n"
            "GLOBAL UPDATING PROCEDURE FaxPdfTo(STRING name) BEGIN SendPdf(name, 25); END;\n"
            "GLOBAL FUNCTION BOOLEAN PamFaxSendFax(STRING pdfname, STRING faxno) BEGIN\n"
            "  LogText(0, \"faxing \" & pdfname);\n"
            "  PamFaxSendFax = true;\n"
            "END;\n"
            // The starter application's language, as its start makes it.
            "GLOBAL PROCEDURE DoActiveLanguage(STRING path, STRING code, STRING text) BEGIN\n"
            "  EXEC_FILE(path);\n"
            "END;\n"
            "EVENT STARTUP BEGIN AddLanguageLazily(\"lang/eng.qsl\", \"ENG\", \"ENG\"); END;\n");
}

std::string OnePageText(const std::string& file, int page) {
  const std::string n = std::to_string(page);
  return CommandOutput("pdftotext -layout -f " + n + " -l " + n + " " + file + " -");
}

TEST(PdfRun, AScriptReportOnThePdfMediumWritesTheFile) {
  TempFolder dir;
  WriteScripts(dir);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "MakePdf", "--qslparameters", "1",
                                      "rows.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = dir.file("rows.pdf");
  const std::string info = CommandOutput("pdfinfo " + file + " 2>&1");
  ASSERT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  const std::string fonts = CommandOutput("pdffonts " + file);
  EXPECT_NE(fonts.find("Times-Roman"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Times-Bold"), std::string::npos) << fonts;
  const std::string text = CommandOutput("pdftotext -layout " + file + " -");
  for (int i = 1; i <= 80; i++) EXPECT_NE(text.find("row " + std::to_string(i) + " "), std::string::npos) << i;
  EXPECT_NE(text.find("Row listing"), std::string::npos) << text;

  // On the mail medium the file is named after the report's letters and
  // handed to the mail routine.
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "MailPdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("mailing Rows.pdf"), std::string::npos)
      << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(CommandOutput("pdftotext " + dir.file("Rows.pdf") + " -").find("row 80"), std::string::npos);

  // A name that leaves the data folder writes nothing there.
  const std::string inner = dir.file("data");
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((inner + "/qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((inner + "/qsl").c_str(), 0755), 0);
  WriteFile(inner + "/qslcust/datadef.qsl", ReadWholeFile(dir.file("qslcust/datadef.qsl")));
  WriteFile(inner + "/qsl/rows.qsl", ReadWholeFile(dir.file("qsl/rows.qsl")));
  r = RunTarno(inner, {"--workdir", inner, "--autoqsl", "MakePdf", "--qslparameters", "1", "../x.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_NE(stat(dir.file("x.pdf").c_str(), &st), 0);
  const std::string log = ReadWholeFile(inner + "/tarno.log");
  EXPECT_NE(log.find("PDF file refused: ../x.pdf"), std::string::npos) << log;
}

// The header's page number stands apart from its text; the footer names
// the program, marked as the first page on page 1 only.
TEST(PdfRun, PagesReadTheirNumberAndTheProgramName) {
  TempFolder dir;
  WriteScripts(dir);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "MakePdf", "--qslparameters", "1",
                                      "rows.pdf"});
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = dir.file("rows.pdf");
  for (int page : {1, 2}) {
    const std::string text = OnePageText(file, page);
    const std::string number = "Page " + std::to_string(page);
    const size_t header = text.find("Row listing"), footer = text.rfind(number);
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_NE(text.find(number, header), footer) << "the header lacks " << number << ":\n" << text;
    EXPECT_EQ(text.find("Page" + std::to_string(page)), std::string::npos) << text;
    const size_t name = text.find("Tarno", header);
    ASSERT_NE(name, std::string::npos) << "no program name in the footer:\n" << text;
    EXPECT_EQ(text.find("(first page)") != std::string::npos, page == 1) << text;
  }
  // One blank between the word and the number in the footer too, though
  // the language's text ends in one for the header.
  const std::string plain = dir.file("plain.pdf");
  CommandOutput("qpdf --qdf --object-streams=disable " + file + " " + plain);
  const std::string content = ReadWholeFile(plain);
  EXPECT_NE(content.find("(Page 2) Tj"), std::string::npos);
  EXPECT_EQ(content.find("Page  "), std::string::npos);
}

// A file the program cannot write (its folder is missing) is told to the
// user by name and cancels the report; the fax and mail routines never
// get it. A file that is written still goes to the fax routine.
TEST(PdfRun, AFileThatCannotBeWrittenIsToldAndSentNowhere) {
  TempFolder dir;
  WriteScripts(dir);
  struct Case {
    const char* procedure;
    const char* name;
    const char* routine;
    bool written;
  } cases[] = {
      {"MailPdfTo", "missing/mail.pdf", "mailing", false},
      {"FaxPdfTo", "missing/fax.pdf", "faxing", false},
      {"FaxPdfTo", "fax.pdf", "faxing", true},
  };
  for (const Case& c : cases) {
    const std::string log = dir.file("tarno.log");
    unlink(log.c_str());
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", c.procedure, "--qslparameters", "1",
                                        c.name});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadWholeFile(log);
    const std::string told = std::string("The PDF file could not be written: ") + c.name;
    struct stat st;
    EXPECT_EQ(stat(dir.file(c.name).c_str(), &st) == 0, c.written) << c.name;
    EXPECT_EQ(text.find(std::string(c.routine) + " " + c.name) != std::string::npos, c.written) << c.name << text;
    // Without a desktop the message shows on the standard error.
    EXPECT_EQ(r.err.find("Error: " + told) != std::string::npos, !c.written) << c.name << r.err;
    EXPECT_EQ(text.find("GetThreadRepCancel() = true -- PDF file not written") != std::string::npos, !c.written)
        << text;
  }
}

}  // namespace

namespace {

// A script beside the starter application's: an invoice whose first row
// has a long code and description prints as the invoice window prints it.
const char kStarterInvoice[] =
    "GLOBAL UPDATING PROCEDURE PrintLongRow(STRING pdfname) BEGIN\n"
    "  RECORD IVVc iv;\n"
    "  ROW IVVc ivr;\n"
    "  RECORD RcVc rc;\n"
    "  iv.SerNr = 7;\n"
    "  ivr.ArtCode = \"WWWWWWWWWWWWWWWWWWWW\";\n"
    "  ivr.Spec = \"Stainless steel hexagon socket screws M8x40 box of 200 WXYZ\";\n"
    "  ivr.Quant = 1234.5; ivr.Price = 2.5; ivr.Sum = 3086.25;\n"
    "  MATROWPUT(iv, 0, ivr);\n"
    "  ivr.ArtCode = \"B2\"; ivr.Spec = \"Washer\"; ivr.Quant = 2; ivr.Price = 0.5; ivr.Sum = 1;\n"
    "  MATROWPUT(iv, 1, ivr);\n"
    "  rc.Media = 22;\n"
    "  SETDOCUMENTFILENAME(pdfname);\n"
    "  IF PrintDocumentWithSpec(iv, \"Invoice\", false, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
    "END;\n";

}  // namespace

// The starter application's invoice keeps a row on one line: a code or a
// description too long for its column is cut where the next column
// begins, and the row's quantity, price and sum stand beside it.
TEST(PdfRun, TheStarterInvoiceCutsALongRowToItsColumns) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/longrow.qsl"), kStarterInvoice);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "PrintLongRow", "--qslparameters", "1",
                                      "inv.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = CommandOutput("pdftotext -layout " + dir.file("inv.pdf") + " -");
  const size_t at = text.find("Stainless steel");
  ASSERT_NE(at, std::string::npos) << text << ReadWholeFile(dir.file("tarno.log"));
  const size_t start = text.rfind('\n', at) + 1;
  const std::string row = text.substr(start, text.find('\n', at) - start);
  EXPECT_NE(row.find("WWWW"), std::string::npos) << row;
  EXPECT_EQ(row.find("WWWWWWWWWWWWWWWWWWWW"), std::string::npos) << "the code is cut: " << row;
  EXPECT_EQ(row.find("WXYZ"), std::string::npos) << "the description is cut: " << row;
  EXPECT_NE(row.find("1234.50"), std::string::npos) << row;
  EXPECT_NE(row.find("3086.25"), std::string::npos) << row;
  EXPECT_NE(text.find("Washer"), std::string::npos) << text;
}
