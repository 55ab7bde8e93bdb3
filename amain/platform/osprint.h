// The printer medium (medium 1): reports drawn on paper page by page
// through the desktop's print layer, the job and page bracket around them,
// the print panel of a job and the page set-up of a report, kept as its
// print record. Main thread.
//
// Paper coordinates are points from the paper's top left; the report's
// lines start below the top margin and its columns right of the left
// margin (the margins of the PDF media: left a tenth of the width, 32 in
// landscape; top 32; bottom 32 and two lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Print records ----

// A report's page set-up as stored: the page format and the printer
// settings (our own key=value lines, e.g. "paper=A4", "orientation=1",
// "copies=2") and the printer's name. Stored as the page format's length
// (4 bytes, big-endian) and bytes, the settings' length and bytes, then a
// length byte and up to 255 bytes of the printer's name.
struct OSPrintRecord {
  std::string pageFormat;
  std::string printSettings;
  std::string printer;
};
std::string FlattenPrintRecord(const OSPrintRecord& record);
// Reads a stored record: false for a damaged one (a length past the
// record's end, or missing fields), which must then be ignored.
bool UnflattenPrintRecord(const void* data, size_t size, OSPrintRecord* out);
// A value of the key=value lines (empty when the key is not there).
std::string PrintRecordValue(const std::string& lines, const std::string& key);
// The print record of the report (mode 0): kept in the data folder's
// "printrecords/" under a name made of the report's name in hexadecimal.
// GetRnPrRec is false when there is none or it is damaged (logged).
bool GetRnPrRec(const std::string& reportName, int mode, OSPrintRecord* out);
bool SetRnPrRec(const std::string& reportName, int mode, const OSPrintRecord& record);
// Makes the stored print record of the report or form name the one the
// next printer job starts with (until that job ends); flag is not used.
void NewPrintRecord(const std::string& name, int flag);

// ---- The desktop's print layer ----

struct OSPrintShell {
  // Whether a print job can run (a printer, or the PDF stand-in).
  bool (*available)() = nullptr;
  // Starts a job titled title with the record's settings on its printer
  // (the default one when it is empty or no longer there); with panel the
  // print panel is shown first. False when the panel was cancelled or the
  // job could not start. The paper size in points goes to width and
  // height.
  bool (*begin)(const OSPrintRecord& record, const std::string& title, bool panel, double* width,
                double* height) = nullptr;
  void (*newPage)() = nullptr;
  // Text at (x, y) (y the base line); align 0 left, 1 centred, 2 right
  // (x its end); size in points; grey draws the page's watermark (rotated
  // 45 degrees, light grey).
  void (*text)(double x, double y, const std::string& utf8, int align, bool bold, double size, bool grey) = nullptr;
  // A document's text at (x, y) (the base line) in the font family, size
  // and face (0 plain, 1 bold, 2 italic, 3 both); align as text().
  void (*styledText)(double x, double y, const std::string& utf8, int align, const std::string& family, double size,
                     int face) = nullptr;
  // A picture (JPEG, PNG, BMP bytes) in the rectangle: fit scales it into
  // the rectangle keeping its proportions, else it keeps its size (a pixel
  // a point) from the top left, clipped; false when the bytes are no
  // picture.
  bool (*image)(const void* bytes, size_t size, double x, double y, double w, double h, bool fit) = nullptr;
  // A filled rectangle in black.
  void (*fill)(double x, double y, double w, double h) = nullptr;
  // The width of the text as text() draws it, in points.
  double (*textWidth)(const std::string& utf8, bool bold, double size) = nullptr;
  // A line of the width; pattern 4 grey, else black.
  void (*line)(double x1, double y1, double x2, double y2, double width, int pattern) = nullptr;
  // Ends the job: the pages go to the printer (or the file); false when
  // nothing was printed.
  bool (*end)() = nullptr;
  // The page-layout panel: 0 with the record filled when confirmed, -1
  // otherwise.
  int (*pageSetup)(OSPrintRecord* record) = nullptr;
  // The print panel alone on the record's printer and settings: 0 with
  // the record filled when confirmed, -1 otherwise.
  int (*printPanel)(OSPrintRecord* record) = nullptr;
  // HTML laid out at the width (points): the document's width and height.
  bool (*htmlSize)(const std::string& html, double width, double* docWidth, double* docHeight) = nullptr;
  // Draws the part of the laid-out HTML that page (from 1) of a rectangle
  // at (x, y) of size (w, h) shows at the scale.
  void (*html)(const std::string& html, double x, double y, double w, double h, double scale, int page) = nullptr;
};
extern OSPrintShell gOSPrintShell;

