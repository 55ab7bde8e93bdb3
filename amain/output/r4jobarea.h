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

struct PrintJobArea {
  // The port name chosen for the next document job ("LPT1", "RCOM3", a
  // path ...); empty: the medium of the report record.
  std::string JobPort;
  m4val accumulators[kAccumulators];
  int16_t columns[kColumns];
  int16_t columnsRight[kColumns];
  int16_t rowHeight = 0;
  int32_t yPos = 0;
  // The last vertical position a row may start at on a page medium.
  int32_t pageBottom = 0;
  // Subtracted from document coordinates on the printer, the screen and
  // text printers.
  int16_t OriginX = 0;
  int16_t OriginY = 0;
  // The character page of PC text and receipt printers: TextLines rows of
  // TextColumns bytes, filled with spaces at the page start; the control
  // bytes already placed in each receipt row; the receipt's printable
  // width; a form feed after each PC page.
  int16_t TextLines = 66;
  int16_t TextColumns = 120;
  bool FormFeed = true;
  std::vector<unsigned char> TextBuffer;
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
  // a fresh area and the previous one waits in SavedOutput.
  bool RecordOutput = false;
  bool recordingFooter = false;
  bool recordingPageHeader = false;
  m4area* SavedOutput = nullptr;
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
  int32_t htmlSumx = 0;
  bool htmlPrevRight = false;
  std::string htmlPending;
  std::string htmlRoutine;
  std::string htmlRef;
  int16_t lastColumn = -1;
  bool tableOpen = false;
};

// Resets the area to a fresh job: blank accumulators, the default column
// table (0, the design width, nothing between, the design width as the
// right edge), no headers, no recordings.
void InitPrintJobArea(PrintJobArea* job);
PrintJobArea& ThreadPrintJob();

// The thread's report-object area, made at its first use.
m4area* ThreadRepObjArea();
// Gives the thread a fresh area and returns the one it had (recording).
m4area* SwapThreadRepObjArea(m4area* area);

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
