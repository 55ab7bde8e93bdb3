// Document output: the operations form documents print through (job and
// page bracketing, lines and frames on a label sheet, pictures, text
// areas, text and receipt printer options, the stored printer settings).
// Each one writes its report object when the thread sends report objects
// (a client then prints the document on its own printer, PDF or screen)
// and otherwise runs the document back end here. Unlike the report
// operations they write their objects even when the report is cancelled.
//
// Also the replay state of a print job that the report-object executor
// keeps between its runs (the next printer pass, the document pages, the
// picture being joined) and the process-wide state the replay reads.
#pragma once

#include <cstdint>
#include <string>

struct ValRect;
struct m4style;
struct m4val;
struct handle_dummy_struct;

// Report-object codes of documents, pictures and the printer (frozen).
enum DocROCommand : int16_t {
  kROOldStartJob = 1,
  kRODocGrayText = 20,
  kROPsDrawLine = 22,
  kROPsDrawFrame = 23,
  kROFFA2 = 24,
  kRODocStartPage = 26,
  kRODocEndPage = 27,
  kRODocStartJob = 28,
  kRODocPictAtOffSet = 29,
  kRODocEndJob = 30,
  kROPCOptions = 32,
  kROPrintRecord = 38,
  kROEpsPiece = 39,
  kROEpsLast = 40,
  kROPictPiece = 41,
  kROPictLast = 42,
  kROPdfPiece = 64,
  kROPdfLast = 65,
  kROReceiptOptions = 70,
  kROBmpPiece = 71,
  kROBmpLast = 72,
  kROOutImage = 73,
  kROEndChart = 76,
  kROHtmlPiece = 77,
  kROHtmlLast = 78,
  kRODocStartJobRec = 79,
  kROStartDialogGroup = 80,
  kROEndDialogGroup = 81,
  kROExportWriteMode = 83,
};
// The data bytes of one picture piece.
constexpr int kPicturePieceBytes = 2000;

// The replay side of the thread's print job.
struct DocReplayJob {
  int32_t replayPosition = 0;  // where the next printer pass starts
  int32_t htmlPageCount = 0;   // pages of printed HTML content
  int16_t pagesDrawn = 0;      // pages the print view drew so far
  int16_t pageCount = 0;       // pages counted by the counting pass
  int16_t docPageCount = 0;    // document pages so far
  int16_t docPreviewPage = 0;  // the page a document preview shows
  bool docJobRunning = false;
  std::string pictureBuffer;  // the picture pieces joined so far
};
DocReplayJob& ThreadDocReplayJob();

// The thread's export-write mode (set by item 83).
int32_t ThreadExportWriteMode();
void SetThreadExportWriteMode(int32_t mode);

// The medium a stored stream is replayed on (-1 none; 6 while a saved
// report is shown on the screen) and the page-counting pass of the print
// view, both seen by the executor of the calling thread.
int32_t ReplayMediumOverride();
void SetReplayMediumOverride(int32_t medium);
bool PageCountingPass();
void SetPageCountingPass(bool counting);

// The print-dialog group state: 2 every job its own dialog, 4 a group
// began (3 once its first job printed).
int32_t PrintDialogGroupState();
void DoStartPrintDialogGroup();
void DoEndPrintDialogGroup();

// The four fax texts of the next sent document (contact, address,
// number, document name).
void SetFaxText(int which, const std::string& text);
std::string FaxText(int which);

// The printer settings a server passed with its document (empty: none)
// and the flag that asks for a fresh print record.
std::string StoredPrintRecord();
bool StoredPrintRecordFlag();
void SetStoredPrintRecord(const std::string& settings, bool flag);

// ---- The operations ----

// Starts a document job; the sending path always answers true.
bool DocStartJob(int16_t dialogMode, const std::string& title, const std::string& destination,
                 const std::string& codePage, bool preview, bool landscape);
void DocEndJob(int16_t unused = 0);
void DocStartPage(const std::string& pageName);
void DocEndPage();
void DocGrayText(int32_t textNumber);
void DocPictAtOffSet(int16_t picture, int16_t x, int16_t y);
// Once per label cell of the document's label grid, the rectangle moved
// by the cell's offset; nothing without label columns.
void PsDrawLine(const ValRect& rect, const m4val& width, bool flag);
void PsDrawFrame(const ValRect& rect, const m4val& width, int16_t frame);
// Pictures: the rectangle less the document origin; sent as a picture
// record in pieces of kPicturePieceBytes.
void PrintPICT(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintPDF(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintBMP(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintHTML(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintEPSF(handle_dummy_struct* eps, handle_dummy_struct* second, const ValRect& rect, const ValRect& box,
               int16_t flag, int16_t medium);
// A text area: the lines, the area, the style, the layout arguments in
// the order of DoFFA2 (first line, line heights, align, clip, wrap, row
// page), the row kind and the texts before and after.
void FFA2(const std::string* lines, int32_t count, const ValRect& area, const m4style& style, int16_t firstLine,
          handle_dummy_struct* heights, int16_t align, int16_t clip, int16_t wrap, int16_t rowPage,
          int16_t rowKind, const std::string& before, const std::string& after);
void SetPCOptions();
void SetReceiptPrinterOptions();
// Sends the report's stored printer settings to the client (nothing
// when this thread sends no report objects).
void SendPRecToClient(handle_dummy_struct* settings, bool flag);
void StartPrintDialogGroup();
void EndPrintDialogGroup();

// The end of a chart in a report: the chart's page and its cell at the
// column, sent (unless cancelled) or put into the HTML here.
void EndChartReport(const std::string& page, const std::string& cell, int16_t column);

// The local picture twins by target medium (PDF media draw here; the
// printer and the screen wait for the print layer, logged once).
void DrawDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag,
                    int16_t medium);
