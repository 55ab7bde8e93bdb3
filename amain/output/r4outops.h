// The report output interface: every operation a report, export or script
// writes through. Each one either writes its report object into the
// thread's report-object area (when SendRepObjs answers true: the report
// runs for a client, records a header, footer or printer job, or goes to
// a report-object file) or does its work on the thread's medium here.
//
// Once the thread's report is cancelled the operations that say "unless
// cancelled" write nothing; the job end still runs and flushes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/d4types.h"
#include "output/r4jobarea.h"

class hstring;
struct m4style;
struct m4val;
struct FileDesc2;
struct handle_dummy_struct;

// Report-object command codes (frozen: clients and object files read them).
enum ROCommand : int16_t {
  kROHdLeft = 2,
  kROHdRight = 3,
  kROOutStr = 4,
  kROStartFormat = 5,
  kRONewLine = 6,
  kRODivider = 8,
  kROHdStart = 9,
  kROHdEnd = 10,
  kROEndPage = 11,
  kROEndJob = 12,
  kRODate = 13,
  kROTextNumber = 14,
  kROVal = 15,
  kROTrace = 16,
  kROWriteStr = 17,
  kROExpFormat = 18,
  kRODateTime = 19,
  kRONewLineDOS = 35,
  kROSetRepCol = 36,
  kROCreateFile = 48,
  kROCloseFile = 49,
  kROStartFooter = 50,
  kROEndFooter = 51,
  kROStartHeader2 = 52,
  kROEndHeader2 = 53,
  kROOutAccumulator = 54,
  kROClearAccumulator = 55,
  kROAddToAccumulator = 56,
  kROTime = 57,
  kROQslTrace = 58,
  kROOpenExportFile = 59,
  kROCopyAccumulator = 60,
  kROHandle = 63,
  kRODuration = 67,
  kROWriteAreaToFile = 68,
  kROEndDestructiveJob = 69,
  kROVersion = 74,
  kROStartJob = 75,
  kROHandleB64 = 82,
};
constexpr int32_t kROStreamVersion = 2;

// The cell arguments of every string and value output.
struct OutCell {
  int16_t column = 0;
  int16_t column2 = -1;
  std::string action;
  bool right = false;
  int16_t overstrike = 0;
  bool wrap = false;
  bool fixed = false;
  bool unpack = true;
  std::string actionArg;
  const m4style* style = nullptr;
  int16_t mirror = -1;
  bool spare = true;
};

// ---- Jobs ----
void StartReportTJob(const std::string& title, bool header);
// The report generator's job start: as StartReportTJob, with column 1 at
// the generator's design width (600) from the start, so that the common
// header is placed in it as the report's own rows are.
void StartRepGenJob(const std::string& title, bool header);
void StartReportJob(int textNumber);
void QslStartReportJob(const std::string& title);
void QslStartReportNoHeaderJob(const std::string& title);
void RpStartJob(const std::string& title);
void End2Job();
// The report statistics of a job, set at start-up (startup/m4hooks): the
// start runs as a report job starts with its header, the end (the rows
// under a screen report) first thing in End2Job, except for a company
// that is a client of a remote server.
void SetReportStatHooks(void (*start)(), void (*end)());
// Also hands the HTML of a medium-21 report to the main thread
// (output/r4attachhtml.h).
void EndDestructiveJob();

// The local job start of a packed title (unpacked, at most 255 bytes).
void DoStartReportTJob(const std::string& packedTitle);
// The local job start on the current medium: a fresh job area, the cancel
// flag cleared, the medium's start (screen window, printer, PDF, PC
// printer port, text handle) and the column table (0, the design width,
// the medium's right edge; 600 as the design width while the report
// generator starts its job). Returns 0.
int DoRpStartJob(const std::string& title);
// The local end of an attach or HTML job: nothing is left to end.
void DoEndDestructiveJob();
void DoEndJob();