// ---- The job and page bracket ----

// A report job starts: the print panel is shown when the report asks for
// it (its "JobDf"), unless a print-dialog group has shown it already or
// the run is unattended (the job then prints on the chosen printer);
// the print record of the running report chooses the printer. A
// cancelled panel cancels the report with "InitPrinter(): DoPrintDialog()
// failed".
void PrintRpStartJob(const char* name, int dialog);
// A document job: as the report job; false when the user cancelled its
// panel or the job did not start (true without a print layer).
bool PrintDocStartJob(int dialog, const char* name);
void PrintStartPage();
// The page footer (program name, and on the first page or with flag a
// mark; the page number right at column 1) when the report has a header.
void PrintEndPage(bool mirror, bool flag);
void PrintEndJob();
void PrintDocEndJob();
void M4EndJob();
inline void PrintDocStartPage() {}
inline void PrintDocEndPage() {}
inline void PCPrintDelay() {}
inline void SetPrinterPort() {}
inline void M4PsBegin() {}
inline void M4PsEnd() {}
// The PostScript print pipe: the printer here is the Qt print layer and
// no pipe is ever open, so nothing is written. A length-byte text, a
// block's bytes, a document's line and frame (width, then top, left,
// bottom, right in document points).
inline void M4PsPstr(const unsigned char*) {}
inline void M4PsSendHandle(const void*, size_t) {}
inline void DoPsDrawLine(double, const double[4]) {}
inline void DoUxPsDrawFrame(double, const double[4]) {}
inline bool PrinterPortValid() { return true; }
// Whether a printer job is open on this thread.
bool PrintJobOpen();
// The paper of the open job, in points (0 without one).
double PrintPaperWidth();
double PrintPaperHeight();
int PrintLeftMargin();
int PrintTopMargin();
// The pages ended in the open (or last) job.
int PrintPagesDone();

// ---- Drawing on paper ----

// A report text at column (right-aligned: ending there) on the current
// report line; strike draws a line through it. A text that would overlap
// what the line already holds goes to a new line. With wrap and a second
// column the text is broken into lines that fit between the two columns
// (near blanks), each further line one row lower; a second column below
// -1 (its absolute value is the column) prints only the first line.
// A text of its own style draws in the style's family, size (0: the
// report font's) and face (0 plain, 1 bold, 2 italic, 3 both); an empty
// family is the report font.
struct PrTextFont {
  std::string family;
  double size = 0;
  int face = 0;
};
void PrDrawM4Str(bool mirror, int16_t column, int16_t column2, bool rightAlign, int16_t strike, bool wrap,
                 bool anchor, const std::string& text, bool bold, const PrTextFont& font = PrTextFont());
// A divider across the columns at the report position v.
void PrDrawDivider(int16_t column, int16_t column2, int32_t v, int16_t pattern);
// A strike-through line from h1 to h2, 6 points above v.
void DrawOvestrike(double h1, double h2, double v, int pattern);
// The watermark of a document page: user-interface text n.
void PrintDocGrayText(int n);
// A screen line height in paper points: height / 1.45, rounded up.
int OSScaleRepRow(int height);

