// A data folder for form documents, for the tests that run the program on
// it: the registers of forms, styles, invoices, attachments and record
// links, an invoice form "INV" with columns, page sums, an EAN-13 and a QR
// code, the document routines and the scripts that store and print it
// (to a PDF, on a server, to the screen preview), the preview window, and
// the module settings' switch of background document printing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "amain/server/serverfixture.h"
#include "testenv.h"
#include "testtext.h"

namespace formfolder {

inline const std::string kFormDefs = std::string(servertest::kRLinkVcDataDef) +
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
    "BlockBegin(\"PrintGroupBlock\", \"-\", \"printgroupblock\");\n"
    "ArrayBegin(\"PrintGroupBlock\", \"Rows\", 1);\n"
    "ArrayField(\"PrintGroupCode\", 1, 20, \"\");\n"
    "ArrayField(\"Location\", 1, 20, \"\");\n"
    "ArrayField(\"PrinterName\", 1, 40, \"\");\n"
    "ArrayField(\"ESCSeq\", 1, 40, \"\");\n"
    "ArrayField(\"Port\", 5, 0, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n"
    "BlockBegin(\"ModuleBlock\", \"-\", \"moduleblock\");\n"
    "RecordField(\"BackgroundDocPrinting\", 10, 0, \"\");\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// One form row: kind, field number, name or text, repeat, page-sum kind,
// box (left, top, right, bottom), flag "not on the only page".
inline std::string FormRow(int n, int type, int field, const char* text, int repeat, int pageSum, int h1, int v1, int h2,
                    int v2, int notSingle = 0, const char* style = "") {
  return "  fr.unitType = " + std::to_string(type) + "; fr.unitField = " + std::to_string(field) +
         "; fr.unitText = \"" + text + "\"; fr.unitRepeat = " + std::to_string(repeat) +
         "; fr.unitPageSum = " + std::to_string(pageSum) + "; fr.unitH1 = " + std::to_string(h1) +
         "; fr.unitV1 = " + std::to_string(v1) + "; fr.unitH2 = " + std::to_string(h2) +
         "; fr.unitV2 = " + std::to_string(v2) + "; fr.unitSize = 14; fr.unitNotSingle = " +
         std::to_string(notSingle) + "; fr.unitStyle = \"" + style + "\"; MATROWPUT(f, " + std::to_string(n) +
         ", fr);\n";
}

inline std::string FormScripts() {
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
      "    LogText(0, \"invoice printed on the main thread \" & ThisIsMainThread());\n"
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
      "GLOBAL UPDATING PROCEDURE PreviewAndWait(STRING rowcount, STRING docname) BEGIN\n"
      "  RECORD IVVc iv;\n"
      "  RECORD RcVc rc;\n"
      "  iv.SerNr = 7;\n"
      "  iv.Customer = \"ACME Ltd\";\n"
      "  iv.Lines = STRINGTOLONGINT(rowcount);\n"
      "  rc.Media = 1;\n"
      "  IF PrintDocumentWithSpec(iv, docname, true, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
      "  MessageBox(0, \"preview shown\");\n"
      "END;\n"
      "WINDOW DocPreWClass BEGIN\n"
      "  WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\");\n"
      "  SETWRECT(0, 0, 640, 860);\n"
      "  USEVIEW(RcVc);\n"
      "  EndWindow;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE PrintThroughGroup(STRING printer, STRING rowcount, STRING docname) BEGIN\n"
      "  RECORD PrintGroupBlock pb;\n"
      "  ROW PrintGroupBlock pr;\n"
      "  RECORD IVVc iv;\n"
      "  RECORD RcVc rc;\n"
      "  INTEGER w;\n"
      "  IF SETCOMPANY(1, false) = false BEGIN LogText(0, \"no company 1\"); END;\n"
      "  BLOCKLOAD(pb);\n"
      "  pr.PrintGroupCode = \"Desk\"; pr.PrinterName = printer; pr.Port = -1; MATROWPUT(pb, 0, pr);\n"
      "  BLOCKSTORE(pb);\n"
      "  iv.SerNr = 7;\n"
      "  iv.Customer = \"ACME Ltd\";\n"
      "  iv.Lines = STRINGTOLONGINT(rowcount);\n"
      "  rc.Media = 1;\n"
      "  SETPRINTER(\"DESK\");\n"
      "  IF PrintDocumentWithSpec(iv, docname, false, rc) = false BEGIN LogText(0, \"not printed\"); END;\n"
      "  w = FINDWINDOW(\"DocPreWClass\");\n"
      "  IF w > 0 BEGIN LogText(0, \"preview [\" & GETWINDOWNAMEARG(w) & \"]\"); END;\n"
      "END;\n"
      "GLOBAL UPDATING PROCEDURE SetBackgroundDocs() BEGIN\n"
      "  RECORD ModuleBlock mb;\n"
      "  IF SETCOMPANY(1, false) = false BEGIN LogText(0, \"no company 1\"); END;\n"
      "  BLOCKLOAD(mb);\n"
      "  mb.BackgroundDocPrinting = 1;\n"
      "  BLOCKSTORE(mb);\n"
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

inline void WriteFormFolder(const std::string& d) {
  ASSERT_EQ(mkdir((d + "/qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/qsl").c_str(), 0755), 0);
  WriteFile(d + "/qslcust/datadef.qsl", kFormDefs);
  WriteFile(d + "/qsl/invoice.qsl", FormScripts());
}

}  // namespace formfolder
