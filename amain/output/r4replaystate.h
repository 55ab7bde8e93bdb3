// The replay state of a print job that the report-object executor keeps
// between its runs (the next printer pass, the document pages, the
// picture being joined), the process-wide state the replay reads and
// writes (the print-dialog group, the fax texts, the stored printer
// settings), and the report-object codes of documents and pictures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
// The kinds of document pictures.
enum DocPictureKind : int16_t { kDocPictKind = 0, kDocEpsKind = 1, kDocBmpKind = 2, kDocPdfKind = 3, kDocHtmlKind = 4 };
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
  bool docJobRunning = false;  // a document job runs on this thread
  std::string pictureBuffer;  // the picture pieces joined so far
};
DocReplayJob& ThreadDocReplayJob();
// The documents' names of the replay's page fields (the same fields as
// docPreviewPage, docPageCount and docJobRunning).
inline int16_t& PreviewPage(DocReplayJob& replay) { return replay.docPreviewPage; }
inline int16_t& PageCounter(DocReplayJob& replay) { return replay.docPageCount; }
inline bool& DocJobActive(DocReplayJob& replay) { return replay.docJobRunning; }
inline int16_t PreviewPage(const DocReplayJob& replay) { return replay.docPreviewPage; }
inline int16_t PageCounter(const DocReplayJob& replay) { return replay.docPageCount; }
inline bool DocJobActive(const DocReplayJob& replay) { return replay.docJobRunning; }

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
// A pass of the print view over the thread's printer job: on the printer
// medium such a run starts at the job's replay position and stops before
// a second job. Other runs (a received stream block by block, a saved
// report, a header or footer) start at their first byte and play whole.
bool PrinterReplayPass();
void SetPrinterReplayPass(bool pass);

// The print-dialog group state: 2 every job its own dialog, 4 a group
// began (3 once its first job printed).
int32_t PrintDialogGroupState();
void DoStartPrintDialogGroup();
void DoEndPrintDialogGroup();
// The group's first job showed its panel: a group of state 4 becomes 3.
void MarkPrintDialogGroupShown();

// The four fax texts of the next sent document (contact, address,
// number, document name).
void SetFaxText(int which, const std::string& text);
std::string FaxText(int which);

// The printer settings a server passed with its document (empty: none)
// and the flag that asks for a fresh print record.
std::string StoredPrintRecord();
bool StoredPrintRecordFlag();
void SetStoredPrintRecord(const std::string& settings, bool flag);

// Report outputs a report request of this program still waits for
// (raised by the request, lowered when a received stream's job ends;
// never below 0 by the end of a job).
std::atomic<int32_t>& PendingReports();
