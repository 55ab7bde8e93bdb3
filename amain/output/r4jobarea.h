// The report job of the calling thread: its print job area (row and page
// position, column table, stored header lines, recorded header and footer,
// the 30 accumulators), its report-object area, the job marker and the
// report kind.
//
// Everything here belongs to the thread that runs the report; no lock is
// taken. The header table holds lines 0 to 9: a line number outside it is
// cut to the nearest edge, never written outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/m4val.h"

struct m4area;

constexpr int kAccumulators = 30;
constexpr int kColumns = 11;
constexpr int kHeaderLines = 10;
// The design width of a report's columns (column 1, the right edge).
constexpr int16_t kDesignWidth = 480;
// The design width of report-generator reports.
constexpr int16_t kRepGenDesignWidth = 600;

struct PrintJobArea {
  // The printer name of the print group chosen for the thread's report or
  // by a script (NewTestPG): the port name of the next document job
  // ("LPT1", "RCOM3", "S" ...) and, when it names no port, the platform
  // printer; empty: the medium of the report record. With it the group's
  // escape sequence and location connection (-1: none). Kept over job
  // starts, replaced by the next report's or script's choice.
  std::string JobPort;
  std::string EscSeq;
  int32_t PrintConnection = -1;
  m4val accumulators[kAccumulators];
  int16_t columns[kColumns];
  int16_t columnsRight[kColumns];
  int16_t rowHeight = 0;
  int32_t yPos = 0;
  // Where the next report window of the screen opens (its screen
  // rectangle: top, left, bottom, right): a recalculation leaves the place
  // of the window it closed; taken once. Top -1: where windows open.
  int16_t reopenRect[4] = {-1, -1, -1, -1};
  // The last vertical position a row may start at on a page medium.
  int32_t pageBottom = 0;
  // Subtracted from document coordinates on the printer, the screen and
  // text printers.
  int16_t OriginX = 0;
  int16_t OriginY = 0;
  // The character page of PC text and receipt printers (docPageBuffer):
  // docPageLines rows of docLineWidth bytes, filled with spaces at the
  // page start; the control bytes already placed in each receipt row; the
  // receipt's printable width; a form feed after each PC page.
  int16_t docPageLines = 66;
  int16_t docLineWidth = 120;
  bool docFormFeed = true;
  std::vector<unsigned char> docPageBuffer;
  int16_t ReceiptWidth = 40;
  std::vector<int16_t> RowCodeCounts;
  // The receipt printer's port and settings (from this machine's serial
  // device record).
  std::string ReceiptPort;
  int32_t ReceiptBaudRate = 9600;
  int16_t ReceiptByteSize = 8;
  int16_t ReceiptParity = -1;
  int16_t ReceiptStopBits = 1;
  int16_t ReceiptFlowControl = 1;
  // The preview window of a screen document job (-1 for a printer job, 0
  // none) and the page the platform print view renders (-1 none).
  int16_t PreviewWindow = 0;
  int16_t PrintViewPage = -1;
  int32_t pageNumber = 0;
  bool pageStarted = false;
  bool pageOpen = false;
  bool inHeaderBlock = false;
  bool rowOpen = false;
  // Recording into a side area: the context's report-object area is then
  // a fresh area and the previous one waits in savedOutArea.
  bool recordToArea = false;
  bool recordingFooter = false;
  bool recordingPageHeader = false;
  m4area* savedOutArea = nullptr;
  int16_t footerHeight = -1;
  bool footerOnLastPage = false;
  int16_t pageHeaderHeight = -1;
  bool pageHeaderOnFirstPage = false;
  std::string footerObjects;
  std::string pageHeaderObjects;
  // The stored header lines; headerCount is the highest line stored, -1
  // for none.
  int headerCount = -1;
  std::string headerLeft[kHeaderLines];
  std::string headerRight[kHeaderLines];
  // The HTML row being built (media 17, 21, 24): the percent of the row
  // used so far, whether the previous cell was right-aligned (written),
  // the pending left-aligned cell with its drill-down, the column of the
  // pending cell (-1: none yet) and whether a table or row division is
  // open. Kept per job so that reports on several threads never mix.
  int32_t PreviousHTMLsumx = 0;
  bool PreviousAlign = false;
  std::string htmlPending;
  std::string PreviousHTMLDblRoutine;
  std::string PreviousHTMLRef;
  int16_t lastColumn = -1;
  bool tableOpen = false;
  // Pages: the page inside the page range is being output; the range
  // (0: no limit); the guard against a page end inside a page end; set
  // while a recorded page header or footer is replayed.
  bool pageInRange = false;
  int32_t firstPage = 0;
  int32_t lastPage = 0;
  bool inPageEnd = false;
  bool replayingPageObjects = false;
  // Twice this is kept free at the page bottom of the printer and PDF.
  int16_t footerLineHeight = 12;
  // The paper in points, set by the printer and PDF job starts.
  int32_t pageWidth = 0;
  int32_t pageHeight = 0;
  // The PC text printer's line and the overstrike line under it: a length
  // byte and cells 1 to 255 (cells 1 to 120 are printed); whether each
  // holds only blanks. A text or rule past cell 255 is cut there.
  unsigned char pcLine[256];
  unsigned char pcUnderline[256];
  bool pcLineEmpty = true;
  bool pcUnderlineEmpty = true;
  // Column units a character: 4 on the PC text printer, 6 on the screen.
  int16_t columnUnit = 6;
  // An export write failed (message 1563 at the job end).
  bool exportError = false;
  // The print-dialog mode of the printer job ("JobDf").
  int16_t jobDf = 2;
};