// The page set-up of the report name (mode 0): the panels, then the
// record stored; "PMCreateSession failed" when there is no print layer.
void DoPageSetup(int mode, const char* reportName);
// The page set-up panels on the record: 0 with the record filled when
// confirmed, -1 otherwise (also without a print layer, and in an
// unattended run, where nobody could answer).
int OsDoPageSetupDialog(OSPrintRecord* record);
// The print panel alone, as the page-layout one.
int OsDoPrintDialog(OSPrintRecord* record);
// Set while HTML of a report is laid out for paper: a print job does not
// draw meanwhile.
extern bool gLoadingPrintHTML;
// The print record of the running report, when it has one that reads,
// into applied; its printer's name (empty without a record).
std::string GetCarbonPageSetupPrinter(OSPrintRecord* applied);
// The print session is not needed any more: an open job is ended.
void M4PrClose();
void M4PrOpenNotNeeded();
// Prints the report objects recorded in the calling thread's report-object
// area, the HTML blocks laid out first; the area the recording set aside
// (the job's saved output) is the thread's again. A report's recording
// is printed in passes, one a job of the stream: its print operation
// starts (the print panel when asked for; a cancelled one cancels the
// report), one replay counts the pages and the next draws them. A
// document's pages go into its printer job, open already, in one replay.
// Nothing while report objects go to a client or while such a print runs
// (OSPrintBusy): a job that starts during it draws straight onto the
// paper instead of recording again.
void OSPrintJob();
bool OSPrintBusy();
// Whether the desktop's print layer is there (report jobs on the printer
// are then recorded and printed by OSPrintJob).
bool PrintLayerPresent();

// A string on the page at (h, v) (v the base line) in the paper report
// font, in black: align 1 right-aligned (ending at h), 255 centred on h,
// anything else left-aligned.
void DrawM4PaperString(double h, double v, const std::string& text, int align);
// The rectangle test of the document designer's drawing (top, left,
// bottom, right): true when the two tops differ or the first lies wholly
// left or wholly right of the second.
bool TestIntersect(const double a[4], const double b[4]);

// ---- HTML pages in report rectangles ----

// A document of docWidth x docHeight shown through a rectangle of
// viewWidth x viewHeight: shrunk to the rectangle's width with a margin
// (scale = viewWidth / docWidth x 0.9) and shown page after page
// (pages = trunc(docHeight x scale / viewHeight + 1)). A document or
// rectangle without size gives one page at scale 1.
struct OSHtmlPages {
  double scale = 1;
  int pages = 1;
};
OSHtmlPages HtmlPageLayout(double docWidth, double docHeight, double viewWidth, double viewHeight);
// Where the document is scrolled to for a page (from 1), and whether a
// view scrolled to current must move there (more than a point away).
double HtmlPageScroll(int page, double viewHeight, double scale);
bool HtmlScrollNeeded(double current, double target);
// An HTML block of a report in the rectangle (top, left, bottom, right in
// report points) on paper: laid out at the rectangle's width and printed
// page after page through it. Nothing for a negative bottom.
void DoPrintHTML(const std::string& html, const int rect[4]);

// ---- Documents on paper ----

// A line of a document's text area (top, left, bottom, right in document
// points, the area's lines above it offset points high): left-aligned
// (align 0) from the left edge, centred (1) in the area, right-aligned
// (-1) to the right edge, in the style's font (family, size, face); with
// clip a line below the area is not drawn.
void PrDocText(const std::string& text, const double area[4], const std::string& family, double size, int face,
               double offset, int align, bool clip);
// A document's line, frame and filled box (top, left, bottom, right in
// document points; the job's document origin subtracted).
void PrDocLine(const double rect[4], double width);
void PrDocFrame(const double rect[4], double width);
void PrDocFill(const double rect[4]);
// A document's or report's picture in the rectangle (nothing for a
// negative bottom; damaged data draws nothing, logged).
void PrDocImage(const void* bytes, size_t size, const double rect[4], bool fit);