// ---- Headers and footers ----
void HdLeft(int16_t line, const std::string& text);
void HdRight(int16_t line, const std::string& text);
void HdEnd();
void DoHdStart();
void DoHdLeft(int16_t line, const std::string& text);
void DoHdRight(int16_t line, const std::string& text);
void DoHdEnd();
void StartHeader2(int16_t height, bool flag);
void EndHeader2();
void StartFooter(int16_t height, bool flag);
void EndFooter();

// ---- Rows, lines, dividers, pages ----
void StartFormat2(int16_t height, bool flag);
void StartFormat(int16_t height);
void End2Format();
void NewLin2(int16_t lines);
void NewLinSpec();
void Dividr2(int16_t from, int16_t to, int16_t pattern);
void Gray_Divider(int16_t from, int16_t to);
void Black_Divider(int16_t from, int16_t to);
void EndM4Page(bool last);
void DoStartFormat(int16_t height, bool chartRow);
void DoNewLin2(int16_t spacing);
void DoEndM4Page(bool last);

// ---- Columns ----
void SetRepCol(int16_t column, int16_t position);
void SetRepColBiDi(int16_t column, int16_t position, int16_t mirrored);
void Do_SetRepCol(int16_t column, int16_t position, int16_t mirrored);
// The column table in use for the medium; null when the medium has none.
const int16_t* GetJobCra();
const int16_t* GetJobCraMirr();

// ---- Accumulators ----
// Put out locally only as a decimal type (ReportDecimalType).
void OutAccumulator(int16_t column, int16_t number, M4Type type, bool right);
void ClearAccumulator(int16_t number);
void AddToAccumulator(int16_t number, const m4val& amount);
void CopyAccumulator(int16_t destination, int16_t source);
// Blank unless the number is 0 to 29.
m4val GetAccumulator(int16_t number);

// ---- Strings and values ----
void OutStr(const OutCell& cell, std::string_view text);
// As OutStr, keeping its action; a decimal (type 2) inverts the fixed
// alignment.
void OutStrAdjust(OutCell cell, const std::string& text, M4Type type);
void SendOutStr(const OutCell& cell, std::string_view text);
// The local string output on the thread's medium.
void DoOutStr(const OutCell& cell, const std::string& text);
// DoOutStr of a text that is not copied where the medium takes it as it
// is (the export file).
void DoOutStrView(const OutCell& cell, std::string_view text);
// What DoOutStrView does on the export-file medium, where a cell's text is
// all that counts: the text (at most 255 bytes, unpacked when asked) as
// one field.
void ExportCellText(std::string_view text, bool unpack);
// A cell on the HTML text media 21 and 24 (the text unpacked first when
// asked); on every other medium DoOutStr.
void DoOutStr2(const OutCell& cell, const std::string& text);
// The page start: the page counter, and the header on the HTML media.
void DoStartPage();
// The stored header lines at the top of a page (left texts at column 0,
// right texts ending at column 1).
void HdOut();
// The position of a report column on the job's medium (-1: not defined):
// scaled from the design width (column 1) to the medium's right edge
// (column 10).
int16_t PrScaleCol(const int16_t* table, int16_t column);
// Whether the medium writes a PDF file (22, 25, 27).
bool PdfMedium(short medium);
// The position of a column before scaling: the table's entry for 0 to 10
// (unless entry 0 switches the table off), else the column as a position.
int16_t PreScalePrCol(const int16_t* table, int16_t column);
// Whether the running report is laid out right to left ("Mirrorf").
bool ReportMirrored();
// The margins of a medium in points (pixels on the screen): the page
// media from the job's paper (landscape: 32, a fortieth of the height,
// 32, 32; portrait: a tenth of the width or 64, 32, 32, 32); the screen
// 10, 20, 26, 0; every other medium 0.
int16_t LeftMargin(short medium);
int16_t TopMargin(short medium);
int16_t RightMargin(short medium);
int16_t BottomMargin(short medium);
// A header string on the printer at a column of the job's table.
void PrStr(int16_t column, bool right, const std::string& text);
// A string on the PC printer's line: the column's character (position /
// column unit) starts it, or ends it when right-aligned, and it fills the
// cells after; a text starting left of what the line holds ends the line
// first; overstrike puts hyphens under it. Cells past 255 are cut.
void PcDrawM4Str(int16_t column, bool right, int16_t overstrike, const std::string& text);
// The thread's open screen report window (0: none; windows are main-thread
// work) and a text with its terminator appended to the thread's text
// handle.
int ReportScreenWindow();
void AppendReportText(const std::string& text, unsigned char terminator);
void DoDividr2(int16_t from, int16_t to, int16_t pattern);
void OpM42s(int16_t column, const char* action, const std::string* text, bool right);
void OpM42c(int16_t column, const char* action, const char* text, bool right);
void OpM42m(int16_t column, const char* action, const hstring& text, bool right);
void OpM42i(int16_t column, const char* action, int32_t textNumber, bool right);
// The local side: the user-interface text of the number (0: empty).
void DoOpM42i(int16_t column, const char* action, int32_t textNumber, bool right);
void OpM42fld(int16_t column, const char* action, FileDesc2* reg, const void* image, const char* field, bool right);
void OpM42(int16_t column, const char* action, const void* value, M4Type type, bool right);
void OpM42oR(int16_t column, const char* action, const void* value, M4Type type, bool right, int16_t overstrike,
             bool wrap, bool fixed, int16_t mirror);