// A deep copy of an area for a new execution context: its own recordings
// and buffers, no saved output area.
PrintJobArea* DupPrintJobArea(const PrintJobArea* job);
void DisposePrintJobArea(PrintJobArea* job);
// Resets the header, footer and accumulator state of the thread's job.
void InitHeaders();
// Blanks the PC-printer line and its overstrike line.
void ClearPcLine(PrintJobArea* job);
// The lines of a PC-printer document page and its form feed that every
// new job area starts with (66 and a form feed unless the language's
// texts say otherwise at start-up).
int16_t DefaultDocPageLines();
bool DefaultDocFormFeed();
void SetDocPageDefaults(int16_t lines, bool formFeed);

// Resets the area to a fresh job: blank accumulators, the default column
// table (0, the design width, nothing between, the design width as the
// right edge), no headers, no recordings.
void SetupPrintJobArea(PrintJobArea* job);

namespace jobarea_detail {
// The thread's job once it is set up (null before its first use): read
// inline, a report's output asks it for nearly every item.
extern thread_local constinit PrintJobArea* t_readyJob;
PrintJobArea& SetUpThreadPrintJob();
}  // namespace jobarea_detail

inline PrintJobArea& ThreadPrintJob() {
  if (PrintJobArea* job = jobarea_detail::t_readyJob) [[likely]] return *job;
  return jobarea_detail::SetUpThreadPrintJob();
}

namespace jobarea_detail {
// The thread's report-object area once made (null before): read inline,
// every item a report writes goes into it.
extern thread_local constinit m4area* t_objects;
m4area* MakeThreadRepObjArea();
}  // namespace jobarea_detail

// The thread's report-object area, made at its first use.
inline m4area* ThreadRepObjArea() {
  if (m4area* area = jobarea_detail::t_objects) [[likely]] return area;
  return jobarea_detail::MakeThreadRepObjArea();
}
// Gives the thread a fresh area and returns the one it had (recording).
m4area* SwapThreadRepObjArea(m4area* area);
// Recording the thread's report objects: the job's savedOutArea keeps the
// thread's own area while a fresh side area takes the output. Starting
// frees a recording left over; ending puts the thread's own area back and
// hands over the side area (the caller frees it), null when none was
// recording.
void StartJobRecording(PrintJobArea& job);
m4area* EndJobRecording(PrintJobArea& job);

// The job marker: -1 while no report job runs.
int32_t ThreadJobMarker();
void SetThreadJobMarker(int32_t marker);
// The report kind of the running report (kind 8 drops cell actions).
int16_t ThreadReportKind();
void SetThreadReportKind(int16_t kind);
// The thread's report window (a screen report window), 0 or less none.
int32_t ThreadReportWindow();
void SetThreadReportWindow(int32_t window);

// The header table's line for a line number: numbers outside 0 to 9 are
// taken to the nearest edge.
int HeaderLineIndex(int line);

// A numeric field of a settings block by its place (0 the first): the
// company's block, else the installation's; 0 when neither holds it.
int64_t ReportBlockInt(int company, const char* block, int index);

// The documents' names of the job area's recording and page fields (the
// same fields as recordToArea, savedOutArea, docLineWidth and docFormFeed).
inline bool& RecordOutput(PrintJobArea& job) { return job.recordToArea; }
inline m4area*& SavedOutput(PrintJobArea& job) { return job.savedOutArea; }
inline int16_t& TextColumns(PrintJobArea& job) { return job.docLineWidth; }
inline bool& FormFeed(PrintJobArea& job) { return job.docFormFeed; }
inline bool RecordOutput(const PrintJobArea& job) { return job.recordToArea; }
inline int16_t TextColumns(const PrintJobArea& job) { return job.docLineWidth; }

// The page footer's page number: text 1533, a blank and the number. A
// language whose text 1533 ends in a blank (it also stands right before
// the number in the page header) gets no second one.
std::string FooterPageText(int32_t page);