void OpM44o(int16_t column, int16_t column2, const char* action, const void* value, M4Type type, bool right,
            int16_t overstrike, bool wrap, bool fixed);
void OpM46o(int16_t column, const char* action, const void* value, M4Type type, bool right, bool wrap, bool fixed,
            const std::string& actionArg);
// A typed value as a report object (item 4, 13, 15, 19, 57 or 67; on
// medium 12 its text and a TAB) or as text on the local medium. Type 48
// is an hstring.
void SendOpM42o(const OutCell& cell, const void* value, M4Type type);
// Whether SendOpM42o sends a value of the type as a decimal (its type and
// an m4val); values of the other types go as dates, times or text.
bool ReportDecimalType(M4Type t);
// The same for a text value (type 48) from its bytes, no hstring made.
void SendOpM42oText(const OutCell& cell, std::string_view text);
void DoOpM42o(const OutCell& cell, const void* value, M4Type type);
// What DoOpM42o does on the export-file medium for a cell that is
// unpacked: the value's text as one field.
void ExportCellValue(const void* value, M4Type type);
// The text of a value as the report shows it.
std::string ReportValueText(const void* value, M4Type type);
// The same text without a copy: a view of the hstring itself (type 48),
// otherwise M4ToStr's text written into buf (anywhere in it: a long
// integer's digits end at buf's end). The view lives as long as the value
// and buf.
std::string_view ValueTextView(const void* value, M4Type type, unsigned char (&buf)[256]);

// Writes the thread's report-object command and, unless the code is one
// that never starts a flush, ends the item (ROEndSeq).
void ROItemEnd(int16_t code);

// ---- Images and multi-line texts ----
// An image at a column of the current row: item 73 (unless cancelled).
void SendOutImage(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image);
// The local side: drawn on the printer and the PDF media (fitted into
// width x height at the column, the row's top), an image row in the
// screen report window, an <img> cell with the data embedded on the HTML
// media (17, 21, 24); other media take no images.
void DoOutImage(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image);
void DoOutImage(int16_t column, int16_t width, int16_t height, const std::string& image);
// An image handle at a column of the current row: sent as item 73 when
// the report sends its objects, else drawn here (the handle stays the
// caller's).
void OutImageData(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image);
// The record's attached image (of a kind the output target takes) at a
// column of the current row: sent as item 73 when the report sends its
// objects, else drawn here; nothing when the record has none.
void OutImage(int16_t column, int16_t width, int16_t height, FileDesc2* reg, void* data);
// A multi-line text as rows of 15, one a wrapped line (width: 0 the
// default line width).
void PrintText(int16_t column, int16_t width, handle_dummy_struct* text);
// A C text to the PostScript print pipe, as a length-byte text of at
// most 255 bytes (M4PsPstr).
void M4PsCstr(const char* text);
// Frees *h unless it is null or not loaded, and sets it to null.
void M4DisposeHandle(handle_dummy_struct** h);
